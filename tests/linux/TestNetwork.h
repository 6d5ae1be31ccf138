#pragma once
// Real networks for the Linux backend's tests: network namespaces and veth
// pairs of the test's own, uniquely named and removed when their holder
// goes (also when the test fails). Traffic stays inside them.

#include "tests/support/Frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lagforge::test {

struct TCommandResult {
    int Status = -1;     // exit status; -1 when the command did not run or was killed
    std::string Output;  // standard output and error together
};

// Runs a command through the shell.
TCommandResult RunCommand(const std::string& command);
// Runs it and throws std::runtime_error with its output when it fails.
std::string MustRun(const std::string& command);

// A name no other test of any process uses: "lf" + process + counter + role,
// at most 15 characters (an interface name's limit).
std::string UniqueName(const std::string& role);

// Why Linux backend tests cannot run here, or empty when they can: they need
// root and the means to make network namespaces.
std::string MissingPrivileges();

// A network namespace of our own, deleted (with every interface in it) when
// this goes.
class TNamespace {
public:
    explicit TNamespace(const std::string& role);
    ~TNamespace();
    TNamespace(const TNamespace&) = delete;
    TNamespace& operator=(const TNamespace&) = delete;

    const std::string& Name() const noexcept { return FName; }
    // The command prefixed to run inside the namespace.
    std::string In(const std::string& command) const { return "ip netns exec " + FName + " " + command; }
    TCommandResult Exec(const std::string& command) const { return RunCommand(In(command)); }
    std::string MustExec(const std::string& command) const { return MustRun(In(command)); }

private:
    std::string FName;
};

// The calling thread works inside the namespace until this goes. Threads it
// creates meanwhile, and sockets, devices and processes it makes, live in
// that namespace.
class TNamespaceEntry {
public:
    explicit TNamespaceEntry(const TNamespace& ns);
    ~TNamespaceEntry();
    TNamespaceEntry(const TNamespaceEntry&) = delete;
    TNamespaceEntry& operator=(const TNamespaceEntry&) = delete;

private:
    int FPrevious = -1;
};

// One end of a veth pair, with its addresses.
struct TEnd {
    const TNamespace* Ns = nullptr;
    std::string Name;
    std::string Ipv4;  // without prefix length
    std::string Ipv6;
    std::string Mac;
};

// A veth pair between two namespaces, both ends up, with IPv4 /24 and IPv6
// /64 addresses (no duplicate address detection) when `subnet` is given:
// the first end gets host 1, the second host 2 of 198.18.<subnet>.0/24 and
// 2001:db8:<subnet>::/64. The pair goes with its namespaces.
struct TVethPair {
    TEnd First;
    TEnd Second;
};
TVethPair MakeVethPair(const TNamespace& first, const TNamespace& second, int subnet, int mtu = 1500);
// Adds an address to an existing interface: host `host` of the subnet.
TEnd AddressEnd(const TNamespace& ns, const std::string& name, int subnet, int host);

// Interface index of a link inside a namespace.
int LinkIndex(const TNamespace& ns, const std::string& name);

// Programs attached to one tc hook of a device through tcx links, counted by
// the kernel (the calling thread must be in the device's namespace).
int TcxProgramCount(int ifindex, bool egress);

// Polls `condition` every few milliseconds until it holds or `timeout` ends.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Average round-trip time in milliseconds of `count` pings from ns to
// address, or a negative value when not every ping was answered.
double PingAverageMs(const TNamespace& ns, const std::string& address, int count, double interval = 0.2);

// A process of the test's own, started in the calling thread's network
// namespace; killed and reaped when this goes.
class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& arguments);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Reads the child's standard output until a line equal to `line`.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout);
    // Sends the signal and reaps the child; returns its wait status.
    int Kill(int signal);
    // Reads the child's standard output until it closes (the child ended),
    // then reaps it; its wait status, or -1 when it did not end in time.
    int WaitForExit(std::chrono::milliseconds timeout);
    const std::string& Output() const noexcept { return FOutput; }
    int Pid() const noexcept { return FPid; }

private:
    int FPid = -1;
    int FOut = -1;
    std::string FOutput;
};

// A packet socket bound to one link of a namespace, for frames as they are
// on the wire; it receives only what arrives on the link, not what it
// sends. The kernel keeps a received frame's 802.1Q or 802.1ad tag beside
// the frame; Receive puts it back where it was.
class TRawSocket {
public:
    TRawSocket(const TNamespace& ns, const std::string& link);
    ~TRawSocket();
    TRawSocket(const TRawSocket&) = delete;
    TRawSocket& operator=(const TRawSocket&) = delete;

    // False when the kernel refused the frame.
    bool Send(const TBytes& frame);
    // The next frame received for which `wanted` holds, or empty on time-out.
    TBytes Receive(const std::function<bool(const TBytes&)>& wanted, int timeoutMs);

private:
    int FFd = -1;
};

// An Ethernet frame with one VLAN tag: destination, source, the tag's TPID
// and TCI, then the EtherType 0x88B5 (local experimental) and `payload`,
// padded with `fill` to `length` bytes when it is shorter.
TBytes TaggedFrame(const std::string& destinationMac, const std::string& sourceMac, std::uint16_t tpid,
                   std::uint16_t tci, const std::string& payload, std::size_t length = 0, std::uint8_t fill = 0);
bool Contains(const TBytes& frame, const std::string& text);

// Sockets (IPv4). A socket belongs to the namespace it was made in, so
// `ns` may be another one than the calling thread's.
int ListenTcp(const TNamespace& ns, const std::string& address, std::uint16_t port);
int BindUdp(const TNamespace& ns, const std::string& address, std::uint16_t port);
// Connects from the calling thread's namespace; the socket or -1 when no
// connection is made within the time-out.
int ConnectTcp(const std::string& address, std::uint16_t port, int timeoutMs);
// Sends `bytes` over TCP from the calling thread's namespace to a listener
// made here in `serverNs`; returns what the listener received.
std::uint64_t TransferTcp(const TNamespace& serverNs, const std::string& address, std::uint16_t port,
                          std::uint64_t bytes);
// The same, also timing the listener once it has received `warmUp` bytes:
// the bytes that came after that moment, and the seconds they took.
struct TTimedTransfer {
    std::uint64_t Received = 0;
    std::uint64_t TimedBytes = 0;
    double Seconds = 0;
};
TTimedTransfer TransferTcpTimed(const TNamespace& serverNs, const std::string& address, std::uint16_t port,
                                std::uint64_t bytes, std::uint64_t warmUp);
// Sends one datagram from a socket made in `ns`.
void SendUdp(const TNamespace& ns, const std::string& from, const std::string& to, std::uint16_t port,
             const std::string& payload);
// Waits for one datagram; its payload, or empty on time-out.
std::string ReceiveUdp(int fd, int timeoutMs);

}  // namespace lagforge::test
