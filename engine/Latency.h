#pragma once
// The latency queue: packets waiting for their delay to run out, both
// directions in one first-in first-out order. Guarded by LatencyQueueLock.
//
// A queued packet costs its item, the packet buffer's header and the used
// part of its frame (about 100 bytes plus the frame), and the queue is
// bounded by memory: a long delay on a fast link cannot exhaust the machine.

#include "engine/RecordQueue.h"
#include "engine/WinPkf.h"

#include <cstddef>
#include <cstdint>

namespace lagforge {

// Default bound of the latency queue's memory.
inline constexpr std::size_t DefaultLatencyQueueBytes = std::size_t{256} << 20;

// The fixed part of one queued packet. In the queue it is followed by the
// packet buffer's header and the used part of its frame.
struct TLatencySimulationQueueItem {
    TAdapterHandle Adapter;
    std::int64_t Countdown;   // always 0: latency holds packets by time, not by count
    std::uint32_t QueuedAt;   // engine clock when queued, ms
    std::uint32_t Delay;      // ms
    std::uint8_t Route;
    std::uint64_t QueuedAtNs;  // engine clock when queued, ns: the due time is measured from here

    std::uint64_t DueNs() const noexcept { return QueuedAtNs + std::uint64_t{Delay} * 1'000'000u; }
};

class TLatencyQueue {
public:
    explicit TLatencyQueue(std::size_t maxBytes = DefaultLatencyQueueBytes) : FRecords(maxBytes) {}

    // Copies the packet in; false (and nothing queued) when the queue's
    // memory bound would be passed.
    bool Append(const TPacketBuffer& packet, TAdapterHandle adapter, std::uint8_t route, std::uint64_t queuedAtNs,
                std::uint32_t delay) noexcept;
    // The oldest item, or null when the queue is empty; valid until the next
    // change of the queue.
    const TLatencySimulationQueueItem* Peek() const noexcept;
    // Copies the oldest packet's buffer (header and used part of the frame)
    // into out and removes it. The queue must not be empty.
    void Take(TPacketBuffer& out) noexcept;
    void Clear() noexcept { FRecords.Clear(); }

    bool Empty() const noexcept { return FRecords.Empty(); }
    std::size_t Count() const noexcept { return FRecords.Count(); }
    std::size_t MemoryBytes() const noexcept { return FRecords.MemoryBytes(); }

private:
    TRecordQueue FRecords;
};

}  // namespace lagforge
