#pragma once
// The packet-filter driver on Linux, without a kernel module.
//
// Taking an adapter over ("tunnel mode") attaches two traffic-control
// programs to it (Bpf.h) that redirect every frame from the wire and every
// frame the stack sends to one of two private TAP devices, the capture
// devices. Frames come out at most MTU + 14 bytes long with valid checksums,
// because a TAP without offloads makes the kernel segment and checksum them
// first. ReadPackets reads them in batches (recvmmsg) from a packet socket on
// each capture device; frames too long for a packet buffer stay in the TAP's
// own queue instead (a socket filter on each side splits them by length). Frames are given back through two packet
// sockets bound to the adapter whose marks the programs recognise: one
// towards the wire, one that the egress program turns round into the
// adapter's own ingress, so the stack receives the frame as if from the wire.
//
// The packet event is set by the kernel itself: it is linked to an epoll set
// of the adapter's capture sources (TEvent::LinkSource), which is readable
// while frames wait, so the capture thread's wait ends without any thread
// of ours in between. A link monitor in the same set notices an adapter that
// disappears; the capture thread then learns why from GetAdapterError.
//
// Frames longer than a packet buffer (adapters with an MTU above 1500, or
// VLAN-tagged full-size frames) are passed on unimpaired in their direction,
// across the bridge in bridge mode (SetBridgePartner), and counted
// (OversizedFrames), never cut.
//
// The driver works in the network namespace of the thread that opened it;
// the calls that create devices and sockets must come from threads of that
// namespace (threads inherit it from their creator).

#include "common/Fd.h"
#include "engine/Adapters.h"
#include "engine/WinPkf.h"
#include "platform/linux/Bpf.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lagforge {

class TRtnetlink;

// Name prefix of the capture devices; they never appear in the adapter list.
inline constexpr char CaptureDevicePrefix[] = "lfcap";

class TLinuxDriver final : public IPacketDriver, public IAdapterNames {
public:
    struct TOptions {
        // Netlink filters even where the kernel has tcx links (tests of the
        // fallback for kernels before 6.6).
        bool ForceNetlinkAttach = false;
        // Where OpenFilterDriver writes the cause of a failure; null: nowhere.
        std::FILE* Diagnostics = stderr;
        // Called by a take-over once the programs are attached, before it
        // completes (tests: the adapter vanishes at the worst moment).
        std::function<void()> AfterAttach;
        // Called by a give-back to the stack between its look at the
        // take-over and its send (tests: the adapter is given back then).
        std::function<void()> BeforeStackSend;
    };

    TLinuxDriver();
    explicit TLinuxDriver(const TOptions& options);
    // Gives back every adapter still taken over. Must outlive every thread
    // that calls the driver.
    ~TLinuxDriver() override;

    // Why the last OpenFilterDriver failed; empty after a success.
    std::string OpenError() const;
    // Frames passed on unimpaired because they did not fit a packet buffer.
    std::uint64_t OversizedFrames() const noexcept { return FOversized.load(std::memory_order_relaxed); }
    // Netlink filters that OpenFilterDriver found left over by a crashed run and removed.
    int RemovedStaleFilters() const noexcept { return FRemovedStale; }
    // Whether the adapter is taken over right now.
    bool TakenOver(TAdapterHandle adapter) const noexcept;
    // How programs are attached (known after the first take-over).
    TAttachMode AttachMode() const noexcept { return FAttachMode.load(); }

    // --- IPacketDriver ---

    TDriverHandle OpenFilterDriver(const char* instanceName) override;
    int IsDriverLoaded(TDriverHandle driver) override;
    void CloseFilterDriver(TDriverHandle driver) override;
    int GetTcpipBoundAdaptersInfo(TDriverHandle driver, TAdapterList* list) override;
    int IsNdiswanIp(const char* adapterName) override;
    int IsNdiswanIpv6(const char* adapterName) override;
    int IsNdiswanBh(const char* adapterName) override;
    int ConvertWindows2000AdapterName(const char* adapterName, char* userName, std::uint32_t size) override;
    int SetPacketEvent(TDriverHandle driver, TAdapterHandle adapter, TEvent* event) override;
    int SetAdapterMode(TDriverHandle driver, const TAdapterModeRequest* mode) override;
    int ReadPackets(TDriverHandle driver, TPacketBatch* batch) override;
    int FlushAdapterPacketQueue(TDriverHandle driver, TAdapterHandle adapter) override;
    int SendPacketsToAdapter(TDriverHandle driver, const TPacketBatch* batch) override;
    int SendPacketsToMstcp(TDriverHandle driver, const TPacketBatch* batch) override;
    int GetHwPacketFilter(TDriverHandle driver, TAdapterHandle adapter, std::uint32_t* filter) override;
    int SetHwPacketFilter(TDriverHandle driver, TAdapterHandle adapter, std::uint32_t filter) override;
    int GetAdapterError(TDriverHandle driver, TAdapterHandle adapter, char* text, std::uint32_t size) override;
    // Any interface of the namespace but loopback and the capture devices.
    int GetAdapterByName(TDriverHandle driver, const char* name, TAdapterHandle* adapter, std::uint8_t* mac) override;
    int SetBridgePartner(TDriverHandle driver, TAdapterHandle adapter, TAdapterHandle partner) override;
    // Frames dropped by the capture devices' packet sockets (their receive
    // buffers were full).
    int GetCaptureDrops(TDriverHandle driver, TAdapterHandle adapter, std::uint64_t* incoming,
                        std::uint64_t* outgoing) override;

    // --- IAdapterNames: the interface alias ---

    bool ConnectionName(const char* internalName, std::string& name) override;

    static constexpr TDriverHandle Handle = 0x4C46;

private:
    struct TAdapter;
    struct TCapture;

    bool Usable(TDriverHandle driver) const noexcept;
    // Lock-free: the senders look adapters up per batch.
    TAdapter* Find(TAdapterHandle adapter) const noexcept;
    // Creates the adapter's record on first use; nullptr for a handle that
    // is no adapter, or when no record can be made.
    TAdapter* FindOrCreate(TAdapterHandle adapter);
    // The adapter's record while its interface exists; nullptr otherwise,
    // with the reason recorded on the record where there is one.
    TAdapter* PresentAdapter(TAdapterHandle adapter);
    bool LinkExists(int index);

    bool TakeOver(TAdapter& adapter);
    void GiveBack(TAdapter& adapter) noexcept;
    // Moves the capture sockets' drop counts (which the kernel resets on
    // each reading) into the record. Under the adapter's lock.
    static void CollectDrops(TAdapter& adapter) noexcept;
    // Looks at every capture source at once: tells which packet sockets
    // have frames, passes on long frames, and looks at the adapter if its
    // link changed. Under the adapter's lock.
    void Poll(TAdapter& adapter, bool (&readable)[2]) noexcept;
    int Send(const TPacketBatch* batch, bool toStack) noexcept;
    void PassOversized(TAdapter& adapter, bool incoming, const std::uint8_t* frame, std::size_t length) noexcept;
    // Passes on what waits in a capture device's own queue (frames longer
    // than a packet buffer). Under the adapter's lock.
    void PassLongFrames(TAdapter& adapter, unsigned side) noexcept;
    void Fail(const std::string& cause);

    TOptions FOptions;
    mutable std::mutex FLock;  // open state, adapter records, netlink
    std::atomic<bool> FOpen{false};
    std::string FOpenError;
    std::unique_ptr<TRtnetlink> FNetlink;
    TMarks FMarks;
    std::uint64_t FNamespace = 0;  // inode of the network namespace the driver was opened in
    std::atomic<TAttachMode> FAttachMode{TAttachMode::Tcx};
    int FRemovedStale = 0;

    static constexpr int MaxAdapterRecords = 64;
    std::vector<std::unique_ptr<TAdapter>> FAdapters;  // FLock; never shrinks before destruction
    std::map<int, std::string> FListedNames;           // FLock; names of the last adapter list, by index
    std::array<std::atomic<TAdapter*>, MaxAdapterRecords> FTable{};
    std::atomic<int> FTableCount{0};
    std::atomic<std::uint64_t> FOversized{0};
};

}  // namespace lagforge
