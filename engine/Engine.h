#pragma once
// The emulation engine: the settings, counters, queues and locks of the
// running session, and the per-packet pipeline. One instance serves the
// program's whole run; sessions begin and end on it.
//
// Locks, all recursive. ShaperLock is always taken first and serialises the
// whole emulation of a packet, from the shaper decision to the hand-over to a
// sender. SettingsLock and LatencyQueueLock nest inside it in either order;
// the main thread takes SettingsLock alone or ShaperLock alone, never one
// inside the other. LocalAddressLock is taken last. Sender and capture-writer
// queue locks are private and innermost.

#include "engine/BufferQueue.h"
#include "engine/Counters.h"
#include "engine/PortBlocking.h"
#include "engine/Random.h"
#include "engine/Settings.h"
#include "engine/WinPkf.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace lagforge {

class IClock;
class TAsyncSenders;
class TMainThread;
class TProcess;

inline constexpr std::uint32_t DefaultMaxQueueSize = 10000;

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
    // Creates the process object that captures one adapter.
    void StartNormalProcess(TAdapterHandle adapter);
    // Creates the process object that bridges A and B and emulates the link
    // on `selected` (A's or B's handle).
    void StartBridgeProcess(TAdapterHandle adapterA, TAdapterHandle adapterB, const std::uint8_t* macA,
                            const std::uint8_t* macB, TAdapterHandle selected);
    // Frees, in this order, the process object, the shaper threads, the
    // capture files and the queues. Queued packets are discarded; packets
    // already handed to a sender are still sent. Safe to call at any point
    // of a half-started session.
    void EndSession();
    bool HasProcess() const noexcept { return FProcess != nullptr; }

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
    // Hands the packet to a sender by its route, unchanged otherwise.
    void SendPacket(TPacketRef packet, std::uint8_t route) noexcept;
    // Counts, captures and sends an emulated packet (each copy of a duplicate).
    void SendProcessed(TPacketRef packet, std::uint8_t route);
    // Chooses the packet's delay; queues it for the latency thread or passes it on.
    void DelayPacket(TPacketRef packet, std::uint8_t route);
    // Loss, corruption, duplication and reordering.
    void ApplyEffects(TPacketRef packet, std::uint8_t route, std::uint16_t delay);

    // --- state ---

    std::recursive_mutex ShaperLock;
    std::recursive_mutex SettingsLock;
    std::recursive_mutex LatencyQueueLock;
    std::recursive_mutex LocalAddressLock;

    TEmulationSettings Settings;  // SettingsLock
    TPortBlocking PortBlocking;   // SettingsLock
    TEngineCounters Counters;     // ShaperLock
    TRandom Random;               // ShaperLock

    std::atomic<std::uint32_t> TotalBytesIn{0};
    std::atomic<std::uint32_t> TotalBytesOut{0};
    // Option "Maximum queue size" (10..10000). Sizes the queues when a
    // session begins; the shaper's drop threshold reads it per packet.
    std::atomic<std::uint32_t> MaxQueueSize{DefaultMaxQueueSize};

    IPacketDriver& Driver;
    const TDriverHandle DriverHandle;
    TMainThread& MainThread;
    const IClock& Clock;

private:
    void SendBacklog(TBufferQueue& queue);

    TAsyncSenders& FSenders;
    std::unique_ptr<TProcess> FProcess;
};

}  // namespace lagforge
