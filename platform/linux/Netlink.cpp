/*
 * Talks to the kernel's routing netlink through libmnl. TRtnetlink owns one socket and one buffer:
 * NewRequest builds each request in that buffer, and Request sends it, skips stale replies by
 * sequence number and hands each answering message to a callback through mnl_cb_run. DumpLinks and
 * GetLink turn RTM_NEWLINK messages into TLinkInfo with ParseLink, while SetLink and
 * ReplaceRootQdisc send acknowledged changes with no callback. Request reads replies into the same
 * buffer that NewRequest zeroes and rewrites, so each request must be finished before the next is
 * built. TLinkMonitor is a separate raw socket subscribed to link notifications and emptied by
 * Drain.
 */
#include "platform/linux/Netlink.h"

#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace lagforge {

namespace {

// Large enough for one dump message of a link with every attribute.
constexpr std::size_t NetlinkBufferSize = 32768;

// Returns empty for a missing attribute or one that fails libmnl's string check. strnlen bounds
// the copy to the payload, so a missing terminating NUL cannot make it read past the attribute,
// and a trailing NUL is not kept.
std::string AttributeString(const nlattr* attr)
{
    if (!attr || mnl_attr_validate(attr, MNL_TYPE_STRING) < 0)
        return {};
    const char* text = static_cast<const char*>(mnl_attr_get_payload(attr));
    const std::size_t length = mnl_attr_get_payload_len(attr);
    return std::string(text, strnlen(text, length));
}

// Carries the caller's callback through mnl_cb_run's void* data; a pointer is stored, so the
// std::function itself is not copied.
struct TRequestContext {
    const std::function<void(const nlmsghdr*)>* OnMessage;
};

// mnl_cb_run calls this for each data message. An empty callback, such as the {} that SetLink
// passes, is skipped, and MNL_CB_OK lets the run go on until a done, acknowledgement or error
// message ends it.
int RunMessage(const nlmsghdr* message, void* data)
{
    auto* context = static_cast<TRequestContext*>(data);
    if (*context->OnMessage)
        (*context->OnMessage)(message);
    return MNL_CB_OK;
}

// Fills a TLinkInfo from an RTM_NEWLINK message.
void ParseLink(const nlmsghdr* message, TLinkInfo& link)
{
    // The output is reset first, so a message shorter than ifinfomsg yields a default TLinkInfo
    // with Index 0 rather than stale fields.
    link = TLinkInfo{};
    if (mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg))
        return;
    const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
    link.Index = info->ifi_index;
    link.Type = info->ifi_type;
    link.Flags = info->ifi_flags;

    // Indexed by attribute type; entries the message lacks stay null, and AttributeString and the
    // checks below treat null as absent.
    const nlattr* tb[IFLA_MAX + 1] = {};
    mnl_attr_parse(message, sizeof(ifinfomsg), CollectAttribute<IFLA_MAX>, tb);
    link.Name = AttributeString(tb[IFLA_IFNAME]);
    link.Alias = AttributeString(tb[IFLA_IFALIAS]);
    if (tb[IFLA_MTU] && mnl_attr_validate(tb[IFLA_MTU], MNL_TYPE_U32) >= 0)
        link.Mtu = mnl_attr_get_u32(tb[IFLA_MTU]);
    // Only an address of exactly six bytes is copied; any other length leaves Mac zero.
    if (tb[IFLA_ADDRESS] && mnl_attr_get_payload_len(tb[IFLA_ADDRESS]) == sizeof link.Mac)
        std::memcpy(link.Mac, mnl_attr_get_payload(tb[IFLA_ADDRESS]), sizeof link.Mac);
    // The kind is nested inside IFLA_LINKINFO; when that is absent or fails to parse, Kind stays
    // empty.
    if (tb[IFLA_LINKINFO]) {
        const nlattr* infoTable[IFLA_INFO_MAX + 1] = {};
        if (mnl_attr_parse_nested(tb[IFLA_LINKINFO], CollectAttribute<IFLA_INFO_MAX>, infoTable) >= 0)
            link.Kind = AttributeString(infoTable[IFLA_INFO_KIND]);
    }
}

}  // namespace

// mnl_attr_type_valid fails for types above max, so the table of max + 1 entries is never written
// out of range. If a type repeats, the last occurrence wins.
int CollectAttributeUpTo(const nlattr* attr, const nlattr** table, int max)
{
    if (mnl_attr_type_valid(attr, static_cast<std::uint16_t>(max)) >= 0)
        table[mnl_attr_get_type(attr)] = attr;
    return MNL_CB_OK;
}

TRtnetlink::TRtnetlink() : FBuffer(NetlinkBufferSize)
{
    // On failure FOpenError keeps errno and FSocket stays null, which Valid() reports and Request
    // answers with -EBADF.
    FSocket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!FSocket) {
        FOpenError = errno;
        return;
    }
    // MNL_SOCKET_AUTOPID lets the kernel pick the port id, which is read back below for
    // mnl_cb_run's port check.
    if (mnl_socket_bind(FSocket, 0, MNL_SOCKET_AUTOPID) < 0) {
        FOpenError = errno;
        mnl_socket_close(FSocket);
        FSocket = nullptr;
        return;
    }
    // Errors are reported without the request echoed back.
    int one = 1;
    mnl_socket_setsockopt(FSocket, NETLINK_CAP_ACK, &one, sizeof one);
    int strict = 1;
    mnl_socket_setsockopt(FSocket, NETLINK_GET_STRICT_CHK, &strict, sizeof strict);
    FPortId = mnl_socket_get_portid(FSocket);
    // The counter is seeded from the clock, and NewRequest pre-increments it, so the first request
    // carries that value plus one.
    FSeq = static_cast<unsigned>(std::time(nullptr));
}

TRtnetlink::~TRtnetlink()
{
    if (FSocket)
        mnl_socket_close(FSocket);
}

nlmsghdr* TRtnetlink::NewRequest(std::uint16_t type, std::uint16_t flags)
{
    // Zeroing clears the previous request's attributes and reply bytes, since both share FBuffer.
    // mnl_nlmsg_put_header sets nlmsg_len to the bare header, and each extra header or attribute
    // put later grows it.
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    nlmsghdr* request = mnl_nlmsg_put_header(FBuffer.data());
    request->nlmsg_type = type;
    request->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    request->nlmsg_seq = ++FSeq;
    return request;
}

int TRtnetlink::Request(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& onMessage)
{
    if (!FSocket)
        return -EBADF;
    // What an earlier request left unread (it failed half-way through its
    // reply) would be taken for this one's answer, and this one's left in
    // turn for the next: it goes first. The request is built in the buffer,
    // so the leftovers are read into a buffer of their own.
    char leftover[8192];
    // Non-blocking reads with MSG_TRUNC discard whole datagrams of any size. EINTR and ENOBUFS, an
    // overflow report, keep the drain going, and it ends on EAGAIN or any other error.
    while (::recv(mnl_socket_get_fd(FSocket), leftover, sizeof leftover, MSG_DONTWAIT | MSG_TRUNC) >= 0 ||
           errno == EINTR || errno == ENOBUFS) {
    }
    if (mnl_socket_sendto(FSocket, request, request->nlmsg_len) < 0)
        return -errno;
    const unsigned seq = request->nlmsg_seq;
    TRequestContext context{&onMessage};
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(FSocket, FBuffer.data(), FBuffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        // A late part of an earlier reply is not this request's.
        const auto* first = reinterpret_cast<const nlmsghdr*>(FBuffer.data());
        // Only the first message of each datagram is checked; a read shorter than a header goes on
        // to mnl_cb_run, which judges it.
        if (static_cast<std::size_t>(n) >= sizeof(nlmsghdr) && first->nlmsg_seq != seq)
            continue;
        // mnl_cb_run checks each message's sequence and port and stops on NLMSG_DONE or an
        // acknowledgement. A kernel error comes back as MNL_CB_ERROR with errno set, returned here
        // negated. MNL_CB_OK means more datagrams follow, so the loop reads again.
        const int result = mnl_cb_run(FBuffer.data(), static_cast<std::size_t>(n), seq, FPortId, RunMessage, &context);
        if (result == MNL_CB_ERROR)
            return -errno;
        if (result == MNL_CB_STOP)
            return 0;
    }
}

int TRtnetlink::DumpLinks(std::vector<TLinkInfo>& links)
{
    links.clear();
    // A dump reply arrives as multipart messages ended by NLMSG_DONE, and AF_UNSPEC asks for links
    // of every family. Messages of any other type are ignored by the callback.
    nlmsghdr* request = NewRequest(RTM_GETLINK, NLM_F_DUMP);
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
    info->ifi_family = AF_UNSPEC;
    return Request(request, [&](const nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWLINK)
            return;
        TLinkInfo link;
        ParseLink(message, link);
        links.push_back(std::move(link));
    });
}

int TRtnetlink::GetLink(int index, const char* name, TLinkInfo& link)
{
    // The acknowledgement ends the answer to a single get.
    nlmsghdr* request = NewRequest(RTM_GETLINK, NLM_F_ACK);
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
    info->ifi_family = AF_UNSPEC;
    info->ifi_index = index;
    if (name) {
        // A name of IFNAMSIZ bytes or more cannot belong to a link, so -ENODEV is returned without
        // asking the kernel.
        if (std::strlen(name) >= IFNAMSIZ)
            return -ENODEV;
        mnl_attr_put_strz(request, IFLA_IFNAME, name);
    }
    bool found = false;
    const int result = Request(request, [&](const nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWLINK)
            return;
        ParseLink(message, link);
        found = true;
    });
    if (result < 0)
        return result;
    // A reply that succeeds but holds no RTM_NEWLINK counts as no such link.
    return found ? 0 : -ENODEV;
}

int TRtnetlink::SetLink(int index, const TLinkChange& change)
{
    nlmsghdr* request = NewRequest(RTM_NEWLINK, NLM_F_ACK);
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
    info->ifi_family = AF_UNSPEC;
    info->ifi_index = index;
    // ifi_change selects which IFF_* bits the kernel applies, and masking Flags keeps every bit
    // outside the mask zero. For example, FlagsMask = IFF_UP with Flags = 0 brings the link down
    // and leaves its other flags alone.
    info->ifi_change = change.FlagsMask;
    info->ifi_flags = change.Flags & change.FlagsMask;
    // A zero field is omitted, so an MTU or queue length of 0 cannot be set through this call.
    if (change.Mtu)
        mnl_attr_put_u32(request, IFLA_MTU, change.Mtu);
    if (change.TxQueueLength)
        mnl_attr_put_u32(request, IFLA_TXQLEN, change.TxQueueLength);
    return Request(request, {});
}

int TRtnetlink::ReplaceRootQdisc(int index, const char* kind)
{
    // CREATE together with REPLACE installs the qdisc whether or not one is already at the root,
    // and handle 0 lets the kernel allocate a handle.
    nlmsghdr* request = NewRequest(RTM_NEWQDISC, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
    auto* message = static_cast<tcmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(tcmsg)));
    message->tcm_family = AF_UNSPEC;
    message->tcm_ifindex = index;
    message->tcm_handle = 0;
    message->tcm_parent = TC_H_ROOT;
    mnl_attr_put_strz(request, TCA_KIND, kind);
    return Request(request, {});
}

TLinkMonitor::TLinkMonitor()
{
    // A plain socket rather than libmnl. If socket or bind fails, FFd ends up invalid, which
    // Valid() reports.
    FFd.Reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!FFd.Valid())
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (::bind(FFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
        FFd.Reset();
}

// Reads until recv fails with something other than ENOBUFS or EINTR, normally EAGAIN once the
// socket is empty. A datagram larger than the buffer has its excess discarded by recv.
void TLinkMonitor::Drain() noexcept
{
    char buffer[8192];
    for (;;) {
        // ENOBUFS: notifications were lost to an overflow; the reader looks
        // again at what it watches anyway.
        if (::recv(FFd.Get(), buffer, sizeof buffer, MSG_DONTWAIT) < 0 && errno != ENOBUFS && errno != EINTR)
            return;
    }
}

}  // namespace lagforge
