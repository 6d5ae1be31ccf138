// MatchFilter and IsBlocked on arbitrary frames, under a filter chosen by the
// first octets of the input. The frame is the rest of libFuzzer's buffer,
// exactly as long as its length says, so any read past it is caught.

#include "engine/PortBlocking.h"
#include "filter/Filter.h"
#include "filter/Groups.h"

#include <cstdlib>
#include <mutex>

namespace {

using namespace lagforge;

constexpr std::size_t ConfigSize = 25;  // protocol, VLAN, and 11 octets per side

TIPAddr AddressFrom(const std::uint8_t* p)
{
    if (p[0] & 1) {
        TIn6_addr v6{};
        v6.Bytes[0] = 0xFE;
        v6.Bytes[1] = 0x80;
        v6.Bytes[15] = p[1];
        return TIPAddr::Create(v6);
    }
    return TIPAddr::FromOctets(10, 0, p[0] >> 1, p[1]);
}

void SpecFrom(const std::uint8_t* p, TEndpointSpec& spec)
{
    spec.AddrKind = static_cast<TAddrKind>(p[0] % (AddrKindCount + 1));  // one unknown kind too
    spec.Addr1 = AddressFrom(p + 1);
    spec.Addr2 = AddressFrom(p + 3);
    spec.HWAddr = THWAddr(THWBytes{0x02, 0, 0, 0, 0, p[5]});
    spec.GroupId = static_cast<std::int8_t>(p[6]) % 4;
    spec.PortKind = static_cast<TPortKind>(p[7] % (PortKindCount + 1));
    spec.Ports.clear();
    for (int i = 0; i < p[8] % 4; ++i)
        spec.Ports.push_back(static_cast<std::uint16_t>(p[9] * 256 + p[10] + i * 37));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TPortBlocking blocking = [] {
        TPortBlocking b;
        b.Enabled = true;
        b.ParsePortList("1-1024, u53, t8080");
        return b;
    }();
    static TGroupList groups;
    static const bool groupsFilled = [] {
        groups.GetAddrList(groups.Add("a")).Add(TIPAddr::FromOctets(10, 0, 0, 1));
        TIn6_addr v6{};
        v6.Bytes[15] = 1;
        groups.GetAddrList(groups.Add("b")).Add(TIPAddr::Create(v6));
        return true;
    }();
    (void)groupsFilled;
    static std::recursive_mutex localLock;
    static TIPAddrList local = [] {
        TIPAddrList l;
        l.Add(TIPAddr::FromOctets(10, 0, 0, 2));
        return l;
    }();

    if (size < ConfigSize)
        return 0;
    TTrafficFilter filter;
    filter.Protocol = static_cast<TFilterProtocol>(data[0] % (FilterProtocolCount + 2));
    filter.VlanId = data[1] & 1 ? static_cast<std::uint16_t>(data[2] & 0x0F) : 0;
    SpecFrom(data + 3, filter.Source);
    SpecFrom(data + 14, filter.Destination);
    const bool both = data[1] & 2;

    const std::uint8_t* frame = data + ConfigSize;
    const auto length = static_cast<std::uint32_t>(size - ConfigSize);
    const bool match = MatchFilter({filter, groups, both, localLock, local}, frame, length);
    const bool blocked = blocking.IsBlocked(frame, length);
    // An Ethernet header is the least that can match, whatever the filter.
    if (match && length < 14)
        std::abort();
    (void)blocked;
    return 0;
}
