#pragma once
// One representation of IPv4, IPv6 and MAC addresses for the whole system:
// their text forms, their order and ranges, the list of the machine's own
// addresses, and the helpers that find the headers of an Ethernet frame.
//
// Everything here is plain value code except TIPAddrList::GetLocal and
// TIPAddr::GetHWAddr, which ask the kernel (IPUtilLinux.cpp). No parse or
// print operation throws: parses report failure by their Boolean result.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lagforge {

// Address family. No other value occurs; operations that meet one throw
// std::logic_error (an internal error, never a property of input).
enum TAddrType : std::uint8_t { atIPv4 = 0, atIPv6 = 1 };

// An IPv6 address: 16 octets in wire order. Ordered as the unsigned 128-bit
// number whose most significant octet is octet 0, which is exactly the
// lexicographic order of the octets.
struct TIn6_addr {
    std::uint8_t Bytes[16];

    // Group i (0..7): octets 2i and 2i+1 as a big-endian number.
    std::uint16_t Word(int i) const noexcept
    {
        return static_cast<std::uint16_t>((Bytes[2 * i] << 8) | Bytes[2 * i + 1]);
    }
    void SetWord(int i, std::uint16_t value) noexcept
    {
        Bytes[2 * i] = static_cast<std::uint8_t>(value >> 8);
        Bytes[2 * i + 1] = static_cast<std::uint8_t>(value);
    }

    friend bool operator==(const TIn6_addr&, const TIn6_addr&) noexcept = default;
    friend std::strong_ordering operator<=>(const TIn6_addr&, const TIn6_addr&) noexcept = default;
};

class THWAddr;

// One IP address of either family. A cleared value is all zero and reads as
// the IPv4 address 0.0.0.0; both constructors clear first, so the bytes a
// family does not use are always zero.
struct TIPAddr {
    TAddrType Ver;
    std::uint8_t Reserved[3];  // keeps the whole value free of padding
    union {
        std::uint32_t V4Addr;  // octets a.b.c.d in wire order, a first (as in_addr.s_addr)
        TIn6_addr V6Addr;
    };

    TIPAddr() noexcept { Clear(); }
    static TIPAddr Create(std::uint32_t v4WireOrder) noexcept;
    static TIPAddr Create(const TIn6_addr& v6) noexcept;
    // a.b.c.d, a first.
    static TIPAddr FromOctets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept;

    void Clear() noexcept
    {
        Ver = atIPv4;
        Reserved[0] = Reserved[1] = Reserved[2] = 0;
        V6Addr = {};
    }

    // IPv4 as the number a*2^24 + b*2^16 + c*2^8 + d.
    std::uint32_t V4Number() const noexcept;

    // Same family and equal address; different families are never equal.
    friend bool operator==(const TIPAddr& a, const TIPAddr& b);
    // Numeric within a family; every IPv4 address is below every IPv6 one.
    friend std::strong_ordering operator<=>(const TIPAddr& a, const TIPAddr& b);
    // -1, 0 or 1 by the order above (sorts the connections view).
    int CompareTo(const TIPAddr& other) const;

    // True only when self, lo and hi are of one family and lo <= self <= hi
    // (both ends inclusive); false for mixed families.
    bool InRange(const TIPAddr& lo, const TIPAddr& hi) const;
    // An IPv4 address whose last octet (d) is 255; never an IPv6 one.
    bool IsBroadcast() const noexcept;

    // The neighbour's MAC address from the kernel's neighbour table. hwAddr
    // is zeroed first. A missing or unconfirmed entry makes the kernel
    // resolve it (ARP or neighbour solicitation) and waits up to timeoutMs
    // for the answer. Success: IPv4 entries reachable or permanent; IPv6
    // entries with a known link-layer address that is not unreachable.
    bool GetHWAddr(THWAddr& hwAddr, std::uint32_t timeoutMs = DefaultResolveTimeoutMs) const;
    static constexpr std::uint32_t DefaultResolveTimeoutMs = 3000;
};

// Six octets of a MAC address in wire order.
using THWBytes = std::array<std::uint8_t, 6>;

class THWAddr {
public:
    THWAddr() noexcept = default;
    explicit THWAddr(const THWBytes& value) noexcept : FValue(value) {}
    // All zero, then StrToHWAddr of the text; its result is dropped.
    static THWAddr Create(std::string_view text) noexcept;

    const THWBytes& Value() const noexcept { return FValue; }
    bool operator==(const THWAddr&) const noexcept = default;

private:
    THWBytes FValue{};
};

// An ordered list of addresses: duplicates allowed, insertion order kept.
// Serves as the machine's local address list and as a group's addresses.
class TIPAddrList {
public:
    void Add(const TIPAddr& addr) { FItems.push_back(addr); }
    void Delete(std::size_t index);
    void Clear() noexcept { FItems.clear(); }
    void Swap(TIPAddrList& other) noexcept { FItems.swap(other.FItems); }

    std::size_t Count() const noexcept { return FItems.size(); }
    bool Empty() const noexcept { return FItems.empty(); }
    const TIPAddr& operator[](std::size_t index) const { return FItems.at(index); }
    // Linear search in list order by TIPAddr equality.
    bool Contains(const TIPAddr& addr) const;

    auto begin() const noexcept { return FItems.begin(); }
    auto end() const noexcept { return FItems.end(); }
    bool operator==(const TIPAddrList&) const = default;

    // Empties the list, then appends the addresses assigned to the machine's
    // interfaces: the IPv4 ones if getIPv4, then the IPv6 ones if getIPv6,
    // each family in the kernel's order. A family the kernel cannot list
    // adds nothing; nothing is reported. Takes no lock: the caller does.
    void GetLocal(bool getIPv4, bool getIPv6);

private:
    std::vector<TIPAddr> FItems;
};

// --- text forms ---

// IPv4: dotted decimal without leading zeros; IPv6: In6AddrToStr.
std::string IPAddrToStr(const TIPAddr& addr);

// Reads the text by the standard inet_addr rules (one to four dot-separated
// parts, each decimal, octal with a leading 0 or hexadecimal with 0x; the
// last part fills the remaining bits). value is set in any case (all ones
// for unreadable text); true only when it is neither zero nor all ones.
bool StrToIPv4(std::string_view text, std::uint32_t& value);

// Reads an IPv6 text. Pieces are split at ':' (and at characters at or
// below the blank, which are dropped); 1 to 8 pieces; pieces fill groups
// from group 0 up to the first empty piece, then from group 7 down to the
// next empty piece seen from the end. Every piece read must be 1 to 4 hex
// digits; on failure the groups filled so far keep their values. Dotted
// IPv4 notation is not supported.
bool StrToIn6Addr(std::string_view text, TIn6_addr& addr);

// Lowercase hexadecimal groups; the first longest run of zero groups becomes
// "::". One group counts as a run, except at either end, where "::" would
// stand for a single group and the text would not read back.
std::string In6AddrToStr(const TIn6_addr& addr);

// Removes every '-' and ':'; the rest must be 12 hexadecimal digits. Octets
// are read in pairs up to the first bad pair; the rest stay zero.
bool StrToHWAddr(std::string_view text, THWAddr& addr) noexcept;
// Twelve uppercase hexadecimal digits, no separators.
std::string HWAddrToStr(const THWAddr& addr);
// The 48-bit number whose most significant octet is octet 0; 0 means none.
std::uint64_t HWAddrToNumber(const THWAddr& addr) noexcept;

// --- Ethernet frame helpers ---

inline constexpr std::uint16_t EtherTypeIPv4 = 0x0800;
inline constexpr std::uint16_t EtherTypeIPv6 = 0x86DD;
inline constexpr std::uint8_t IpProtocolTcp = 6;
inline constexpr std::uint8_t IpProtocolUdp = 17;

// The big-endian (network order) 16-bit number in p[0], p[1].
inline std::uint16_t ReadBE16(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// EtherType octets 12 and 13 are 0x81, 0x00. No other tag type is known.
// The frame must hold at least 14 octets.
inline bool IsVlanTagged(const std::uint8_t* frame) noexcept
{
    return frame[12] == 0x81 && frame[13] == 0x00;
}
// The 12-bit VLAN id of the tag control information (octets 14 and 15);
// meaningful only when IsVlanTagged. The frame must hold at least 16 octets.
inline std::uint16_t VlanId(const std::uint8_t* frame) noexcept
{
    return static_cast<std::uint16_t>(((frame[14] << 8) | frame[15]) & 0x0FFF);
}

// Where the headers of an Ethernet frame lie, as far as its length shows
// them. Offsets count from the destination MAC address. Each Has flag says
// that the octets it names lie within the length; a field whose flag is
// false is zero.
struct TFrameLayout {
    // The EtherType is there: 14 octets, 18 with an 802.1Q tag.
    bool HasEtherType = false;
    std::uint16_t Vlan = 0;       // the tag's VLAN id; 0 untagged
    std::uint16_t EtherType = 0;  // the one after the tag, when tagged
    std::uint32_t Network = 0;    // offset of the network header
    // IPv4 up to its protocol octet (10 octets; the addresses need the
    // whole 20), or the 40-octet fixed header of IPv6.
    bool HasIpProtocol = false;
    std::uint8_t IpProtocol = 0;
    // IPv4: by the header length field, as the frame says it; IPv6: right
    // after the fixed header (extension headers are not followed).
    std::uint32_t Transport = 0;
    // The first four octets of the transport header (TCP and UDP ports).
    bool HasPorts = false;
};

// Reads nothing beyond length octets; allocates nothing.
inline TFrameLayout DecodeFrame(const std::uint8_t* frame, std::uint32_t length) noexcept
{
    TFrameLayout layout;
    if (length < 14)
        return layout;
    if (IsVlanTagged(frame)) {
        if (length < 18)
            return layout;
        layout.Vlan = VlanId(frame);
        layout.EtherType = ReadBE16(frame + 16);
        layout.Network = 18;
    } else {
        layout.EtherType = ReadBE16(frame + 12);
        layout.Network = 14;
    }
    layout.HasEtherType = true;

    const std::uint32_t network = layout.Network;
    if (layout.EtherType == EtherTypeIPv4 && length >= network + 10) {
        layout.IpProtocol = frame[network + 9];
        layout.Transport = network + 4u * (frame[network] & 0x0Fu);
    } else if (layout.EtherType == EtherTypeIPv6 && length >= network + 40) {
        layout.IpProtocol = frame[network + 6];
        layout.Transport = network + 40;
    } else {
        return layout;
    }
    layout.HasIpProtocol = true;
    layout.HasPorts = length >= layout.Transport + 4;
    return layout;
}

}  // namespace lagforge
