#pragma once
// What the kernel knows of each interface's IP configuration: addresses,
// masks, IPv6 zones and default gateways, from routing netlink. The source
// of the adapter configuration list that picks the adapter selected at
// start (the first one with a hardware address and a gateway).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lagforge {

using TIpv6Bytes = std::array<std::uint8_t, 16>;

struct TGateway {
    int Family = 0;        // AF_INET or AF_INET6
    TIpv6Bytes Address{};  // an IPv4 gateway in the first 4 bytes, network order
};

struct TInterfaceConfig {
    int Index = 0;
    std::string Name;
    std::array<std::uint8_t, 6> HardwareAddress{};  // zero when the link has none of 6 bytes
    std::vector<std::uint32_t> Ipv4Addresses;       // network order, as the kernel gives them
    std::vector<std::uint32_t> Ipv4Masks;           // same order
    std::vector<TIpv6Bytes> Ipv6Addresses;          // only of links that are up
    std::vector<std::uint32_t> Ipv6Zones;           // the interface index for link-local addresses, else 0
    std::vector<TGateway> Gateways;                 // of default routes leaving through this interface
};

// Every interface with a hardware address, in the kernel's order, with its
// configuration. False (with what was gathered so far) when a dump fails.
// Reads the calling thread's network namespace.
bool ReadInterfaceConfigs(std::vector<TInterfaceConfig>& interfaces);

}  // namespace lagforge
