#pragma once
// The emulation engine: the settings, counters, queues and locks of the
// running session, and the per-packet pipeline. One instance serves the
// program's whole run; sessions begin and end on it.
//
// Locks, all recursive. ShaperLock is always taken first and serialises the
// whole emulation of a packet, from the shaper decision to the hand-over to a
// sender. SettingsLock and LatencyQueueLock nest inside it, and when both are
// held SettingsLock comes first (the latency release takes a packet out
// under LatencyQueueLock and impairs it after letting go). The main thread
// takes SettingsLock alone or ShaperLock alone, never one inside the other.
// LocalAddressLock is taken last. Sender and capture-writer queue locks are
// private and innermost.

#include "common/Event.h"
#include "common/IPUtil.h"
#include "engine/BufferQueue.h"
#include "engine/ChartNotify.h"
#include "engine/Counters.h"
#include "engine/Latency.h"
#include "engine/PortBlocking.h"
#include "engine/Random.h"
#include "engine/Settings.h"
#include "engine/WinPkf.h"
#include "filter/Filter.h"
#include "filter/Groups.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lagforge {

class IClock;
class TAsyncSenders;
class TDequeuer;
class THelper;
class TLibpcapWriter;
class TMainThread;
class TProcess;

inline constexpr std::uint32_t DefaultMaxQueueSize = 10000;
// Default bound of each capture file's queue of records waiting for the disk.
inline constexpr std::size_t DefaultCaptureQueueBytes = std::size_t{128} << 20;

class TEmulationEngine {
public:
    TEmulationEngine(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle,
                     TAsyncSenders& senders, const IClock& clock);
    ~TEmulationEngine();
    TEmulationEngine(const TEmulationEngine&) = delete;
    TEmulationEngine& operator=(const TEmulationEngine&) = delete;

    // --- session, engine side (main thread) ---

    // Zeroes the counters and creates the shaper and reordering queues with
    // MaxQueueSize slots each, and the empty latency queue.
    void BeginSession();
    // Opens the capture files of the session: "before" (packets entering the
    // emulation) and "after" (packets leaving it); an empty name opens none.
    // Mode is the write mode (0 "Overwrite", 1 "Append", 2 "Rename"), snapLen
    // the most bytes of a frame recorded. Throws with the user's message when
    // a file cannot be opened, or when both names are one file.
    void OpenCaptureFiles(const std::string& before, const std::string& after, int mode, std::uint32_t snapLen);
    // Creates the process object that captures one adapter.
    void StartNormalProcess(TAdapterHandle adapter);
    // Creates the process object that bridges A and B and emulates the link
    // on `selected` (A's or B's handle).
    void StartBridgeProcess(TAdapterHandle adapterA, TAdapterHandle adapterB, const std::uint8_t* macA,
                            const std::uint8_t* macB, TAdapterHandle selected);
    // Creates and starts TDequeuer, then THelper.
    void StartShaper();
    // Frees, in this order, the process object, TDequeuer, THelper, the
    // before and the after capture file, and the queues. Queued packets are
    // discarded; packets already handed to a sender are still sent. Safe to
    // call at any point of a half-started session.
    void EndSession();
    bool HasProcess() const noexcept { return FProcess != nullptr; }
    // True while a session's capture threads all run.
    bool Capturing() const noexcept;

    // The twelve counters (and packet totals) from one ShaperLock hold.
    TCounterSnapshot Snapshot();
    // Bytes sent on since the last call, per direction (atomic exchange with 0).
    std::uint32_t TakeTotalBytesIn() noexcept { return TotalBytesIn.exchange(0); }
    std::uint32_t TakeTotalBytesOut() noexcept { return TotalBytesOut.exchange(0); }

    // --- pipeline (capture, shaper and latency threads) ---

    // Entry from a capture thread: direction and filter selection, capture,
    // port blocking and shaper admission. Throws for a buffer the driver
    // should never deliver; the caller reports it and goes on.
    void ProcessPacket(TPacketRef packet, std::uint8_t route);
    // Replaces the machine's own address list (IPv4, then IPv6) with the
    // kernel's current one. The list is built first and swapped in under
    // LocalAddressLock, so packet threads never wait for the kernel.
    void RefreshLocalAddresses();

    // Hands the packet to a sender by its route, unchanged otherwise; false
    // when the sender's queue was full and dropped it.
    bool SendPacket(TPacketRef packet, std::uint8_t route) noexcept;
    // Sends an emulated packet (each copy of a duplicate) and counts it as
    // sent and captures it, or, when the sender's queue is full, as dropped.
    void SendProcessed(TPacketRef packet, std::uint8_t route);
    // Chooses the packet's delay; queues it for the latency thread or passes it on.
    void DelayPacket(TPacketRef packet, std::uint8_t route);
    // Loss, corruption, duplication and reordering.
    void ApplyEffects(TPacketRef packet, std::uint8_t route, std::uint16_t delay);

    // --- timed work; the threads call these on their ticks, tests directly ---

    // One tick of the token timer: adds a period's worth of tokens to each
    // limited direction, up to one second of traffic and at least one full
    // frame.
    void RefillTokens(std::uint32_t periodMs);
    // Releases shaper-queued packets, oldest first, while the tokens cover
    // them, at most maxPackets per direction; true when it stopped at that
    // limit with more to release. The threads release in batches, waking the
    // senders after each.
    bool DequeueShaperQueues(std::size_t maxPackets = SIZE_MAX);
    // Releases the latency-queued packets whose time has come, strictly in
    // queue order, at most maxPackets; true when it stopped at that limit.
    // A packet is due once its whole milliseconds of delay have passed since
    // it was queued, measured in nanoseconds. Stopping at a packet not yet
    // due arms LatencyTimer for it and sets *dueNs (when given) to its due
    // time on the engine clock (ns); 0 otherwise. An absolute time, so that
    // what the caller does before waiting (arming a timer can take tens of
    // microseconds on a virtual machine) does not add to the wait.
    bool ReleaseDueLatencyPackets(std::size_t maxPackets = SIZE_MAX, std::uint64_t* dueNs = nullptr);
    // THelper's once-a-second step of the bit-error-rate corruption state.
    void ResetCorruptionRate();

    // Posts an effect notification to the chart, at most ChartNotifyLimit of
    // one code per one-second window. Called with ShaperLock held.
    void ChartNotify(std::uint32_t code, std::uint32_t wParam, std::int32_t lParam = 0) noexcept;
    // The effect chart, or null. Takes ShaperLock; the sink must outlive its
    // registration.
    void SetChartSink(IEffectChartSink* sink);

    // --- state ---

    std::recursive_mutex ShaperLock;
    std::recursive_mutex SettingsLock;
    std::recursive_mutex LatencyQueueLock;
    std::recursive_mutex LocalAddressLock;

    TEmulationSettings Settings;  // SettingsLock
    TPortBlocking PortBlocking;   // SettingsLock
    TTrafficFilter Filter;        // SettingsLock
    TGroupList Groups;            // SettingsLock
    TIPAddrList LocalAddresses;   // LocalAddressLock
    TEngineCounters Counters;     // ShaperLock
    TRandom Random;               // ShaperLock
    // Where a session's generator starts: from this number when set (a
    // replayable run), else from the clock. SessionSeed is the number the
    // current or last session started from. Both main thread.
    std::optional<std::uint32_t> FixedSeed;
    std::uint32_t SessionSeed = 0;

    std::atomic<std::uint32_t> TotalBytesIn{0};
    std::atomic<std::uint32_t> TotalBytesOut{0};
    // Whether a session's threads ask for a real-time priority
    // (TSimulatorThread::RaiseToRealTime): the latency thread when it
    // starts, the capture threads while DelayingPackets holds. Measured on
    // two cores, a capture thread that preempts everything takes each frame
    // alone, which doubles its CPU per packet and costs a third of a UDP
    // flood's rate; that buys nothing without a delay to keep exact, and
    // with one it keeps a busy machine's lateness out of the delays. The
    // program turns it on; tests on a shared machine leave it off.
    std::atomic<bool> RealTimeThreads{false};
    // Settings.LatencyEnabled, for the capture threads to read once per
    // wake-up without SettingsLock.
    std::atomic<bool> DelayingPackets{false};
    // Option "Maximum queue size" (10..10000). Sizes the queues when a
    // session begins; the shaper's drop threshold reads it per packet.
    std::atomic<std::uint32_t> MaxQueueSize{DefaultMaxQueueSize};

    // Packets waiting for their delay (LatencyQueueLock); exists during a session.
    std::unique_ptr<TLatencyQueue> LatencyQueue;
    // Fires when the latency queue's oldest packet is due: armed (under
    // LatencyQueueLock) when a packet enters an empty queue and by each
    // release pass that stops at a packet not yet due. The latency thread
    // waits on it, so a packet leaves at its due time, not at the next tick.
    TWaitableTimer LatencyTimer;
    // How much earlier than a packet's due time LatencyTimer is set: the
    // latency thread's measured wake-up delay, which it makes up by waiting
    // out the rest awake. ns.
    std::atomic<std::uint64_t> LatencyWakeLeadNs{0};
    // The time LatencyTimer was last set for, on the engine clock (ns).
    std::atomic<std::uint64_t> LatencyTimerTarget{0};
    // Memory bounds of the latency queue and of each capture file's queue,
    // taken when a session begins.
    std::size_t LatencyQueueMaxBytes = DefaultLatencyQueueBytes;
    std::size_t CaptureQueueMaxBytes = DefaultCaptureQueueBytes;
    // The capture files; each exists only while a session that records it
    // runs. Created before and freed after every thread that writes to them.
    std::unique_ptr<TLibpcapWriter> BeforeWriter;
    std::unique_ptr<TLibpcapWriter> AfterWriter;
    // Period of the token timer in ms, set by THelper.
    std::atomic<std::uint32_t> TimerPeriod{0};

    IPacketDriver& Driver;
    const TDriverHandle DriverHandle;
    TMainThread& MainThread;
    const IClock& Clock;

private:
    void SendBacklog(TBufferQueue& queue);
    // Arms LatencyTimer for a queued packet. Under LatencyQueueLock.
    void ArmLatencyTimer(const TLatencySimulationQueueItem& head) noexcept;
    void ReleaseHeldPackets(bool outgoing);
    bool LossDecision(bool outgoing);
    bool CorruptionDecision(const TPacketBuffer& buffer, bool outgoing);
    bool DuplicationDecision(bool outgoing);
    bool ReorderingDecision(TPacketRef packet, std::uint8_t route, bool outgoing, int copies);

    TAsyncSenders& FSenders;
    std::unique_ptr<TProcess> FProcess;
    std::unique_ptr<TDequeuer> FDequeuer;
    std::unique_ptr<THelper> FHelper;

    // ChartNotify's window (ShaperLock): its start on the engine clock and
    // the notifications counted in it per code.
    IEffectChartSink* FChartSink = nullptr;
    std::uint32_t FChartWindowStart = 0;
    std::uint32_t FChartCounts[5] = {};
};

}  // namespace lagforge
