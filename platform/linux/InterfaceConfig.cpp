/*
 * Fills an adapter list from rtnetlink dumps in three passes: links, then addresses, then routes.
 * Links without a hardware address get no item, and later addresses and gateways for such an index
 * are dropped because list.Find finds nothing. IPv4 addresses are stored with a mask in network
 * order. IPv6 addresses are kept only for links that are up, with the interface index as scope for
 * link-local ones. Gateways come from main-table default routes, whether single-path or multipath.
 */
#include "platform/linux/InterfaceConfig.h"

#include "common/Fd.h"
#include "platform/linux/Netlink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace lagforge {

namespace {

// An address attribute of the family as a TIPAddr; false when it is missing
// or of another size.
bool CopyAddress(const nlattr* attr, int family, TIPAddr& out)
{
    // The payload must be exactly the family's address size, so a truncated or oversized attribute
    // is refused rather than copied short or past its end.
    const std::size_t size = family == AF_INET ? 4 : 16;
    if (!attr || mnl_attr_get_payload_len(attr) != size)
        return false;
    if (family == AF_INET) {
        std::uint32_t value;
        std::memcpy(&value, mnl_attr_get_payload(attr), size);
        out = TIPAddr::Create(value);
    } else {
        TIn6_addr value;
        std::memcpy(value.Bytes, mnl_attr_get_payload(attr), size);
        out = TIPAddr::Create(value);
    }
    return true;
}

std::uint32_t MaskOf(unsigned prefixLength)
{
    const std::uint32_t hostOrder = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefixLength, 32U));
    return htonl(hostOrder);
}

void AddAddress(TAdapterConfigList& list, const std::vector<TLinkInfo>& links, const nlmsghdr* message)
{
    if (message->nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(message) < sizeof(ifaddrmsg))
        return;
    const auto* info = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
    TAdapterConfigItem* item = list.Find(info->ifa_index);
    if (!item)
        return;
    const nlattr* tb[IFA_MAX + 1] = {};
    // Each attribute type's pointer goes into tb by its type number; types that are not present
    // stay null.
    mnl_attr_parse(message, sizeof(ifaddrmsg), CollectAttribute<IFA_MAX>, tb);
    TIPAddr address;
    if (info->ifa_family == AF_INET) {
        // IFA_LOCAL is the own address; IFA_ADDRESS is the peer's on a point-to-point link.
        if (!CopyAddress(tb[IFA_LOCAL] ? tb[IFA_LOCAL] : tb[IFA_ADDRESS], AF_INET, address))
            return;
        item->AddIPv4(address.V4Addr, MaskOf(info->ifa_prefixlen));
    } else if (info->ifa_family == AF_INET6) {
        const auto link = std::find_if(links.begin(), links.end(), [&](const TLinkInfo& l) {
            return static_cast<std::uint32_t>(l.Index) == item->Index();
        });
        // The up flag comes from the link dump taken earlier, so a link that changes state between
        // the two dumps is judged by the first.
        if (link == links.end() || !(link->Flags & IFF_UP) || !CopyAddress(tb[IFA_ADDRESS], AF_INET6, address))
            return;
        // Only link-scope addresses carry the interface index, which is needed to tell apart the
        // same fe80 address on different adapters; all other scopes get 0.
        item->AddIPv6(address.V6Addr, info->ifa_scope == RT_SCOPE_LINK ? item->Index() : 0);
    }
}

void AddGateway(TAdapterConfigList& list, std::uint32_t index, int family, const nlattr* gateway)
{
    TAdapterConfigItem* item = list.Find(index);
    TIPAddr address;
    if (item && CopyAddress(gateway, family, address))
        item->AddGateway(address);
}

}  // namespace

void AddRouteGateways(TAdapterConfigList& list, const nlmsghdr* message)
{
    if (message->nlmsg_type != RTM_NEWROUTE || mnl_nlmsg_get_payload_len(message) < sizeof(rtmsg))
        return;
    const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
    // Default routes of the main table only: the gateways a user configured.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST ||
        (route->rtm_family != AF_INET && route->rtm_family != AF_INET6))
        return;
    const nlattr* tb[RTA_MAX + 1] = {};
    mnl_attr_parse(message, sizeof(rtmsg), CollectAttribute<RTA_MAX>, tb);
    // A 32-bit attribute of another length is refused with its route, not
    // read past its end.
    for (const int type : {RTA_TABLE, RTA_OIF})
        if (tb[type] && mnl_attr_validate(tb[type], MNL_TYPE_U32) < 0)
            return;
    // The 32-bit RTA_TABLE attribute takes precedence over the header's 8-bit rtm_table, which
    // cannot hold larger table numbers.
    const std::uint32_t table = tb[RTA_TABLE] ? mnl_attr_get_u32(tb[RTA_TABLE]) : route->rtm_table;
    if (table != RT_TABLE_MAIN)
        return;
    if (tb[RTA_GATEWAY] && tb[RTA_OIF]) {
        AddGateway(list, mnl_attr_get_u32(tb[RTA_OIF]), route->rtm_family, tb[RTA_GATEWAY]);
        return;
    }
    if (!tb[RTA_MULTIPATH])
        return;
    // The multipath payload is a run of rtnexthop headers, each followed by its own attributes;
    // rtnh_len covers both. The walk stops at the first header that is too short or claims more
    // than remains.
    const auto* bytes = static_cast<const std::uint8_t*>(mnl_attr_get_payload(tb[RTA_MULTIPATH]));
    std::size_t left = mnl_attr_get_payload_len(tb[RTA_MULTIPATH]);
    while (left >= sizeof(rtnexthop)) {
        rtnexthop hop;
        std::memcpy(&hop, bytes, sizeof hop);
        if (hop.rtnh_len < sizeof hop || hop.rtnh_len > left)
            break;
        // The attributes start after the aligned header, so their length is the hop's length minus
        // that aligned size.
        const std::size_t attributesLength = hop.rtnh_len - RTNH_ALIGN(sizeof hop);
        const nlattr* hopTable[RTA_MAX + 1] = {};
        mnl_attr_parse_payload(bytes + RTNH_ALIGN(sizeof hop), attributesLength, CollectAttribute<RTA_MAX>, hopTable);
        AddGateway(list, static_cast<std::uint32_t>(hop.rtnh_ifindex), route->rtm_family, hopTable[RTA_GATEWAY]);
        // The next hop starts at the aligned length. When that reaches or passes what remains,
        // this was the last hop, and stopping here keeps left from wrapping below zero.
        const std::size_t step = RTNH_ALIGN(hop.rtnh_len);
        if (step >= left)
            break;
        bytes += step;
        left -= step;
    }
}

void DisableIPv6(const std::string& ifname)
{
    const std::string path = "/proc/sys/net/ipv6/conf/" + ifname + "/disable_ipv6";
    // When the file cannot be opened, nothing is written and nothing is reported.
    TFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.Valid())
        WriteAll(fd.Get(), "1", 1);
}

bool TLinuxAdapterConfig::ReadAdapterConfigs(TAdapterConfigList& list)
{
    TRtnetlink netlink;
    std::vector<TLinkInfo> links;
    if (!netlink.Valid() || netlink.DumpLinks(links) != 0)
        return false;
    for (const TLinkInfo& link : links) {
        if (std::all_of(std::begin(link.Mac), std::end(link.Mac), [](std::uint8_t b) { return b == 0; }))
            continue;  // no hardware address: loopback, tunnels
        TAdapterConfigItem& item = list.FindOrAppend(static_cast<std::uint32_t>(link.Index));
        item.SetName(link.Name);
        item.SetHWAddr(link.Mac, sizeof link.Mac);
    }

    // Both dumps ask for AF_UNSPEC, so IPv4 and IPv6 entries arrive in one pass. A failed dump
    // returns false with whatever was already added still in the list.
    nlmsghdr* request = netlink.NewRequest(RTM_GETADDR, NLM_F_DUMP);
    static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifaddrmsg)))->ifa_family = AF_UNSPEC;
    if (netlink.Request(request, [&](const nlmsghdr* m) { AddAddress(list, links, m); }) != 0)
        return false;

    request = netlink.NewRequest(RTM_GETROUTE, NLM_F_DUMP);
    static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)))->rtm_family = AF_UNSPEC;
    return netlink.Request(request, [&](const nlmsghdr* m) { AddRouteGateways(list, m); }) == 0;
}

}  // namespace lagforge
