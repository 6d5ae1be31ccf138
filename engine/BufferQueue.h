#pragma once
// The fixed-capacity packet ring shared by the senders, the rate shaper and
// the reordering stage. Slots are allocated once, untouched until used (the
// kernel commits their pages lazily); a packet copies its header and the used
// part of its frame, never the whole 1566-byte buffer.

#include "engine/WinPkf.h"

#include <cstdint>
#include <memory>

namespace lagforge {

// Send route of a packet (carried through every queue).
inline constexpr std::uint8_t RouteByDirection = 0;  // outgoing to the wire, incoming to the stack
inline constexpr std::uint8_t RouteToStack = 1;      // device flags set to incoming first
inline constexpr std::uint8_t RouteToAdapter = 2;    // device flags set to outgoing first

struct TQueuedPacket {
    TPacketBuffer Buffer;
    TAdapterHandle Adapter;
    std::uint8_t Route;
    std::int64_t Countdown;  // packets still to be sent before a held packet is released
};

// Not thread-safe: every queue is guarded by its owner's lock. Append, Take
// and Peek check nothing; callers check Count() first.
class TBufferQueue {
public:
    explicit TBufferQueue(std::uint32_t capacity);

    std::uint32_t Capacity() const noexcept { return FCapacity; }
    std::uint32_t Count() const noexcept { return FCount; }
    bool Empty() const noexcept { return FCount == 0; }

    void Append(const TPacketBuffer& packet, TAdapterHandle adapter, std::uint8_t route,
                std::int64_t countdown = 0) noexcept;
    // Copies the oldest packet out and removes it.
    void Take(TQueuedPacket& out) noexcept;
    // The oldest packet, in place; valid until the next change of the queue.
    const TQueuedPacket& Peek() const noexcept { return FItems[FHead]; }
    // The packet with `index` older ones in front of it (index < Count()), in
    // place; it stays where it is until it is removed.
    TQueuedPacket& At(std::uint32_t index) noexcept
    {
        const std::uint32_t at = FHead + index;
        return FItems[at < FCapacity ? at : at - FCapacity];
    }
    // Removes the oldest packet (or the `count` oldest) without copying.
    void Discard(std::uint32_t count = 1) noexcept;
    // Lowers the countdown of every queued packet by one.
    void DecrementCountdowns() noexcept;
    void Clear() noexcept { FHead = FTail = FCount = 0; }

private:
    std::unique_ptr<TQueuedPacket[]> FItems;
    std::uint32_t FCapacity;
    std::uint32_t FHead = 0;
    std::uint32_t FTail = 0;
    std::uint32_t FCount = 0;
};

// The packet a pipeline stage works on: the adapter it belongs to and a
// buffer that is valid only for the duration of the call.
struct TPacketRef {
    TAdapterHandle Adapter = 0;
    TPacketBuffer* Buffer = nullptr;
};

inline bool IsOutgoing(const TPacketBuffer& packet) noexcept
{
    return packet.DeviceFlags == PACKET_FLAG_ON_SEND;
}

}  // namespace lagforge
