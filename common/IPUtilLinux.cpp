// The two services of IPUtil that ask the kernel: the machine's own
// addresses (getifaddrs) and a neighbour's MAC address (rtnetlink).

#include "common/Clock.h"
#include "common/Fd.h"
#include "common/IPUtil.h"

#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lagforge {

void TIPAddrList::GetLocal(bool getIPv4, bool getIPv6)
{
    Clear();
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return;
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
    const auto addFamily = [&](int family) {
        for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
            if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != family)
                continue;
            if (family == AF_INET) {
                sockaddr_in sa;
                std::memcpy(&sa, ifa->ifa_addr, sizeof sa);
                Add(TIPAddr::Create(sa.sin_addr.s_addr));
            } else {
                sockaddr_in6 sa;
                std::memcpy(&sa, ifa->ifa_addr, sizeof sa);
                TIn6_addr v6;
                std::memcpy(v6.Bytes, sa.sin6_addr.s6_addr, sizeof v6.Bytes);
                Add(TIPAddr::Create(v6));
            }
        }
    };
    if (getIPv4)
        addFamily(AF_INET);
    if (getIPv6)
        addFamily(AF_INET6);
}

namespace {

// A route netlink socket; groups subscribes it to notifications.
class TRouteSocket {
public:
    explicit TRouteSocket(std::uint32_t groups = 0)
    {
        FFd.Reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (!FFd.Valid())
            return;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = groups;
        if (::bind(FFd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            FFd.Reset();
    }

    bool Valid() const noexcept { return FFd.Valid(); }
    int Fd() const noexcept { return FFd.Get(); }

    bool Send(nlmsghdr& msg) noexcept
    {
        msg.nlmsg_seq = ++FSeq;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        const ssize_t n =
            ::sendto(FFd.Get(), &msg, msg.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        return n == static_cast<ssize_t>(msg.nlmsg_len);
    }
    std::uint32_t Seq() const noexcept { return FSeq; }

    // One datagram into the buffer: its length, or -1.
    ssize_t Receive(std::vector<std::uint8_t>& buffer, int flags = 0) noexcept
    {
        for (;;) {
            const ssize_t n = ::recv(FFd.Get(), buffer.data(), buffer.size(), flags);
            if (n < 0 && errno == EINTR)
                continue;
            return n;
        }
    }

private:
    TFd FFd;
    std::uint32_t FSeq = 0;
};

// A request message with room for a few attributes.
template <typename TBody> struct TRequest {
    nlmsghdr Header;
    TBody Body;
    alignas(NLMSG_ALIGNTO) std::uint8_t Attributes[64];

    TRequest(std::uint16_t type, std::uint16_t flags) noexcept : Header{}, Body{}, Attributes{}
    {
        Header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_ALIGN(sizeof(nlmsghdr)) + sizeof(TBody));
        Header.nlmsg_type = type;
        Header.nlmsg_flags = flags;
    }

    void AddAttribute(std::uint16_t type, const void* data, std::size_t length) noexcept
    {
        std::uint8_t* at = reinterpret_cast<std::uint8_t*>(this) + NLMSG_ALIGN(Header.nlmsg_len);
        rtattr attr;
        attr.rta_type = type;
        attr.rta_len = static_cast<unsigned short>(RTA_ALIGN(sizeof(rtattr)) + length);
        std::memcpy(at, &attr, sizeof attr);
        std::memcpy(at + RTA_ALIGN(sizeof(rtattr)), data, length);
        Header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_ALIGN(Header.nlmsg_len) + RTA_ALIGN(attr.rta_len));
    }
};

constexpr std::size_t ReceiveBufferSize = 65536;

// The fixed header behind a netlink message header, when the message is
// long enough to hold it.
template <typename T> const T* Payload(const nlmsghdr* msg) noexcept
{
    if (msg->nlmsg_len < NLMSG_ALIGN(sizeof(nlmsghdr)) + sizeof(T))
        return nullptr;
    return reinterpret_cast<const T*>(reinterpret_cast<const std::uint8_t*>(msg) + NLMSG_ALIGN(sizeof(nlmsghdr)));
}

// Calls f for each whole message of a received datagram until f returns
// false. The kernel aligns messages to 4 octets, as is the buffer itself.
template <typename F> void ForEachMessage(const std::vector<std::uint8_t>& buffer, std::size_t length, F&& f)
{
    std::size_t offset = 0;
    while (offset < length && length - offset >= sizeof(nlmsghdr)) {
        const auto* msg = reinterpret_cast<const nlmsghdr*>(buffer.data() + offset);
        if (msg->nlmsg_len < sizeof(nlmsghdr) || msg->nlmsg_len > length - offset)
            return;
        if (!f(msg))
            return;
        offset += NLMSG_ALIGN(msg->nlmsg_len);
    }
}

// Calls f(type, payload, payloadLength) for each attribute behind the fixed
// header TFixed of a message.
template <typename TFixed, typename F> void ForEachAttribute(const nlmsghdr* msg, F&& f)
{
    const std::size_t end = msg->nlmsg_len;
    std::size_t offset = NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(sizeof(TFixed));
    const auto* base = reinterpret_cast<const std::uint8_t*>(msg);
    while (offset < end && end - offset >= sizeof(rtattr)) {
        rtattr attr;
        std::memcpy(&attr, base + offset, sizeof attr);
        if (attr.rta_len < sizeof(rtattr) || attr.rta_len > end - offset)
            return;
        f(attr.rta_type, base + offset + RTA_ALIGN(sizeof(rtattr)), attr.rta_len - RTA_ALIGN(sizeof(rtattr)));
        offset += RTA_ALIGN(attr.rta_len);
    }
}

struct TNeighbour {
    bool Found = false;
    int IfIndex = 0;
    std::uint16_t State = NUD_NONE;
    std::size_t LinkLength = 0;
    std::uint8_t Link[32] = {};
};

int FamilyOf(const TIPAddr& addr)
{
    switch (addr.Ver) {
    case atIPv4:
        return AF_INET;
    case atIPv6:
        return AF_INET6;
    }
    throw std::logic_error("Invalid address type");
}

std::size_t AddressLength(const TIPAddr& addr) noexcept
{
    return addr.Ver == atIPv4 ? 4 : 16;
}

const void* AddressBytes(const TIPAddr& addr) noexcept
{
    return addr.Ver == atIPv4 ? static_cast<const void*>(&addr.V4Addr) : static_cast<const void*>(addr.V6Addr.Bytes);
}

// The success rules over the kernel's states: IPv4 needs a confirmed
// (reachable) or permanent entry; IPv6 anything with a link-layer address
// that resolution has not given up on.
bool Resolved(const TIPAddr& addr, const TNeighbour& n) noexcept
{
    if (!n.Found)
        return false;
    if (addr.Ver == atIPv4)
        return (n.State & (NUD_REACHABLE | NUD_PERMANENT)) != 0;
    return n.LinkLength > 0 && n.State != NUD_NONE && (n.State & (NUD_INCOMPLETE | NUD_FAILED)) == 0;
}

// Resolution under way: waiting is enough.
bool Resolving(const TIPAddr& addr, const TNeighbour& n) noexcept
{
    if (!n.Found)
        return false;
    if (addr.Ver == atIPv4)
        return (n.State & (NUD_INCOMPLETE | NUD_PROBE)) != 0;
    return (n.State & NUD_INCOMPLETE) != 0;
}

// Reads one RTM_NEWNEIGH message; true when it is about addr.
bool ParseNeighbour(const nlmsghdr* msg, const TIPAddr& addr, TNeighbour& out)
{
    const ndmsg* nd = msg->nlmsg_type == RTM_NEWNEIGH ? Payload<ndmsg>(msg) : nullptr;
    if (nd == nullptr || nd->ndm_family != FamilyOf(addr))
        return false;
    TNeighbour n;
    bool sameAddress = false;
    ForEachAttribute<ndmsg>(msg, [&](std::uint16_t type, const std::uint8_t* payload, std::size_t size) {
        if (type == NDA_DST) {
            sameAddress = size == AddressLength(addr) && std::memcmp(payload, AddressBytes(addr), size) == 0;
        } else if (type == NDA_LLADDR) {
            n.LinkLength = std::min(size, sizeof n.Link);
            std::memcpy(n.Link, payload, n.LinkLength);
        }
    });
    if (!sameAddress)
        return false;
    n.Found = true;
    n.IfIndex = nd->ndm_ifindex;
    n.State = nd->ndm_state;
    out = n;
    return true;
}

// Dumps the neighbour table of addr's family; the entry for addr, a
// resolved one first when several interfaces know it.
TNeighbour FindNeighbour(TRouteSocket& nl, const TIPAddr& addr, std::vector<std::uint8_t>& buffer)
{
    TRequest<ndmsg> req(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP);
    req.Body.ndm_family = static_cast<std::uint8_t>(FamilyOf(addr));
    TNeighbour best;
    if (!nl.Send(req.Header))
        return best;
    for (bool done = false; !done;) {
        const ssize_t n = nl.Receive(buffer);
        if (n <= 0)
            return best;
        ForEachMessage(buffer, static_cast<std::size_t>(n), [&](const nlmsghdr* msg) {
            if (msg->nlmsg_seq != nl.Seq())
                return true;
            if (msg->nlmsg_type == NLMSG_DONE || msg->nlmsg_type == NLMSG_ERROR) {
                done = true;
                return false;
            }
            TNeighbour entry;
            if (ParseNeighbour(msg, addr, entry) && (!best.Found || (!Resolved(addr, best) && Resolved(addr, entry))))
                best = entry;
            return true;
        });
    }
    return best;
}

// Sends a request with an acknowledgement; the kernel's error code (0 on success).
int Execute(TRouteSocket& nl, nlmsghdr& request, std::vector<std::uint8_t>& buffer)
{
    request.nlmsg_flags |= NLM_F_ACK;
    if (!nl.Send(request))
        return errno;
    for (;;) {
        const ssize_t n = nl.Receive(buffer);
        if (n <= 0)
            return n == 0 ? EIO : errno;
        int result = -1;
        ForEachMessage(buffer, static_cast<std::size_t>(n), [&](const nlmsghdr* msg) {
            if (msg->nlmsg_seq != nl.Seq() || msg->nlmsg_type != NLMSG_ERROR)
                return true;
            const nlmsgerr* error = Payload<nlmsgerr>(msg);
            result = error != nullptr ? -error->error : EIO;
            return false;
        });
        if (result >= 0)
            return result;
    }
}

// The interface a packet to addr leaves by, when addr is on that link; 0
// when it is reached through a gateway, is local, or has no route.
int OnLinkInterface(TRouteSocket& nl, const TIPAddr& addr, std::vector<std::uint8_t>& buffer)
{
    TRequest<rtmsg> req(RTM_GETROUTE, NLM_F_REQUEST);
    req.Body.rtm_family = static_cast<std::uint8_t>(FamilyOf(addr));
    req.Body.rtm_dst_len = static_cast<std::uint8_t>(AddressLength(addr) * 8);
    req.AddAttribute(RTA_DST, AddressBytes(addr), AddressLength(addr));
    if (!nl.Send(req.Header))
        return 0;
    for (;;) {
        const ssize_t n = nl.Receive(buffer);
        if (n <= 0)
            return 0;
        int oif = -1;
        ForEachMessage(buffer, static_cast<std::size_t>(n), [&](const nlmsghdr* msg) {
            if (msg->nlmsg_seq != nl.Seq())
                return true;
            const rtmsg* rt = msg->nlmsg_type == RTM_NEWROUTE ? Payload<rtmsg>(msg) : nullptr;
            oif = 0;
            if (rt == nullptr || rt->rtm_type != RTN_UNICAST)
                return false;
            bool onLink = true;
            int index = 0;
            ForEachAttribute<rtmsg>(msg, [&](std::uint16_t type, const std::uint8_t* payload, std::size_t size) {
                if (type == RTA_GATEWAY || type == RTA_VIA)
                    onLink = false;
                else if (type == RTA_OIF && size >= sizeof index)
                    std::memcpy(&index, payload, sizeof index);
            });
            oif = onLink ? index : 0;
            return false;
        });
        if (oif >= 0)
            return oif;
    }
}

// Drops a stale or failed entry and has the kernel resolve the address
// afresh on the interface, so that an old answer never passes for a current
// one. True when resolution was started.
bool StartResolution(TRouteSocket& nl, const TIPAddr& addr, const TNeighbour& existing,
                     std::vector<std::uint8_t>& buffer)
{
    const int ifIndex = existing.Found ? existing.IfIndex : OnLinkInterface(nl, addr, buffer);
    if (ifIndex <= 0)
        return false;
    if (existing.Found && (existing.State & (NUD_PERMANENT | NUD_NOARP)) == 0) {
        TRequest<ndmsg> del(RTM_DELNEIGH, NLM_F_REQUEST);
        del.Body.ndm_family = static_cast<std::uint8_t>(FamilyOf(addr));
        del.Body.ndm_ifindex = ifIndex;
        del.AddAttribute(NDA_DST, AddressBytes(addr), AddressLength(addr));
        Execute(nl, del.Header, buffer);  // an entry already gone is fine
    }
    // NTF_USE creates the entry and sends the first solicitation at once.
    TRequest<ndmsg> use(RTM_NEWNEIGH, NLM_F_REQUEST | NLM_F_CREATE);
    use.Body.ndm_family = static_cast<std::uint8_t>(FamilyOf(addr));
    use.Body.ndm_ifindex = ifIndex;
    use.Body.ndm_state = NUD_NONE;
    use.Body.ndm_flags = NTF_USE;
    use.AddAttribute(NDA_DST, AddressBytes(addr), AddressLength(addr));
    return Execute(nl, use.Header, buffer) == 0;
}

// Waits for a notification that addr is resolved (true) or has failed
// (false), up to timeoutMs.
bool AwaitResolution(TRouteSocket& events, const TIPAddr& addr, std::uint32_t timeoutMs, TNeighbour& result,
                     std::vector<std::uint8_t>& buffer)
{
    const IClock& clock = TSteadyClock::Instance();
    const std::uint32_t start = clock.NowMs();
    for (;;) {
        const std::uint32_t elapsed = clock.NowMs() - start;
        if (elapsed >= timeoutMs)
            return false;
        pollfd pfd{events.Fd(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(timeoutMs - elapsed));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = events.Receive(buffer, MSG_DONTWAIT);
        if (n < 0 && errno == ENOBUFS)
            continue;  // notifications were lost; the caller reads the table at the end
        if (n <= 0)
            return false;
        int outcome = 0;  // 1 resolved, -1 failed
        ForEachMessage(buffer, static_cast<std::size_t>(n), [&](const nlmsghdr* msg) {
            TNeighbour entry;
            if (!ParseNeighbour(msg, addr, entry))
                return true;
            if (Resolved(addr, entry)) {
                result = entry;
                outcome = 1;
                return false;
            }
            if (entry.State & NUD_FAILED) {
                outcome = -1;
                return false;
            }
            return true;
        });
        if (outcome != 0)
            return outcome > 0;
    }
}

}  // namespace

bool TIPAddr::GetHWAddr(THWAddr& hwAddr, std::uint32_t timeoutMs) const
{
    hwAddr = THWAddr();
    FamilyOf(*this);  // refuses an invalid family before any system call

    std::vector<std::uint8_t> buffer(ReceiveBufferSize);
    TRouteSocket nl;
    // Subscribed before resolution starts, so that no answer is missed.
    TRouteSocket events(RTMGRP_NEIGH);
    if (!nl.Valid())
        return false;

    TNeighbour entry = FindNeighbour(nl, *this, buffer);
    if (!Resolved(*this, entry) && events.Valid() && timeoutMs > 0) {
        const bool started = Resolving(*this, entry) || StartResolution(nl, *this, entry, buffer);
        if (started && !AwaitResolution(events, *this, timeoutMs, entry, buffer))
            entry = FindNeighbour(nl, *this, buffer);
    }
    if (!Resolved(*this, entry))
        return false;

    THWBytes bytes{};
    std::memcpy(bytes.data(), entry.Link, std::min(entry.LinkLength, bytes.size()));
    hwAddr = THWAddr(bytes);
    return true;
}

}  // namespace lagforge
