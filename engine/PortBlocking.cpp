/*
 * Parses the user's port list into a per-port table of protocol bits and checks frames against it.
 * ParsePortList clears the table, splits on commas, strips an optional t or u prefix, converts and
 * range-checks each number, and merges single ports or inclusive ranges through Merge, which
 * counts a port the first time it gets any bit.
 */
#include "engine/PortBlocking.h"

#include "common/Errors.h"
#include "common/IPUtil.h"
#include "common/Text.h"

#include <string>

namespace lagforge {

namespace {

// A port number: blanks before the digits are skipped, nothing else is
// allowed. Values beyond 32 bits are conversion errors; 0..2^31-1 outside
// the port range are range errors.
std::int64_t ConvertPort(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    std::int64_t value = 0;
    const std::size_t digitsStart = i;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Stopping once value passes 2^31-1 keeps it near 21 billion at most, so it cannot
        // overflow; '99999999999' stops with digits left and fails below.
        if (c < '0' || c > '9' || value > 2147483647LL)
            break;
        value = value * 10 + (c - '0');
    }
    // An empty number, trailing junk as in '80x', a sign as in '-5', or a too-large value all give
    // the conversion error.
    if (i == digitsStart || i != text.size() || value > 2147483647LL)
        throw EConvertError(Format("'%.*s' is not a valid integer value", static_cast<int>(text.size()), text.data()));
    return value;
}

std::uint16_t CheckPort(std::int64_t value)
{
    if (value < 0 || value > 65535)
        throw EArgumentException(Format("%lld is out of range", static_cast<long long>(value)));
    return static_cast<std::uint16_t>(value);
}

}  // namespace

TPortBlocking::TPortBlocking() : FPorts(std::make_unique<std::array<TPortProtoSet, 65536>>()) {}

void TPortBlocking::Merge(std::uint16_t port, TPortProtoSet protocols) noexcept
{
    TPortProtoSet& entry = (*FPorts)[port];
    if (entry == 0)
        ++FPortCount;
    entry |= protocols;
}

void TPortBlocking::ParsePortList(std::string_view text)
{
    FPorts->fill(0);
    FPortCount = 0;
    if (text.empty())
        return;

    // Only commas separate items; a trailing comma makes one more, empty item.
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // An empty item, from ',,' or a trailing comma, reaches ConvertPort and throws the
        // conversion error.
        std::string_view item =
            Trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));

        TPortProtoSet protocols = PortSetBoth;
        if (!item.empty() && (item.front() == 't' || item.front() == 'T')) {
            protocols = PortSetTcp;
            item.remove_prefix(1);
        } else if (!item.empty() && (item.front() == 'u' || item.front() == 'U')) {
            protocols = PortSetUdp;
            item.remove_prefix(1);
        }

        const std::size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            Merge(CheckPort(ConvertPort(item)), protocols);
        } else {
            // Both ends are converted before either is range-checked, so a malformed end is
            // reported before an out-of-range one.
            const std::int64_t first = ConvertPort(item.substr(0, dash));
            const std::int64_t last = ConvertPort(item.substr(dash + 1));
            const std::uint16_t from = CheckPort(first);
            const std::uint16_t to = CheckPort(last);
            if (from > to)
                throw EArgumentException("in ranges from must be less than to");
            // A 32-bit counter lets a range ending at 65535 finish instead of wrapping to 0.
            for (std::uint32_t port = from; port <= to; ++port)
                Merge(static_cast<std::uint16_t>(port), protocols);
        }

        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
}

bool TPortBlocking::IsBlocked(const std::uint8_t* frame, std::uint32_t length) const noexcept
{
    // An empty table matches nothing, so the frame is not even decoded.
    if (!Enabled || FPortCount == 0)
        return false;

    const TFrameLayout layout = DecodeFrame(frame, length);
    if (!layout.HasPorts)
        return false;
    TPortProtoSet wanted;
    if (layout.IpProtocol == IpProtocolTcp)
        wanted = PortSetTcp;
    else if (layout.IpProtocol == IpProtocolUdp)
        wanted = PortSetUdp;
    else
        return false;

    // The source port's entry alone decides when it has one.
    const std::uint8_t* ports = frame + layout.Transport;
    // With 't53, u5000', a UDP frame from 53 to 5000 passes: port 53's TCP-only entry decides.
    TPortProtoSet entry = (*FPorts)[ReadBE16(ports)];
    if (entry == 0)
        entry = (*FPorts)[ReadBE16(ports + 2)];
    return (entry & wanted) != 0;
}

}  // namespace lagforge
