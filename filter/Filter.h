#pragma once
// The traffic filter: one protocol choice, an optional VLAN id and a
// description of the source and of the destination of a packet, and the
// per-packet decision whether an Ethernet frame belongs to that traffic.
// The scope says what the decision means to the pipeline.

#include "common/IPUtil.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace lagforge {

class TGroupList;

// What the match decides (radio group "Apply simulation to").
enum TFilterScope : std::uint8_t { fsEverything = 0, fsMatching = 1, fsNotMatching = 2 };

// Protocol choice. The stored value, not the position in the editor's list.
enum TFilterProtocol : std::uint8_t {
    fpAny = 0,
    fpIPv4Tcp = 1,
    fpIPv4Udp = 2,
    fpIPv4TcpUdp = 3,
    fpIPv4AhEsp = 4,
    fpIPv4Gre = 5,
    fpIPv4Icmp = 6,
    fpIPv4Any = 7,
    fpIPv6Tcp = 8,
    fpIPv6Udp = 9,
    fpIPv6TcpUdp = 10,
    fpIPv6AhEsp = 11,
    fpIPv6Gre = 12,
    fpIPv6Icmp = 13,
    fpIPv6Any = 14,
    fpPppoe = 15,
    fpArp = 16,
};

enum TAddrKind : std::uint8_t {
    akLocalHost = 0,
    akSingle = 1,
    akRange = 2,
    akAny = 3,
    akMac = 4,
    akGroup = 5,
};

enum TPortKind : std::uint8_t { pkAny = 0, pkSingle = 1, pkRange = 2, pkList = 3 };

inline constexpr std::uint8_t FilterScopeCount = 3;
inline constexpr std::uint8_t FilterProtocolCount = 17;
inline constexpr std::uint8_t AddrKindCount = 6;
inline constexpr std::uint8_t PortKindCount = 4;

// Captions, indexed by value.
inline constexpr const char* FilterScopeCaptions[FilterScopeCount] = {
    "Everything", "Only connections matching the filter", "Any connections not matching the filter"};
inline constexpr const char* AddrKindCaptions[AddrKindCount] = {"Local host",     "Single IP address", "Whole IP range",
                                                                "Any IP address", "MAC address",       "Group"};
inline constexpr const char* PortKindCaptions[PortKindCount] = {"Any", "Single port", "Port range", "Port list"};

struct TFilterProtocolInfo {
    const char* Caption;
    int ListPosition;  // position in the editor's protocol list
};
// Indexed by value.
inline constexpr TFilterProtocolInfo FilterProtocols[FilterProtocolCount] = {
    {"Any", 0},            // fpAny
    {"IPv4 TCP", 2},       // fpIPv4Tcp
    {"IPv4 UDP", 3},       // fpIPv4Udp
    {"IPv4 TCP/UDP", 4},   // fpIPv4TcpUdp
    {"IPv4 AH/ESP", 5},    // fpIPv4AhEsp
    {"IPv4 GRE", 7},       // fpIPv4Gre
    {"IPv4 ICMP", 6},      // fpIPv4Icmp
    {"Any IPv4", 1},       // fpIPv4Any
    {"IPv6 TCP", 9},       // fpIPv6Tcp
    {"IPv6 UDP", 10},      // fpIPv6Udp
    {"IPv6 TCP/UDP", 11},  // fpIPv6TcpUdp
    {"IPv6 AH/ESP", 12},   // fpIPv6AhEsp
    {"IPv6 GRE", 14},      // fpIPv6Gre
    {"IPv6 ICMP", 13},     // fpIPv6Icmp
    {"Any IPv6", 8},       // fpIPv6Any
    {"PPPoE", 15},         // fpPppoe
    {"ARP", 16},           // fpArp
};
// The protocol shown at a list position; fpAny for a position outside the list.
TFilterProtocol ProtocolAtListPosition(int position) noexcept;

// Protocol classes: IPv4 values 1..7, IPv6 values 8..14, IP both together;
// the port protocols are the six TCP and UDP choices.
constexpr bool IsIPv4Protocol(TFilterProtocol p) noexcept
{
    return p >= fpIPv4Tcp && p <= fpIPv4Any;
}
constexpr bool IsIPv6Protocol(TFilterProtocol p) noexcept
{
    return p >= fpIPv6Tcp && p <= fpIPv6Any;
}
constexpr bool IsPortProtocol(TFilterProtocol p) noexcept
{
    return (p >= fpIPv4Tcp && p <= fpIPv4TcpUdp) || (p >= fpIPv6Tcp && p <= fpIPv6TcpUdp);
}

// The source or destination side of the filter. Every field is kept whatever
// the kinds say: the editor fills the addresses and the MAC address even when
// another kind is chosen, and the profile stores them.
struct TEndpointSpec {
    TAddrKind AddrKind = akAny;
    TIPAddr Addr1;  // the single address, or the first of a range
    TIPAddr Addr2;  // the last address of a range
    THWAddr HWAddr;
    std::int32_t GroupId = -1;  // position in the group list; -1 for none
    TPortKind PortKind = pkAny;
    // Invariant kept by the editor: empty for pkAny, one port for pkSingle,
    // two (first, last) for pkRange, one or more for pkList. A list that
    // breaks it (possible from an edited profile) fails its port test.
    std::vector<std::uint16_t> Ports;

    bool operator==(const TEndpointSpec&) const = default;
};

struct TTrafficFilter {
    TFilterScope Scope = fsEverything;
    TFilterProtocol Protocol = fpAny;
    std::uint16_t VlanId = 0;  // 0..4095; 0 means any frame
    TEndpointSpec Source;
    TEndpointSpec Destination;

    // Scope "Everything", protocol "Any", both sides "Any IP address" with
    // cleared addresses, zero MAC, no group and "Any" port. VlanId stays.
    void ResetFilter();

    bool operator==(const TTrafficFilter&) const = default;
};

// What MatchFilter reads besides the frame. The caller holds SettingsLock
// (guarding the filter and the groups); MatchFilter takes LocalAddressLock
// itself, and only around a search of the local addresses.
struct TFilterContext {
    const TTrafficFilter& Filter;
    const TGroupList& Groups;
    // The direction setting is "Both": the reverse test also runs.
    bool BothDirections;
    std::recursive_mutex& LocalAddressLock;
    const TIPAddrList& LocalAddresses;  // LocalAddressLock
};

// True when the Ethernet frame (from its destination MAC address on, length
// octets) belongs to the traffic the filter describes. A frame too short
// for a field the match has to read never matches; nothing beyond length is
// read. Allocates nothing.
bool MatchFilter(const TFilterContext& context, const std::uint8_t* frame, std::uint32_t length);

}  // namespace lagforge
