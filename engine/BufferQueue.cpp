/*
 * Keeps packets in a ring of slots allocated once. Append copies into the tail slot, Take and
 * Discard move the head, and both indices wrap to zero at capacity.
 */
#include "engine/BufferQueue.h"

namespace lagforge {

// A capacity of zero becomes one slot, so indexing and wrapping always have a slot to land on.
TBufferQueue::TBufferQueue(std::uint32_t capacity)
    : FItems(std::make_unique_for_overwrite<TQueuedPacket[]>(capacity == 0 ? 1 : capacity)),
      FCapacity(capacity == 0 ? 1 : capacity)
{
}

void TBufferQueue::Append(const TPacketBuffer& packet, TAdapterHandle adapter, std::uint8_t route,
                          std::int64_t countdown) noexcept
{
    TQueuedPacket& slot = FItems[FTail];
    CopyPacketBuffer(slot.Buffer, packet);
    slot.Adapter = adapter;
    slot.Route = route;
    slot.Countdown = countdown;
    FTail = FTail + 1 == FCapacity ? 0 : FTail + 1;
    ++FCount;
}

void TBufferQueue::Take(TQueuedPacket& out) noexcept
{
    const TQueuedPacket& slot = FItems[FHead];
    CopyPacketBuffer(out.Buffer, slot.Buffer);
    out.Adapter = slot.Adapter;
    out.Route = slot.Route;
    out.Countdown = slot.Countdown;
    Discard();
}

void TBufferQueue::Discard(std::uint32_t count) noexcept
{
    const std::uint32_t head = FHead + count;
    // One subtraction is enough to wrap while count is at most Count(). For example, capacity 10,
    // head 8 and count 4 give 12, so the head moves to 2.
    FHead = head < FCapacity ? head : head - FCapacity;
    FCount -= count;
}

void TBufferQueue::DecrementCountdowns() noexcept
{
    std::uint32_t i = FHead;
    for (std::uint32_t n = 0; n < FCount; ++n) {
        --FItems[i].Countdown;
        i = i + 1 == FCapacity ? 0 : i + 1;
    }
}

}  // namespace lagforge
