/*
 * Lists established TCP connections over IPv4 and IPv6, leaving out loopback ones, through the
 * kernel's socket-diagnostics netlink interface, and ties each to the process holding its socket
 * by matching socket inodes against the links in /proc/<pid>/fd. Refresh dumps both families. It
 * then takes owners from a cache keyed by inode, scans /proc only for inodes not seen before, and
 * sorts the list. The netlink socket is kept between refreshes and dropped after any failure.
 * Terminate asks the kernel to destroy one listed connection, named by its addresses, ports,
 * interface and cookie.
 */
#include "platform/linux/NetStat.h"

#include "common/Errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_set>

namespace lagforge {

namespace {

// Linux's TCP state numbers (netinet/tcp.h) in the table's numbering.
std::uint32_t TableState(std::uint8_t linuxState)
{
    // Any state outside these cases maps to 0, which StateText shows as empty text, since its
    // table starts at 1.
    switch (linuxState) {
    case TCP_ESTABLISHED:
        return tsEstablished;
    case TCP_SYN_SENT:
        return tsSynSent;
    case TCP_SYN_RECV:
        return tsSynReceived;
    case TCP_FIN_WAIT1:
        return tsFinWait1;
    case TCP_FIN_WAIT2:
        return tsFinWait2;
    case TCP_TIME_WAIT:
        return tsTimeWait;
    case TCP_CLOSE:
        return tsClosed;
    case TCP_CLOSE_WAIT:
        return tsCloseWait;
    case TCP_LAST_ACK:
        return tsLastAck;
    case TCP_LISTEN:
        return tsListen;
    case TCP_CLOSING:
        return tsClosing;
    default:
        return 0;
    }
}

// For IPv4 only the first word holds the address; for IPv6 all 16 bytes are copied as the kernel
// gave them, in network order.
TIPAddr DiagAddress(int family, const __be32 words[4])
{
    if (family == AF_INET)
        return TIPAddr::Create(words[0]);
    TIn6_addr v6{};
    std::memcpy(v6.Bytes, words, sizeof v6.Bytes);
    return TIPAddr::Create(v6);
}

bool IsLoopback(const TIPAddr& a)
{
    static const TIPAddr v4 = TIPAddr::FromOctets(127, 0, 0, 1);
    if (a.Ver == atIPv4)
        return a == v4;
    static const std::uint8_t v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return std::memcmp(a.V6Addr.Bytes, v6, 16) == 0 || std::memcmp(a.V6Addr.Bytes, mapped, 16) == 0;
}

std::string AddressText(const TIPAddr& address, std::uint16_t port)
{
    // The port is held in network order, so ntohs turns it into the decimal number shown after " :
    // ".
    return IPAddrToStr(address) + " : " + std::to_string(ntohs(port));
}

// The message's payload (the NLMSG_DATA macro casts the old way).
template <class T> const T* Payload(const nlmsghdr* h)
{
    // NLMSG_HDRLEN is the header size rounded up to netlink alignment, so the payload starts after
    // any padding.
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(h) + NLMSG_HDRLEN);
}

// A request of the socket diagnostics: a dump of one family's established
// TCP sockets, or the destroy request of one socket.
struct TDiagRequest {
    nlmsghdr Header;
    inet_diag_req_v2 Body;
};

void Send(int fd, const TDiagRequest& request)
{
    // A zeroed address with only the family set means port id 0, which is the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        RaiseLastOSError();
}

TFd OpenDiag()
{
    TFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.Valid())
        RaiseLastOSError();
    return fd;
}

// The owner's executable: its path and file name, both empty when the
// process cannot be read (gone, or another user's without the privilege).
void ReadExecutable(int procFd, const char* pid, std::string& path, std::string& name)
{
    char link[4096];
    const std::string exe = std::string(pid) + "/exe";
    const ssize_t n = ::readlinkat(procFd, exe.c_str(), link, sizeof link - 1);
    if (n <= 0)
        return;
    path.assign(link, static_cast<std::size_t>(n));
    constexpr std::string_view Deleted = " (deleted)";
    if (path.size() > Deleted.size() && path.compare(path.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
        path.resize(path.size() - Deleted.size());
    name = path.substr(path.rfind('/') + 1);
}

}  // namespace

bool TNetStatEntry::IsIPv6() const noexcept
{
    return LocalAddress.Ver == atIPv6 && RemoteAddress.Ver == atIPv6;
}

std::string TNetStatEntry::ProcessText() const
{
    if (!ProcessName.empty())
        return ProcessName;
    if (PID == 0)
        return "System";
    return "PID " + std::to_string(PID);
}

std::string TNetStatEntry::ProtocolText() const
{
    return Protocol == 0 ? "TCP" : Protocol == 1 ? "UDP" : "";
}

std::string TNetStatEntry::LocalText() const
{
    return AddressText(LocalAddress, LocalPort);
}

std::string TNetStatEntry::RemoteText() const
{
    return AddressText(RemoteAddress, RemotePort);
}

std::string TNetStatEntry::StateText() const
{
    static const char* const Names[] = {"CLOSED",      "LISTEN",     "SYN_SENT",   "SYN_RECEIVED",
                                        "ESTABLISHED", "FIN_WAIT_1", "FIN_WAIT_2", "CLOSE_WAIT",
                                        "CLOSING",     "LAST_ACK",   "TIME_WAIT",  "DELETE_TCB"};
    // State counts from 1 in the order of Names; for example State 5 gives "ESTABLISHED", and 0 or
    // anything above 12 gives empty text.
    return State >= 1 && State <= 12 ? Names[State - 1] : "";
}

void TNetStatEntry::Terminate() const
{
    // A fresh netlink socket is opened for each call instead of the list's own socket, so a const
    // entry can do this on its own.
    const TFd fd = OpenDiag();
    TDiagRequest request{};
    request.Header.nlmsg_len = sizeof request;
    request.Header.nlmsg_type = SOCK_DESTROY;
    request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.Body.sdiag_family = LocalAddress.Ver == atIPv6 ? AF_INET6 : AF_INET;
    request.Body.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so the destroy request matches the socket whatever state it has
    // reached since the dump.
    request.Body.idiag_states = ~0u;
    // Ports, addresses and interface are passed back exactly as Dump stored them from the kernel's
    // reply, still in network order.
    request.Body.id.idiag_sport = LocalPort;
    request.Body.id.idiag_dport = RemotePort;
    request.Body.id.idiag_if = Interface;
    // The cookie from the dump ties the request to the very socket that was listed.
    request.Body.id.idiag_cookie[0] = Cookie[0];
    request.Body.id.idiag_cookie[1] = Cookie[1];
    if (LocalAddress.Ver == atIPv6) {
        std::memcpy(request.Body.id.idiag_src, LocalAddress.V6Addr.Bytes, 16);
        std::memcpy(request.Body.id.idiag_dst, RemoteAddress.V6Addr.Bytes, 16);
    } else {
        request.Body.id.idiag_src[0] = LocalAddress.V4Addr;
        request.Body.id.idiag_dst[0] = RemoteAddress.V4Addr;
    }
    Send(fd.Get(), request);
    alignas(nlmsghdr) char buffer[1024];
    // Only one reply is read: with NLM_F_ACK the kernel answers with an NLMSG_ERROR whose error is
    // 0 on success or a negated errno.
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n < 0)
        RaiseLastOSError();
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    // A reply that is too short or of another type is taken as success; only a nonzero error
    // raises.
    if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) && header->nlmsg_type == NLMSG_ERROR) {
        const int error = -Payload<nlmsgerr>(header)->error;
        if (error != 0)
            RaiseLastOSError(error);
    }
}

TNetStat::TNetStat(std::filesystem::path procRoot) : FProcRoot(std::move(procRoot)) {}

void TNetStat::Refresh()
{
    // The list is emptied first, so a failed refresh never leaves the previous list in place.
    FEntries.clear();
    try {
        if (!FNetlink.Valid())
            FNetlink = OpenDiag();
        Dump(AF_INET);
        Dump(AF_INET6);
    } catch (...) {
        // On failure the partial list is dropped and the socket closed, so the next Refresh opens
        // a new one; the exception is rethrown to the caller.
        FEntries.clear();
        FNetlink.Reset();
        throw;
    }

    // Owners: the cache for inodes seen before, one /proc scan for the rest.
    std::unordered_map<std::uint64_t, TOwner> owners;
    owners.reserve(FEntries.size());
    std::vector<std::uint64_t> unseen;
    for (const TNetStatEntry& e : FEntries) {
        // Several entries can share an inode; only its first sighting takes the cached owner or
        // queues a scan.
        if (owners.count(e.Inode) != 0)
            continue;
        // Moving out of the cache is harmless because FOwners is replaced by the new map below.
        if (const auto known = FOwners.find(e.Inode); known != FOwners.end())
            owners.emplace(e.Inode, std::move(known->second));
        else
            unseen.push_back(e.Inode);
    }
    if (!unseen.empty()) {
        ++FProcScans;
        ScanProcesses(unseen, owners);
    }
    for (TNetStatEntry& e : FEntries) {
        // Every inode is present here: cached ones were moved in, and ScanProcesses gives each
        // unseen one at least an empty owner.
        const TOwner& owner = owners[e.Inode];
        e.PID = owner.Pid;
        e.ExecutablePath = owner.Path;
        e.ProcessName = owner.Name;
    }
    // Inodes of ended connections drop out, so the cache stays as large as
    // the list.
    FOwners = std::move(owners);

    std::sort(FEntries.begin(), FEntries.end(), [](const TNetStatEntry& a, const TNetStatEntry& b) {
        if (a.PID != b.PID)
            return a.PID < b.PID;
        if (const int c = a.LocalAddress.CompareTo(b.LocalAddress); c != 0)
            return c < 0;
        if (a.LocalPort != b.LocalPort)
            return a.LocalPort < b.LocalPort;
        if (const int c = a.RemoteAddress.CompareTo(b.RemoteAddress); c != 0)
            return c < 0;
        return a.RemotePort < b.RemotePort;
    });
}

void TNetStat::Dump(int family)
{
    TDiagRequest request{};
    request.Header.nlmsg_len = sizeof request;
    request.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.Body.sdiag_family = static_cast<std::uint8_t>(family);
    request.Body.sdiag_protocol = IPPROTO_TCP;
    // Only established sockets are asked for; the state is checked again per message below.
    request.Body.idiag_states = 1u << TCP_ESTABLISHED;
    Send(FNetlink.Get(), request);

    // The 64 KiB buffer is thread_local and static, so it stays off the stack and is reused by
    // each dump on the same thread.
    alignas(nlmsghdr) static thread_local char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(FNetlink.Get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        // Walks the messages packed in one datagram; a length that is too small or runs past the
        // data stops the walk of that datagram.
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= static_cast<std::size_t>(n);) {
            const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
            if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > static_cast<std::size_t>(n))
                break;
            at += NLMSG_ALIGN(h->nlmsg_len);
            if (h->nlmsg_type == NLMSG_DONE)
                return;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const int error = -Payload<nlmsgerr>(h)->error;
                // An error message ends the dump with an exception; an error code of 0 there is
                // raised as EIO.
                RaiseLastOSError(error != 0 ? error : EIO);
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* msg = Payload<inet_diag_msg>(h);
            if (msg->idiag_state != TCP_ESTABLISHED)
                continue;
            TNetStatEntry e;
            e.LocalAddress = DiagAddress(msg->idiag_family, msg->id.idiag_src);
            e.RemoteAddress = DiagAddress(msg->idiag_family, msg->id.idiag_dst);
            if (IsLoopback(e.LocalAddress) || IsLoopback(e.RemoteAddress))
                continue;
            e.State = TableState(msg->idiag_state);
            e.LocalPort = msg->id.idiag_sport;
            e.RemotePort = msg->id.idiag_dport;
            e.Inode = msg->idiag_inode;
            e.Cookie[0] = msg->id.idiag_cookie[0];
            e.Cookie[1] = msg->id.idiag_cookie[1];
            e.Interface = msg->id.idiag_if;
            FEntries.push_back(std::move(e));
        }
        // A zero-length read also ends the dump, so the loop cannot spin on an empty socket.
        if (n == 0)
            return;
    }
}

bool TNetStat::ScanProcess(int procFd, const char* pid, std::unordered_set<std::uint64_t>& wanted,
                           std::unordered_map<std::uint64_t, TOwner>& found)
{
    std::uint32_t number = 0;
    const char* end = pid + std::strlen(pid);
    // Only whole positive decimal names are processes, so entries such as "self" or other
    // non-numeric names are skipped.
    if (std::from_chars(pid, end, number).ptr != end || number == 0)
        return false;
    const std::string fdPath = std::string(pid) + "/fd";
    const int fdDirFd = ::openat(procFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success fdopendir takes over the descriptor and closedir releases it; on failure it is
    // closed here.
    DIR* fds = fdDirFd >= 0 ? ::fdopendir(fdDirFd) : nullptr;
    if (fds == nullptr) {
        if (fdDirFd >= 0)
            ::close(fdDirFd);
        return false;
    }
    bool owns = false;
    TOwner owner;
    owner.Pid = number;
    while (const dirent* f = ::readdir(fds)) {
        if (f->d_name[0] == '.')
            continue;
        char link[64];
        // The 64-byte buffer holds "socket:[" and any inode number; other link targets that are
        // cut short still fail the prefix test.
        const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link - 1);
        // "socket:[12345]"
        constexpr std::string_view Prefix = "socket:[";
        if (n <= static_cast<ssize_t>(Prefix.size()) || std::memcmp(link, Prefix.data(), Prefix.size()) != 0)
            continue;
        std::uint64_t inode = 0;
        // The digits lie between the prefix and the closing bracket, dropped by n - 1. Erasing
        // from wanted claims each inode once and shrinks the set, so the callers can stop early.
        if (std::from_chars(link + Prefix.size(), link + n - 1, inode).ec != std::errc{} || wanted.erase(inode) == 0)
            continue;
        // The executable is read once per process, and only when it holds a wanted socket.
        if (!owns) {
            ReadExecutable(procFd, pid, owner.Path, owner.Name);
            owns = true;
        }
        found[inode] = owner;
    }
    ::closedir(fds);
    return owns;
}

void TNetStat::ScanProcesses(const std::vector<std::uint64_t>& inodes, std::unordered_map<std::uint64_t, TOwner>& found)
{
    std::unordered_set<std::uint64_t> wanted(inodes.begin(), inodes.end());
    // Whatever the scan does not find has no owner we can see: remembered
    // as such, so it is not looked for again.
    for (const std::uint64_t inode : inodes)
        found[inode] = {};
    const TFd procFd(::open(FProcRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd.Valid())
        return;
    // A new connection is most often a known owner's: those processes are
    // read first, and the scan ends as soon as every socket is found.
    std::vector<std::uint32_t> known;
    // Only owners moved in from the cache carry a PID here, since the entries just prefilled have
    // Pid 0.
    for (const auto& [inode, owner] : found)
        if (owner.Pid != 0)
            known.push_back(owner.Pid);
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    for (const std::uint32_t pid : known) {
        if (wanted.empty())
            return;
        ScanProcess(procFd.Get(), std::to_string(pid).c_str(), wanted, found);
    }
    // The descriptor is duplicated because closedir closes what it reads from, while procFd closes
    // its own when it goes out of scope.
    DIR* proc = ::fdopendir(::dup(procFd.Get()));
    if (proc == nullptr)
        return;
    while (!wanted.empty()) {
        const dirent* p = ::readdir(proc);
        if (p == nullptr)
            break;
        // A known process met again in the full scan finds nothing new, because its inodes are
        // already gone from wanted.
        ScanProcess(procFd.Get(), p->d_name, wanted, found);
    }
    ::closedir(proc);
}

}  // namespace lagforge
