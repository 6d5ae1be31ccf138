#pragma once
// What the kernel knows of each interface's IP configuration: addresses,
// masks, IPv6 zones and default gateways, from routing netlink. The source
// of the adapter configuration list that picks the adapter selected at
// start (the first one with a hardware address and a gateway).

#include "engine/Adapters.h"

#include <string>

struct nlmsghdr;

namespace lagforge {

class TLinuxAdapterConfig final : public IAdapterConfigSource {
public:
    // Every interface with a 6-byte hardware address, in the kernel's order,
    // named by its interface name: IPv4 addresses with their masks, IPv6
    // addresses of links that are up (zone: the interface index for
    // link-local addresses, else 0), and the gateways of the main table's
    // default routes that leave through it. Reads the calling thread's
    // network namespace.
    bool ReadAdapterConfigs(TAdapterConfigList& list) override;
};

// Adds the gateway of a default route of the main table (an RTM_NEWROUTE
// message from the kernel), or of each of its next hops, to the list's item
// of the interface it leaves through. Anything else, and a route with a
// malformed attribute, adds nothing.
void AddRouteGateways(TAdapterConfigList& list, const nlmsghdr* message);

// Turns IPv6 off on the interface of the calling thread's network namespace,
// so the stack gives it no addresses and sends nothing of its own on it.
// Best effort: a failure (no IPv6 in the kernel) is ignored.
void DisableIPv6(const std::string& ifname);

}  // namespace lagforge
