#include "common/IPUtil.h"

#include "common/Text.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

namespace lagforge {

namespace {

[[noreturn]] void InvalidAddrType()
{
    throw std::logic_error("Invalid address type");
}

void CheckVer(const TIPAddr& addr)
{
    if (addr.Ver != atIPv4 && addr.Ver != atIPv6)
        InvalidAddrType();
}

// A group of an IPv6 text: one to four hexadecimal digits, either case.
bool ParseGroup(std::string_view piece, std::uint16_t& value) noexcept
{
    if (piece.empty() || piece.size() > 4)
        return false;
    unsigned v = 0;
    for (const char c : piece) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}

bool IsBlankOrControl(char c) noexcept
{
    return static_cast<unsigned char>(c) <= ' ';
}

constexpr std::size_t MaxIn6Pieces = 8;

// Splits an IPv6 text into at most MaxIn6Pieces + 1 pieces (one more than
// allowed is enough to refuse the text). A ':' ends a piece; two adjacent
// ones give an empty piece between them, one at the very start an empty
// first piece and one at the very end an empty last piece. Characters at or
// below the blank also end a piece and are dropped, and a NUL ends the text.
std::size_t SplitIn6Pieces(std::string_view text, std::string_view (&pieces)[MaxIn6Pieces + 1]) noexcept
{
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::size_t count = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && IsBlankOrControl(text[i]))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        const std::size_t start = i;
        while (i < n && !IsBlankOrControl(text[i]) && text[i] != ':')
            ++i;
        if (count == MaxIn6Pieces + 1)
            return count;
        pieces[count++] = text.substr(start, i - start);
        skipBlanks();
        if (i < n && text[i] == ':') {
            ++i;
            if (i == n) {
                if (count == MaxIn6Pieces + 1)
                    return count;
                pieces[count++] = std::string_view();
            }
            skipBlanks();
        }
    }
    return count;
}

}  // namespace

// --- TIPAddr ---

TIPAddr TIPAddr::Create(std::uint32_t v4WireOrder) noexcept
{
    TIPAddr a;
    a.Ver = atIPv4;
    a.V4Addr = v4WireOrder;
    return a;
}

TIPAddr TIPAddr::Create(const TIn6_addr& v6) noexcept
{
    TIPAddr a;
    a.Ver = atIPv6;
    a.V6Addr = v6;
    return a;
}

TIPAddr TIPAddr::FromOctets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept
{
    const std::uint8_t octets[4] = {a, b, c, d};
    std::uint32_t wire;
    static_assert(sizeof wire == sizeof octets);
    std::memcpy(&wire, octets, sizeof wire);
    return Create(wire);
}

std::uint32_t TIPAddr::V4Number() const noexcept
{
    return ntohl(V4Addr);
}

bool operator==(const TIPAddr& a, const TIPAddr& b)
{
    if (a.Ver != b.Ver)
        return false;
    switch (a.Ver) {
    case atIPv4:
        return a.V4Addr == b.V4Addr;
    case atIPv6:
        return a.V6Addr == b.V6Addr;
    }
    InvalidAddrType();
}

std::strong_ordering operator<=>(const TIPAddr& a, const TIPAddr& b)
{
    CheckVer(a);
    CheckVer(b);
    if (a.Ver != b.Ver)
        return a.Ver <=> b.Ver;
    if (a.Ver == atIPv4)
        return a.V4Number() <=> b.V4Number();
    return a.V6Addr <=> b.V6Addr;
}

int TIPAddr::CompareTo(const TIPAddr& other) const
{
    const std::strong_ordering order = *this <=> other;
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool TIPAddr::InRange(const TIPAddr& lo, const TIPAddr& hi) const
{
    CheckVer(*this);
    if (lo.Ver != Ver || hi.Ver != Ver)
        return false;
    return lo <= *this && *this <= hi;
}

bool TIPAddr::IsBroadcast() const noexcept
{
    return Ver == atIPv4 && (V4Number() & 0xFFu) == 0xFFu;
}

// --- TIPAddrList ---

void TIPAddrList::Delete(std::size_t index)
{
    if (index >= FItems.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
}

bool TIPAddrList::Contains(const TIPAddr& addr) const
{
    for (const TIPAddr& a : FItems) {
        if (a == addr)
            return true;
    }
    return false;
}

// --- text forms ---

std::string IPAddrToStr(const TIPAddr& addr)
{
    switch (addr.Ver) {
    case atIPv4: {
        const std::uint32_t n = addr.V4Number();
        return std::to_string(n >> 24) + '.' + std::to_string((n >> 16) & 0xFF) + '.' +
               std::to_string((n >> 8) & 0xFF) + '.' + std::to_string(n & 0xFF);
    }
    case atIPv6:
        return In6AddrToStr(addr.V6Addr);
    }
    InvalidAddrType();
}

bool StrToIPv4(std::string_view text, std::uint32_t& value)
{
    // The C library's inet_addr is the reference for these rules; like any
    // C string, the text ends at its first NUL.
    const std::string copy(text);
    value = ::inet_addr(copy.c_str());
    return value != 0 && value != INADDR_NONE;
}

bool StrToIn6Addr(std::string_view text, TIn6_addr& addr)
{
    addr = {};
    std::string_view pieces[MaxIn6Pieces + 1];
    const std::size_t count = SplitIn6Pieces(text, pieces);
    // "Incorrect number of groups": nine pieces or more cannot fit eight
    // groups, and no piece at all is no address.
    if (count == 0 || count > MaxIn6Pieces)
        return false;

    std::size_t first = 0;
    int group = 0;
    for (; first < count && !pieces[first].empty(); ++first) {
        std::uint16_t value;
        if (!ParseGroup(pieces[first], value))
            return false;
        addr.SetWord(group++, value);
    }
    if (first == count)
        return true;
    // At most eight pieces: the backward fill never meets the forward one.
    group = 7;
    for (std::size_t last = count; last-- > first && !pieces[last].empty();) {
        std::uint16_t value;
        if (!ParseGroup(pieces[last], value))
            return false;
        addr.SetWord(group--, value);
    }
    return true;
}

std::string In6AddrToStr(const TIn6_addr& addr)
{
    int runStart = -1;
    int runLength = 0;
    for (int start = 0; start < 8; ++start) {
        int length = 0;
        while (start + length < 8 && addr.Word(start + length) == 0)
            ++length;
        // A single zero group at either end is written out: "::" for it
        // would make nine pieces, which StrToIn6Addr refuses, and the
        // address would not read back.
        if (length == 1 && (start == 0 || start == 7))
            continue;
        if (length > runLength) {
            runStart = start;
            runLength = length;
        }
    }

    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(39);
    for (int g = 0; g < 8; ++g) {
        if (g == runStart) {
            out += g == 0 ? "::" : ":";
            g += runLength - 1;
            continue;
        }
        const std::uint16_t w = addr.Word(g);
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (w >> shift) & 0xFu;
            if (nibble != 0 || started || shift == 0) {
                out += Digits[nibble];
                started = true;
            }
        }
        if (g != 7)
            out += ':';
    }
    return out;
}

bool StrToHWAddr(std::string_view text, THWAddr& addr) noexcept
{
    char digits[12];
    std::size_t count = 0;
    THWBytes bytes{};
    addr = THWAddr();
    for (const char c : text) {
        if (c == '-' || c == ':')
            continue;
        if (count == sizeof digits)
            return false;
        digits[count++] = c;
    }
    if (count != sizeof digits)
        return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigit(digits[2 * i]);
        const int lo = HexDigit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            addr = THWAddr(bytes);
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    addr = THWAddr(bytes);
    return true;
}

THWAddr THWAddr::Create(std::string_view text) noexcept
{
    THWAddr addr;
    StrToHWAddr(text, addr);
    return addr;
}

std::string HWAddrToStr(const THWAddr& addr)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(12);
    for (const std::uint8_t b : addr.Value()) {
        out += Digits[b >> 4];
        out += Digits[b & 0xF];
    }
    return out;
}

std::uint64_t HWAddrToNumber(const THWAddr& addr) noexcept
{
    std::uint64_t n = 0;
    for (const std::uint8_t b : addr.Value())
        n = (n << 8) | b;
    return n;
}

}  // namespace lagforge
