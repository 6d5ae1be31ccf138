#pragma once
// The machine's established TCP connections, IPv4 and IPv6, with the
// process owning each: read from the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) of the calling thread's network namespace, the owner
// found from the socket's inode among the processes' descriptors in /proc.
//
// A refresh runs twice a second on the window's thread, so /proc is read
// only for inodes not seen before; an inode keeps its owner for as long as
// the connection lasts.

#include "common/Fd.h"
#include "common/IPUtil.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lagforge {

// TCP states as the connection table numbers them.
enum : std::uint32_t {
    tsClosed = 1,
    tsListen,
    tsSynSent,
    tsSynReceived,
    tsEstablished,
    tsFinWait1,
    tsFinWait2,
    tsCloseWait,
    tsClosing,
    tsLastAck,
    tsTimeWait,
    tsDeleteTcb
};

inline constexpr char IPv6TerminateText[] = "IPv6 connections cannot be terminated";

struct TNetStatEntry {
    std::uint32_t PID = 0;      // 0: no process found to own the socket
    std::uint8_t Protocol = 0;  // 0 TCP, 1 UDP; the list holds TCP only
    TIPAddr RemoteAddress;
    TIPAddr LocalAddress;
    std::uint32_t State = 0;       // tsClosed .. tsDeleteTcb
    std::uint16_t RemotePort = 0;  // network byte order
    std::uint16_t LocalPort = 0;   // network byte order
    // The owner's executable and its file name; empty when it cannot be read.
    std::string ExecutablePath;
    std::string ProcessName;
    // The kernel's identity of the socket: a termination ends this
    // connection and never a later one between the same addresses.
    std::uint64_t Inode = 0;
    std::uint32_t Cookie[2] = {};
    std::uint32_t Interface = 0;

    // Both addresses are IPv6.
    bool IsIPv6() const noexcept;

    // The view's texts: "System" without an owner, the executable's file
    // name, or "PID n" when the process could not be read.
    std::string ProcessText() const;
    std::string ProtocolText() const;  // "TCP", "UDP"
    std::string LocalText() const;     // address " : " port
    std::string RemoteText() const;
    std::string StateText() const;  // "ESTABLISHED" ...; empty for an unknown number

    // Ends the connection as the kernel's socket destroy request does: the
    // peer gets a reset. Throws EOSError with the system's text when the
    // kernel cannot (no such request, no privilege, connection gone).
    void Terminate() const;
};

class TNetStat {
public:
    // procRoot: where the processes are listed ("/proc"; a test may point
    // elsewhere).
    explicit TNetStat(std::filesystem::path procRoot = "/proc");

    // Replaces the list with the established connections whose addresses
    // are not loopback ones (127.0.0.1, ::1, ::ffff:127.0.0.1), sorted by
    // owner, local address, local port, remote address and remote port.
    // Throws EOSError when the kernel's tables cannot be read; the list is
    // empty then.
    void Refresh();

    const std::vector<TNetStatEntry>& Entries() const noexcept { return FEntries; }
    std::size_t Count() const noexcept { return FEntries.size(); }
    const TNetStatEntry& operator[](std::size_t i) const { return FEntries.at(i); }

    // Scans of /proc for unseen inodes so far (the cache's misses).
    std::size_t ProcScans() const noexcept { return FProcScans; }

private:
    struct TOwner {
        std::uint32_t Pid = 0;
        std::string Path;
        std::string Name;
    };

    void Dump(int family);
    // Finds the owners of `inodes` among every process's descriptors.
    void ScanProcesses(const std::vector<std::uint64_t>& inodes, std::unordered_map<std::uint64_t, TOwner>& found);
    // Looks for wanted inodes among one process's descriptors (pid: its
    // folder's name in /proc); true when it owns one.
    static bool ScanProcess(int procFd, const char* pid, std::unordered_set<std::uint64_t>& wanted,
                            std::unordered_map<std::uint64_t, TOwner>& found);

    std::filesystem::path FProcRoot;
    TFd FNetlink;
    std::vector<TNetStatEntry> FEntries;
    std::unordered_map<std::uint64_t, TOwner> FOwners;  // by socket inode; Pid 0 for none found
    std::size_t FProcScans = 0;
};

}  // namespace lagforge
