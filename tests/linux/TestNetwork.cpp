/*
 * Builds the real networks the Linux tests run on. Namespaces, veth pairs and addresses are made
 * by running ip and ping through RunCommand. Sockets are created inside a namespace by switching
 * the calling thread into it with setns, which TNamespaceEntry undoes on scope exit. UniqueName
 * keeps names distinct across processes and within the 15-character interface limit. The remaining
 * helpers drive traffic on top of that: raw tagged frames through TRawSocket, TCP and UDP through
 * the socket functions, and spawned programs whose standard output is read through a pipe in
 * TChildProcess.
 */
#include "tests/linux/TestNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace lagforge::test {

// Adds 2>&1 unless the command already redirects its errors, then reads until the command closes
// its output. Status is the exit code; it stays -1 when popen fails or the command did not exit
// normally.
TCommandResult RunCommand(const std::string& command)
{
    TCommandResult result;
    // A command that sends its errors elsewhere keeps them out of the output.
    const bool ownErrors = command.find("2>") != std::string::npos;
    std::FILE* pipe = ::popen((ownErrors ? command : command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.Output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string MustRun(const std::string& command)
{
    TCommandResult result = RunCommand(command);
    // Any nonzero status throws, including -1, with the command and its combined output in the
    // message.
    if (result.Status != 0)
        throw std::runtime_error("command failed (" + std::to_string(result.Status) + "): " + command + "\n" +
                                 result.Output);
    return result.Output;
}

namespace {

// Fixed width, so that process and counter never run into each other.
std::string Base36(unsigned value, int width)
{
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    // Emits the lowest `width` base-36 digits, most significant first, and drops higher ones. For
    // example, Base36(1297, 2): 1297 % 36 = 1 gives '1', 1297 / 36 = 36, 36 % 36 = 0 gives '0', so
    // the result is "01".
    for (int i = 0; i < width; ++i) {
        text.insert(text.begin(), digits[value % 36]);
        value /= 36;
    }
    return text;
}

}  // namespace

std::string UniqueName(const std::string& role)
{
    static std::atomic<unsigned> counter{0};
    // "lf" plus 4 pid digits plus 2 counter digits makes 8 characters, leaving 7 for the role;
    // "probe" makes 13. The counter wraps in 36^2 = 1296 names per process. It is atomic so
    // threads never draw the same value.
    std::string name = "lf" + Base36(static_cast<unsigned>(::getpid()), 4) + Base36(counter.fetch_add(1), 2) + role;
    // Throws instead of truncating, since a cut name could clash with another.
    if (name.size() > 15)
        throw std::logic_error("name too long: " + name);
    return name;
}

std::string MissingPrivileges()
{
    if (::geteuid() != 0)
        return "the Linux backend tests need root (they create network namespaces and take adapters over)";
    // The static runs once per process: it creates and deletes a throwaway namespace, and an empty
    // string means creation worked.
    static const std::string probe = [] {
        const std::string name = UniqueName("probe");
        TCommandResult result = RunCommand("ip netns add " + name);
        RunCommand("ip netns del " + name);
        return result.Status == 0 ? std::string() : "network namespaces cannot be created: " + result.Output;
    }();
    return probe;
}

TNamespace::TNamespace(const std::string& role) : FName(UniqueName(role))
{
    MustRun("ip netns add " + FName);
    // Loopback is brought up so local addresses inside the namespace answer.
    MustRun("ip -n " + FName + " link set lo up");
}

TNamespace::~TNamespace()
{
    // RunCommand rather than MustRun, so a failed delete never throws from a destructor.
    RunCommand("ip netns del " + FName);
}

TNamespaceEntry::TNamespaceEntry(const TNamespace& ns)
{
    // Saves the thread's current namespace first, so the destructor can return to it.
    FPrevious = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // ip netns add places a named namespace's file under /run/netns; setns switches only the
    // calling thread into it.
    const int target = ::open(("/run/netns/" + ns.Name()).c_str(), O_RDONLY | O_CLOEXEC);
    if (FPrevious < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        // errno is saved before close, which may overwrite it.
        const int code = errno;
        if (target >= 0)
            ::close(target);
        throw std::runtime_error("cannot enter namespace " + ns.Name() + ": " + std::strerror(code));
    }
    ::close(target);
}

// Returns the thread to the saved namespace; a failure here is ignored.
TNamespaceEntry::~TNamespaceEntry()
{
    if (FPrevious >= 0) {
        ::setns(FPrevious, CLONE_NEWNET);
        ::close(FPrevious);
    }
}

namespace {

std::string MacOf(const TNamespace& ns, const std::string& name)
{
    // Errors are sent to /dev/null, which also keeps RunCommand from merging them. The 11 skipped
    // characters are "link/ether ", and 17 is the length of a colon-separated MAC. The result is
    // empty when no such field appears.
    const std::string output = MustRun("ip -n " + ns.Name() + " -o link show " + name + " 2>/dev/null");
    const auto at = output.find("link/ether ");
    return at == std::string::npos ? std::string() : output.substr(at + 11, 17);
}

}  // namespace

TEnd AddressEnd(const TNamespace& ns, const std::string& name, int subnet, int host)
{
    TEnd end{&ns, name, "198.18." + std::to_string(subnet) + "." + std::to_string(host),
             "2001:db8:" + std::to_string(subnet) + "::" + std::to_string(host), MacOf(ns, name)};
    MustRun("ip -n " + ns.Name() + " addr add " + end.Ipv4 + "/24 dev " + name);
    // nodad makes the IPv6 address usable at once instead of after duplicate detection.
    MustRun("ip -n " + ns.Name() + " addr add " + end.Ipv6 + "/64 dev " + name + " nodad");
    return end;
}

TVethPair MakeVethPair(const TNamespace& first, const TNamespace& second, int subnet, int mtu)
{
    const std::string a = UniqueName("a");
    const std::string b = UniqueName("b");
    // One ip command creates both ends, each directly in its own namespace and with the same MTU.
    MustRun("ip link add " + a + " netns " + first.Name() + " mtu " + std::to_string(mtu) + " type veth peer " + b +
            " netns " + second.Name() + " mtu " + std::to_string(mtu));
    MustRun("ip -n " + first.Name() + " link set " + a + " up");
    MustRun("ip -n " + second.Name() + " link set " + b + " up");
    // The kernel reports the carrier a moment after "up" (later still on a
    // busy machine): tests start from a settled link, so that nothing they
    // compare or send meets the change.
    const auto operational = [](const TNamespace& ns, const std::string& name) {
        return MustRun("ip -n " + ns.Name() + " -o link show " + name).find(" state UP ") != std::string::npos;
    };
    // Waits up to 10 s for both ends to report state UP.
    if (!WaitUntil([&] { return operational(first, a) && operational(second, b); }, std::chrono::seconds(10)))
        throw std::runtime_error("the veth pair " + a + "/" + b + " did not come up");
    TVethPair pair;
    if (subnet >= 0) {
        pair.First = AddressEnd(first, a, subnet, 1);
        pair.Second = AddressEnd(second, b, subnet, 2);
    } else {
        pair.First = {&first, a, {}, {}, MacOf(first, a)};
        pair.Second = {&second, b, {}, {}, MacOf(second, b)};
    }
    return pair;
}

int LinkIndex(const TNamespace& ns, const std::string& name)
{
    // if_nametoindex resolves names in the calling thread's namespace, hence the entry. Zero means
    // no such link.
    TNamespaceEntry inside(ns);
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0)
        throw std::runtime_error("no link " + name + " in " + ns.Name());
    return static_cast<int>(index);
}

int TcxProgramCount(int ifindex, bool egress)
{
    bpf_attr attr;
    std::memset(&attr, 0, sizeof attr);
    // For this query target_fd holds the interface index, not a file descriptor; the kernel writes
    // the count into prog_cnt. The result is -1 when the syscall fails.
    attr.query.target_fd = static_cast<std::uint32_t>(ifindex);
    attr.query.attach_type = egress ? 47 : 46;
    if (::syscall(__NR_bpf, BPF_PROG_QUERY, &attr, sizeof attr) != 0)
        return -1;
    return static_cast<int>(attr.query.prog_cnt);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before any sleep and before the deadline test, so it runs at least
    // once even with a zero timeout.
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

double PingAverageMs(const TNamespace& ns, const std::string& address, int count, double interval)
{
    char options[64];
    // -q prints only the summary, -n skips name lookups, and -W 2 waits up to 2 s per reply. For
    // example, count 5 and interval 0.2 give "-q -n -c 5 -i 0.200 -W 2 ".
    std::snprintf(options, sizeof options, "-q -n -c %d -i %.3f -W 2 ", count, interval);
    const TCommandResult result = ns.Exec(std::string("ping ") + options + address);
    // "3 packets transmitted, 3 received, ..." and "rtt min/avg/max/mdev = 0.045/0.052/...".
    const std::string& out = result.Output;
    const auto receivedAt = out.find(" received");
    const auto rttAt = out.find("min/avg/max/mdev = ");
    if (receivedAt == std::string::npos || rttAt == std::string::npos)
        return -1;
    // The ", " just before " received" starts the received count. Any count other than `count`
    // returns -1. The 19 skipped characters are "min/avg/max/mdev = ", after which min and avg are
    // read.
    const auto countAt = out.rfind(", ", receivedAt);
    int received = 0;
    double minimum = 0, average = 0;
    if (countAt == std::string::npos || std::sscanf(out.c_str() + countAt + 2, "%d", &received) != 1 ||
        received != count || std::sscanf(out.c_str() + rttAt + 19, "%lf/%lf", &minimum, &average) != 2)
        return -1;
    return average;
}

TChildProcess::TChildProcess(const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    // The pipe is close-on-exec. The dup2 below gives the child a copy on standard output without
    // that flag, so the child keeps only that one end.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path without a PATH search and passes the current
    // environment.
    const int result = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    FOut = pipeFds[0];
    if (result != 0)
        throw std::runtime_error("cannot start " + arguments.at(0) + ": " + std::strerror(result));
    FPid = pid;
}

TChildProcess::~TChildProcess()
{
    if (FPid > 0)
        Kill(SIGKILL);
    if (FOut >= 0)
        ::close(FOut);
}

// Searches all output kept from earlier reads for `line` followed by a newline. A poll timeout
// loops back to the deadline check, and end-of-file gets one last search.
bool TChildProcess::WaitForLine(const std::string& line, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (FOutput.find(line + "\n") != std::string::npos)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{FOut, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(FOut, buffer, sizeof buffer);
        if (n <= 0)
            return FOutput.find(line + "\n") != std::string::npos;
        FOutput.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads until end-of-file, then reaps with a blocking waitpid. On timeout it returns -1 and leaves
// the child running for Kill or the destructor.
int TChildProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -1;
        pollfd fd{FOut, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(FOut, buffer, sizeof buffer);
        if (n <= 0)
            break;
        FOutput.append(buffer, static_cast<std::size_t>(n));
    }
    int status = -1;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
}

// Returns -1 when the child was already reaped. FPid is reset, so the destructor does not signal a
// reaped pid.
int TChildProcess::Kill(int signal)
{
    int status = -1;
    if (FPid > 0) {
        ::kill(FPid, signal);
        ::waitpid(FPid, &status, 0);
        FPid = -1;
    }
    return status;
}

TRawSocket::TRawSocket(const TNamespace& ns, const std::string& link)
{
    // The index is looked up first; LinkIndex enters and leaves the namespace on its own.
    const int index = LinkIndex(ns, link);
    TNamespaceEntry inside(ns);
    // Made inside the namespace, so the socket stays there after the entry ends.
    FFd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    const int one = 1;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = index;
    // PACKET_AUXDATA makes the kernel deliver each frame's VLAN data as a control message,
    // PACKET_IGNORE_OUTGOING drops frames this host sends, and bind limits the socket to the one
    // link.
    if (FFd < 0 || ::setsockopt(FFd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0 ||
        ::setsockopt(FFd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0 ||
        ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot open a packet socket on " + link + ": " + std::strerror(errno));
}

TRawSocket::~TRawSocket()
{
    if (FFd >= 0)
        ::close(FFd);
}

bool TRawSocket::Send(const TBytes& frame)
{
    // True only when the whole frame went out in one send.
    return ::send(FFd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
}

TBytes TRawSocket::Receive(const std::function<bool(const TBytes&)>& wanted, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{FFd, POLLIN, 0};
        // Returns empty once the deadline passes or poll reports nothing; frames that `wanted`
        // rejects are consumed and skipped.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1)
            return {};
        TBytes frame(65536 + 64);
        iovec data{frame.data(), frame.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(FFd, &message, MSG_DONTWAIT);
        // Anything shorter than an Ethernet header (two 6-byte MACs and a 2-byte type, 14 bytes),
        // or a failed read, is skipped.
        if (n < 14)
            continue;
        frame.resize(static_cast<std::size_t>(n));
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA)
                continue;
            tpacket_auxdata aux;
            std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
            if (!(aux.tp_status & TP_STATUS_VLAN_VALID))
                continue;
            // The kernel's TPID is used when it reports one; otherwise 0x8100 (ETH_P_8021Q) is
            // assumed.
            const std::uint16_t tpid = (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : ETH_P_8021Q;
            const std::uint8_t tag[4] = {static_cast<std::uint8_t>(tpid >> 8), static_cast<std::uint8_t>(tpid),
                                         static_cast<std::uint8_t>(aux.tp_vlan_tci >> 8),
                                         static_cast<std::uint8_t>(aux.tp_vlan_tci)};
            // The tag goes back after the two MACs at offset 12. For example, TPID 0x8100 with TCI
            // 0x0064 inserts the bytes 81 00 00 64.
            frame.insert(frame.begin() + 12, tag, tag + 4);
        }
        if (wanted(frame))
            return frame;
    }
}

TBytes TaggedFrame(const std::string& destinationMac, const std::string& sourceMac, std::uint16_t tpid,
                   std::uint16_t tci, const std::string& payload, std::size_t length, std::uint8_t fill)
{
    TBytes frame;
    for (const std::string* mac : {&destinationMac, &sourceMac}) {
        unsigned b[6];
        // Each octet is read with %x and cast to a byte. Header bytes come first: 6 + 6 + 2 * 3 =
        // 18 before the payload.
        if (std::sscanf(mac->c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
            throw std::runtime_error("not a MAC address: " + *mac);
        for (const unsigned byte : b)
            frame.push_back(static_cast<std::uint8_t>(byte));
    }
    for (const std::uint16_t field : {tpid, tci, std::uint16_t{0x88B5}}) {
        frame.push_back(static_cast<std::uint8_t>(field >> 8));
        frame.push_back(static_cast<std::uint8_t>(field));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    // For example, length 64 with a 10-byte payload gives 28 bytes padded to 64. With the default
    // length 0, nothing is padded.
    if (frame.size() < length)
        frame.resize(length, fill);
    return frame;
}

bool Contains(const TBytes& frame, const std::string& text)
{
    return std::search(frame.begin(), frame.end(), text.begin(), text.end()) != frame.end();
}

namespace {

sockaddr_in Ipv4(const std::string& address, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Port and address end up in network byte order.
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    return a;
}

int BoundSocket(const TNamespace& ns, int type, const std::string& address, std::uint16_t port)
{
    // The namespace is only needed while the socket is created; the socket keeps it after the
    // entry ends.
    TNamespaceEntry inside(ns);
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = Ipv4(address, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
    return fd;
}

void SetTimeouts(int fd, int ms)
{
    // Splits milliseconds: 2500 becomes 2 s and 500000 µs. The timeouts apply to blocking recv and
    // send.
    const timeval t{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

}  // namespace

int ListenTcp(const TNamespace& ns, const std::string& address, std::uint16_t port)
{
    const int fd = BoundSocket(ns, SOCK_STREAM, address, port);
    if (::listen(fd, 8) != 0)
        throw std::runtime_error(std::string("listen failed: ") + std::strerror(errno));
    return fd;
}

int BindUdp(const TNamespace& ns, const std::string& address, std::uint16_t port)
{
    return BoundSocket(ns, SOCK_DGRAM, address, port);
}

int ConnectTcp(const std::string& address, std::uint16_t port, int timeoutMs)
{
    // The connect is non-blocking, so poll can bound it by timeoutMs, and SO_ERROR then gives the
    // outcome.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in a = Ipv4(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&p, 1, timeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

std::uint64_t TransferTcp(const TNamespace& serverNs, const std::string& address, std::uint16_t port,
                          std::uint64_t bytes)
{
    return TransferTcpTimed(serverNs, address, port, bytes, 0).Received;
}

TTimedTransfer TransferTcpTimed(const TNamespace& serverNs, const std::string& address, std::uint16_t port,
                                std::uint64_t bytes, std::uint64_t warmUp)
{
    // The listener exists before the thread and the client, so the connect cannot arrive before
    // the listen.
    const int listener = ListenTcp(serverNs, address, port);
    TTimedTransfer result;
    std::thread server([&] {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return;
        const int connection = ::accept(listener, nullptr, nullptr);
        SetTimeouts(connection, 10000);
        char buffer[65536];
        ssize_t n;
        std::chrono::steady_clock::time_point warm, last;
        bool warmed = false;
        while ((n = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
            result.Received += static_cast<std::uint64_t>(n);
            last = std::chrono::steady_clock::now();
            // The moment is marked at the first recv that brings the total to warmUp. For example,
            // warmUp 1000 with recvs of 600, 600 and 600 marks the second one (1200 received), so
            // TimedBytes = 1800 - 1200 = 600. With warmUp 0 the first recv is the mark. With no
            // bytes at all, everything stays zero.
            if (!warmed && result.Received >= warmUp) {
                warmed = true;
                warm = last;
                result.TimedBytes = result.Received;
            }
        }
        if (warmed) {
            result.TimedBytes = result.Received - result.TimedBytes;
            result.Seconds = std::chrono::duration<double>(last - warm).count();
        }
        ::close(connection);
    });
    const int client = ConnectTcp(address, port, 5000);
    if (client >= 0) {
        SetTimeouts(client, 10000);
        std::vector<char> chunk(65536, 'x');
        std::uint64_t sent = 0;
        while (sent < bytes) {
            const ssize_t n = ::send(client, chunk.data(), std::min<std::uint64_t>(chunk.size(), bytes - sent), 0);
            if (n <= 0)
                break;
            sent += static_cast<std::uint64_t>(n);
        }
        ::shutdown(client, SHUT_WR);
        char drain[16];
        while (::recv(client, drain, sizeof drain, 0) > 0) {
        }
        ::close(client);
    }
    // result is written only by the server thread and is read only after this join.
    server.join();
    ::close(listener);
    return result;
}

void SendUdp(const TNamespace& ns, const std::string& from, const std::string& to, std::uint16_t port,
             const std::string& payload)
{
    // Port 0 lets the kernel pick the source port; the outcome of sendto is not checked.
    const int fd = BindUdp(ns, from, 0);
    const sockaddr_in a = Ipv4(to, port);
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::close(fd);
}

std::string ReceiveUdp(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return {};
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A datagram longer than 2048 bytes is cut. An empty string means a time-out, a failed read or
    // an empty datagram.
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace lagforge::test
