#include "filter/Filter.h"

#include "filter/Groups.h"

#include <algorithm>
#include <cstring>

namespace lagforge {

namespace {

constexpr std::uint16_t EtherTypeArp = 0x0806;
constexpr std::uint16_t EtherTypePppoeDiscovery = 0x8863;
constexpr std::uint16_t EtherTypePppoeSession = 0x8864;

constexpr std::uint8_t IpIcmp = 1;
constexpr std::uint8_t IpGre = 47;
constexpr std::uint8_t IpEsp = 50;
constexpr std::uint8_t IpAh = 51;
constexpr std::uint8_t IpIcmpV6 = 58;

// The IP protocol octet fits the protocol choice (same family assumed).
bool Fits(TFilterProtocol protocol, std::uint8_t ip) noexcept
{
    switch (protocol) {
    case fpIPv4Tcp:
    case fpIPv6Tcp:
        return ip == IpProtocolTcp;
    case fpIPv4Udp:
    case fpIPv6Udp:
        return ip == IpProtocolUdp;
    case fpIPv4TcpUdp:
    case fpIPv6TcpUdp:
        return ip == IpProtocolTcp || ip == IpProtocolUdp;
    case fpIPv4AhEsp:
    case fpIPv6AhEsp:
        return ip == IpAh || ip == IpEsp;
    case fpIPv4Gre:
    case fpIPv6Gre:
        return ip == IpGre;
    case fpIPv4Icmp:
        return ip == IpIcmp;
    case fpIPv6Icmp:
        return ip == IpIcmp || ip == IpIcmpV6;
    case fpIPv4Any:
    case fpIPv6Any:
        return true;
    default:
        return false;
    }
}

// One side of a packet: its address, MAC address and port.
struct TSide {
    TIPAddr Addr;
    const std::uint8_t* Mac;
    std::uint16_t Port;
};

bool AddressTest(const TFilterContext& context, const TEndpointSpec& spec, const TSide& side)
{
    switch (spec.AddrKind) {
    case akLocalHost:
        if (side.Addr.IsBroadcast())
            return true;
        {
            std::lock_guard lock(context.LocalAddressLock);
            return context.LocalAddresses.Contains(side.Addr);
        }
    case akSingle:
        return side.Addr == spec.Addr1;
    case akRange:
        return side.Addr.InRange(spec.Addr1, spec.Addr2);
    case akAny:
        return true;
    case akMac:
        return std::memcmp(side.Mac, spec.HWAddr.Value().data(), spec.HWAddr.Value().size()) == 0;
    case akGroup: {
        const TIPAddrList* group = context.Groups.FindAddrList(spec.GroupId);
        return group && group->Contains(side.Addr);
    }
    default:
        return false;  // a kind this build does not know matches nothing
    }
}

// A port list that breaks the invariant of its kind fails: such an endpoint is
// inconsistent, and matching nothing is the narrowest reading of it.
bool PortTest(const TEndpointSpec& spec, std::uint16_t port) noexcept
{
    const std::vector<std::uint16_t>& ports = spec.Ports;
    switch (spec.PortKind) {
    case pkAny:
        return true;
    case pkSingle:
        return ports.size() == 1 && port == ports[0];
    case pkRange:
        return ports.size() == 2 && ports[0] <= port && port <= ports[1];
    case pkList:
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    default:
        return false;
    }
}

// Source spec against the first side, destination spec against the second,
// stopping at the first test that fails.
bool SidesMatch(const TFilterContext& context, const TSide& source, const TSide& destination, bool ports)
{
    const TTrafficFilter& f = context.Filter;
    return AddressTest(context, f.Source, source) && AddressTest(context, f.Destination, destination) &&
           (!ports || (PortTest(f.Source, source.Port) && PortTest(f.Destination, destination.Port)));
}

}  // namespace

TFilterProtocol ProtocolAtListPosition(int position) noexcept
{
    for (std::uint8_t v = 0; v < FilterProtocolCount; ++v) {
        if (FilterProtocols[v].ListPosition == position)
            return static_cast<TFilterProtocol>(v);
    }
    return fpAny;
}

void TTrafficFilter::ResetFilter()
{
    Scope = fsEverything;
    Protocol = fpAny;
    for (TEndpointSpec* spec : {&Source, &Destination}) {
        spec->AddrKind = akAny;
        spec->Addr1.Clear();
        spec->Addr2.Clear();
        spec->HWAddr = THWAddr();
        spec->GroupId = -1;
        spec->PortKind = pkAny;
        spec->Ports.clear();
    }
}

bool MatchFilter(const TFilterContext& context, const std::uint8_t* frame, std::uint32_t length)
{
    const TTrafficFilter& f = context.Filter;

    const TFrameLayout layout = DecodeFrame(frame, length);
    if (!layout.HasEtherType)
        return false;
    if (f.VlanId != 0 && f.VlanId != layout.Vlan)
        return false;
    if (f.Protocol == fpAny)
        return true;

    // Protocol, then the addresses of the protocol's family. Extension
    // headers of IPv6 are not followed.
    const std::uint32_t network = layout.Network;
    TSide source{};
    TSide destination{};
    switch (layout.EtherType) {
    case EtherTypeIPv4: {
        // The addresses need the whole fixed header.
        if (!IsIPv4Protocol(f.Protocol) || length < network + 20 || !Fits(f.Protocol, layout.IpProtocol))
            return false;
        std::uint32_t addr;
        std::memcpy(&addr, frame + network + 12, 4);
        source.Addr = TIPAddr::Create(addr);
        std::memcpy(&addr, frame + network + 16, 4);
        destination.Addr = TIPAddr::Create(addr);
        break;
    }
    case EtherTypeIPv6: {
        // HasIpProtocol: the whole fixed header, both addresses included.
        if (!IsIPv6Protocol(f.Protocol) || !layout.HasIpProtocol || !Fits(f.Protocol, layout.IpProtocol))
            return false;
        TIn6_addr addr;
        std::memcpy(addr.Bytes, frame + network + 8, 16);
        source.Addr = TIPAddr::Create(addr);
        std::memcpy(addr.Bytes, frame + network + 24, 16);
        destination.Addr = TIPAddr::Create(addr);
        break;
    }
    case EtherTypeArp:
        return f.Protocol == fpArp;
    case EtherTypePppoeDiscovery:
    case EtherTypePppoeSession:
        return f.Protocol == fpPppoe;
    default:
        return false;
    }

    source.Mac = frame + 6;
    destination.Mac = frame;
    // Ports are read from every packet, first fragment or not.
    const bool ports = IsPortProtocol(f.Protocol);
    if (ports) {
        if (!layout.HasPorts)
            return false;
        source.Port = ReadBE16(frame + layout.Transport);
        destination.Port = ReadBE16(frame + layout.Transport + 2);
    }

    if (SidesMatch(context, source, destination, ports))
        return true;
    // Under "Both" a packet of the same conversation in the opposite
    // direction also matches: the packet's destination against the source
    // spec and its source against the destination spec.
    return context.BothDirections && SidesMatch(context, destination, source, ports);
}

}  // namespace lagforge
