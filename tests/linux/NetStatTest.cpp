// The established connections as the kernel reports them, in namespaces of
// the test's own: which are listed, with which owner, and ending one.

#include "platform/linux/NetStat.h"

#include "common/Errors.h"
#include "tests/linux/TestNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace lagforge::test {
namespace {

// A socket of the test's own, closed when this goes.
struct TSocket {
    // The owned descriptor; -1 means none, and the destructor closes only values of zero or more.
    int Fd = -1;
    explicit TSocket(int fd = -1) : Fd(fd) {}
    ~TSocket()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    // Copying is deleted so that two objects never close the same descriptor.
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
};

sockaddr_storage Address(const std::string& text, std::uint16_t port, socklen_t& size)
{
    sockaddr_storage storage{};
    if (text.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, text.c_str(), &a->sin6_addr);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, text.c_str(), &a->sin_addr);
        size = sizeof *a;
    }
    return storage;
}

// Listens in the calling thread's namespace (IPv4 or IPv6 by the text).
int Listen(const std::string& address, std::uint16_t port)
{
    socklen_t size = 0;
    const sockaddr_storage a = Address(address, port, size);
    // The socket's family follows the parsed address, so this one helper serves both IPv4 and IPv6
    // listeners.
    const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), size) != 0 || ::listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen on " + address + ": " + std::strerror(errno));
    return fd;
}

// A blocking connect made in the calling thread's namespace; a refusal or unreachable address
// throws with the errno text.
int Connect(const std::string& address, std::uint16_t port)
{
    socklen_t size = 0;
    const sockaddr_storage a = Address(address, port, size);
    const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), size) != 0)
        throw std::runtime_error("cannot connect to " + address + ": " + std::strerror(errno));
    return fd;
}

int Accept(int listener)
{
    pollfd p{listener, POLLIN, 0};
    // Waits at most 5000 ms for a pending connection, so a connect that never arrives fails the
    // test instead of blocking in accept.
    if (::poll(&p, 1, 5000) != 1)
        throw std::runtime_error("no connection came");
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// The socket's local port, as decimal text.
std::string LocalPort(int fd)
{
    // Reads the port the kernel gave the socket, using the IPv6 or IPv4 layout by family and
    // converting from network byte order. For example, an ephemeral port 43512 becomes "43512".
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    const std::uint16_t port = local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                                           : reinterpret_cast<const sockaddr_in*>(&local)->sin_port;
    return std::to_string(ntohs(port));
}

std::string OwnExecutableName()
{
    // The name the listing is expected to show as owner of this process's own sockets.
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

class NetStatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = MissingPrivileges();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        // The thread enters "Here" after the pair is made, so later sockets live there unless a
        // scope enters "There". The first end's addresses are the ones bound in "Here".
        Here = std::make_unique<TNamespace>("n");
        There = std::make_unique<TNamespace>("m");
        Link = MakeVethPair(*Here, *There, 9);
        Inside = std::make_unique<TNamespaceEntry>(*Here);
    }

    void TearDown() override
    {
        // Leaves the namespace before the namespaces are destroyed, the reverse of SetUp's order.
        Inside.reset();
        There.reset();
        Here.reset();
    }

    // A listener in the other namespace.
    int ListenThere(const std::string& address, std::uint16_t port)
    {
        // The entry lasts only for this call, so only the listening socket is made in the other
        // namespace. Its accepted ends stay there too, out of the listing.
        TNamespaceEntry there(*There);
        return Listen(address, port);
    }

    // Returns the first entry whose local and remote texts match exactly, or null when none does.
    const TNetStatEntry* Find(const TNetStat& stat, const std::string& local, const std::string& remote)
    {
        for (const TNetStatEntry& e : stat.Entries())
            if (e.LocalText() == local && e.RemoteText() == remote)
                return &e;
        return nullptr;
    }

    std::unique_ptr<TNamespace> Here;
    std::unique_ptr<TNamespace> There;
    TVethPair Link;
    std::unique_ptr<TNamespaceEntry> Inside;
};

TEST_F(NetStatTest, ListsEstablishedConnectionsWithTheirOwnersButNoLoopbackOrListeningOnes)
{
    TSocket listener4(ListenThere(Link.Second.Ipv4, 7001));
    TSocket listener6(ListenThere(Link.Second.Ipv6, 7002));
    TSocket client4(Connect(Link.Second.Ipv4, 7001));
    TSocket peer4(Accept(listener4.Fd));
    TSocket client6(Connect(Link.Second.Ipv6, 7002));
    TSocket peer6(Accept(listener6.Fd));
    // Another process's connection: its name comes from its executable.
    TChildProcess bash(
        {"/bin/bash", "-c", "exec 3<>/dev/tcp/" + Link.Second.Ipv4 + "/7001 && echo connected && read -t 60 <&3"});
    ASSERT_TRUE(bash.WaitForLine("connected", std::chrono::seconds(5)));
    TSocket peerBash(Accept(listener4.Fd));
    // A connection to another local address of the machine: both ends count.
    TSocket ownListener(Listen(Link.First.Ipv4, 7003));
    TSocket ownClient(Connect(Link.First.Ipv4, 7003));
    TSocket ownServer(Accept(ownListener.Fd));
    // Loopback in each form is left out.
    TSocket loListener4(Listen("127.0.0.1", 7004));
    TSocket loClient4(Connect("127.0.0.1", 7004));
    TSocket loServer4(Accept(loListener4.Fd));
    TSocket loListener6(Listen("::", 7005));
    TSocket loClient6(Connect("::1", 7005));
    TSocket loServer6(Accept(loListener6.Fd));
    TSocket loClientMapped(Connect("::ffff:127.0.0.1", 7005));
    TSocket loServerMapped(Accept(loListener6.Fd));

    TNetStat stat;
    stat.Refresh();
    std::string listed;
    for (const TNetStatEntry& e : stat.Entries())
        listed += e.ProcessText() + " " + e.LocalText() + " -> " + e.RemoteText() + "\n";
    // Five rows are expected: client4, client6, bash's connection, and both ends of the
    // own-address connection. The accepted ends are in the other namespace, and listeners and all
    // three loopback forms are left out.
    ASSERT_EQ(stat.Count(), 5u) << listed;

    const std::string self = OwnExecutableName();
    // Entries are matched as "address : port", taking the client's port from its socket because
    // the kernel chose it.
    const TNetStatEntry* v4 = Find(stat, Link.First.Ipv4 + " : " + LocalPort(client4.Fd), Link.Second.Ipv4 + " : 7001");
    ASSERT_NE(v4, nullptr) << listed;
    EXPECT_EQ(v4->ProcessText(), self);
    EXPECT_EQ(v4->PID, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(v4->ProtocolText(), "TCP");
    EXPECT_EQ(v4->StateText(), "ESTABLISHED");
    EXPECT_FALSE(v4->IsIPv6());

    const TNetStatEntry* v6 = Find(stat, Link.First.Ipv6 + " : " + LocalPort(client6.Fd), Link.Second.Ipv6 + " : 7002");
    ASSERT_NE(v6, nullptr) << listed;
    EXPECT_EQ(v6->ProcessText(), self);
    EXPECT_TRUE(v6->IsIPv6());

    int bashRows = 0;
    for (const TNetStatEntry& e : stat.Entries())
        bashRows += e.ProcessText() == "bash" && e.RemoteText() == Link.Second.Ipv4 + " : 7001";
    EXPECT_EQ(bashRows, 1) << listed;
    int own = 0;
    for (const TNetStatEntry& e : stat.Entries())
        own += e.LocalText().starts_with(Link.First.Ipv4) && e.RemoteText().starts_with(Link.First.Ipv4);
    EXPECT_EQ(own, 2) << listed;

    // Owner, then local address (IPv4 before IPv6) and port, then remote.
    EXPECT_TRUE(std::is_sorted(stat.Entries().begin(), stat.Entries().end(),
                               [](const TNetStatEntry& a, const TNetStatEntry& b) {
                                   // Order is checked by PID, then local address via CompareTo,
                                   // then local port.
                                   if (a.PID != b.PID)
                                       return a.PID < b.PID;
                                   if (const int c = a.LocalAddress.CompareTo(b.LocalAddress); c != 0)
                                       return c < 0;
                                   return a.LocalPort < b.LocalPort;
                               }));

    // Owners are looked up once per new socket: a refresh that meets only
    // known connections reads nothing from /proc.
    const std::size_t scans = stat.ProcScans();
    stat.Refresh();
    stat.Refresh();
    EXPECT_EQ(stat.ProcScans(), scans);
    EXPECT_EQ(stat.Count(), 5u);
}

TEST_F(NetStatTest, TerminateResetsTheConnectionAndReportsTheSystemsError)
{
    TSocket listener(ListenThere(Link.Second.Ipv4, 7011));
    TSocket client(Connect(Link.Second.Ipv4, 7011));
    TSocket peer(Accept(listener.Fd));
    TNetStat stat;
    stat.Refresh();
    ASSERT_EQ(stat.Count(), 1u);
    // A copy, so the entry stays usable after later refreshes change the listing.
    const TNetStatEntry entry = stat[0];
    entry.Terminate();

    char byte = 0;
    pollfd p{peer.Fd, POLLIN, 0};
    // The reset must reach the accepted end in the other namespace within 5 s; its recv then fails
    // with ECONNRESET.
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the peer heard nothing";
    EXPECT_EQ(::recv(peer.Fd, &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET) << "the peer sees a reset";
    stat.Refresh();
    // With the one connection reset, nothing established remains in this namespace.
    EXPECT_EQ(stat.Count(), 0u);

    // A connection that is gone: the kernel's reason, in the system's words.
    try {
        // Terminating the same copy again must throw EOSError carrying ENOENT, with a message that
        // contains the system's text for that code; success is recorded as a failure.
        entry.Terminate();
        ADD_FAILURE() << "terminating an ended connection succeeded";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(ErrorText(ENOENT)), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace lagforge::test
