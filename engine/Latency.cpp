#include "engine/Latency.h"

#include "common/Clock.h"
#include "engine/Engine.h"

#include <cmath>
#include <cstring>

namespace lagforge {

namespace {

// Bytes of a queued packet after its item: the buffer header and the frame.
std::size_t UsedFrame(const TPacketBuffer& packet) noexcept
{
    return packet.Length < MaxEtherFrame ? packet.Length : MaxEtherFrame;
}

}  // namespace

bool TLatencyQueue::Append(const TPacketBuffer& packet, TAdapterHandle adapter, std::uint8_t route,
                           std::uint64_t queuedAtNs, std::uint32_t delay) noexcept
{
    const std::size_t copied = PacketHeaderSize + UsedFrame(packet);
    std::uint8_t* record = FRecords.Append(sizeof(TLatencySimulationQueueItem) + copied);
    if (!record)
        return false;
    const TLatencySimulationQueueItem item{adapter, 0, static_cast<std::uint32_t>(queuedAtNs / 1'000'000u), delay, route,
                                           queuedAtNs};
    std::memcpy(record, &item, sizeof item);
    std::memcpy(record + sizeof item, &packet, copied);
    return true;
}

const TLatencySimulationQueueItem* TLatencyQueue::Peek() const noexcept
{
    // Records are 8-byte aligned and begin with the item.
    return reinterpret_cast<const TLatencySimulationQueueItem*>(static_cast<void*>(FRecords.Front()));
}

void TLatencyQueue::Take(TPacketBuffer& out) noexcept
{
    std::size_t size = 0;
    const std::uint8_t* record = FRecords.Front(&size);
    std::memcpy(&out, record + sizeof(TLatencySimulationQueueItem), size - sizeof(TLatencySimulationQueueItem));
    FRecords.Pop();
}

void TEmulationEngine::DelayPacket(TPacketRef packet, std::uint8_t route)
{
    bool enabled;
    std::int32_t share, from, to;
    std::uint8_t kind;
    double correlation;
    {
        std::lock_guard settings(SettingsLock);
        enabled = Settings.LatencyEnabled;
        share = Settings.LatencyShare;
        kind = Settings.LatencyKind;
        from = Settings.DelayFrom;
        to = Settings.DelayTo;
        correlation = Settings.LatencyCorrelation;
    }
    if (!enabled) {
        ApplyEffects(packet, route, 0);
        return;
    }

    const TPacketBuffer& buffer = *packet.Buffer;
    const bool outgoing = IsOutgoing(buffer);
    std::int32_t delay = 0;
    // RandomRange(1, 100) is 1..99, so a share of 100 selects every packet.
    const bool selected = Random.RandomRange(1, 100) <= share;
    if (selected) {
        if (kind == LatencyFixed) {
            delay = from;
        } else if (correlation == 0 || Counters.PreviousDelay == 0) {
            delay = Random.RandomRange(from, to);
        } else {
            const std::int32_t drawn = Random.RandomRange(from, to);
            delay = static_cast<std::int32_t>(
                std::nearbyint(correlation * Counters.PreviousDelay + (1 - correlation) * drawn));
        }
        Counters.PreviousDelay = delay;
    }

    const std::uint32_t held = static_cast<std::uint32_t>(delay > 0 ? delay : 0);
    bool queued = false;
    bool passOn = false;
    {
        std::lock_guard latency(LatencyQueueLock);
        if (LatencyQueue) {
            const bool empty = LatencyQueue->Empty();
            if (held == 0 && empty) {
                // Nothing older waits, and this one is due now: it goes on
                // without a round through the latency thread.
                queued = passOn = true;
            } else {
                queued = LatencyQueue->Append(buffer, packet.Adapter, route, Clock.NowNs(), held);
                if (queued && empty)
                    ArmLatencyTimer(*LatencyQueue->Peek());
            }
        }
    }
    if (!queued) {
        // The queue's memory is exhausted: the packet is lost on this link.
        ++(outgoing ? Counters.DroppedOut : Counters.DroppedIn);
        return;
    }
    // With latency on, a packet pays its tokens once, here, whatever the
    // impairments do to it later.
    double& tokens = outgoing ? Counters.TokensOut : Counters.TokensIn;
    if (tokens >= buffer.Length)
        tokens -= buffer.Length;
    if (selected)
        ++(outgoing ? Counters.DelayedOut : Counters.DelayedIn);
    if (passOn)
        ApplyEffects(packet, route, 0);
}

void TEmulationEngine::ArmLatencyTimer(const TLatencySimulationQueueItem& head) noexcept
{
    const std::uint64_t now = Clock.NowNs();
    const std::uint64_t lead = LatencyWakeLeadNs.load(std::memory_order_relaxed);
    const std::uint64_t due = head.DueNs();
    const std::uint64_t target = due > lead ? due - lead : 0;
    LatencyTimerTarget.store(target, std::memory_order_relaxed);
    // Relative to a moment just before the call: it fires at the target or
    // a little after, never before.
    LatencyTimer.SetOnceNs(target > now ? target - now : 0);
}

bool TEmulationEngine::ReleaseDueLatencyPackets(std::size_t maxPackets, std::uint64_t* dueNs)
{
    if (dueNs)
        *dueNs = 0;
    // ShaperLock for the whole pass: nothing can queue meanwhile, since
    // DelayPacket runs inside it too. LatencyQueueLock is held only to take
    // a packet out, so it never encloses SettingsLock: the one nesting of
    // the two is SettingsLock, then LatencyQueueLock (ProcessPacket into
    // DelayPacket).
    std::lock_guard shaper(ShaperLock);
    TPacketBuffer packet;
    // Strictly first in, first out: a due packet waits behind an older one
    // that is not due yet, so latency never reorders.
    for (std::size_t released = 0;; ++released) {
        if (released == maxPackets)
            return true;
        TAdapterHandle adapter;
        std::uint8_t route;
        std::uint16_t delay;
        {
            std::lock_guard latency(LatencyQueueLock);
            const TLatencySimulationQueueItem* item = LatencyQueue ? LatencyQueue->Peek() : nullptr;
            if (!item)
                return false;
            if (Clock.NowNs() < item->DueNs()) {
                ArmLatencyTimer(*item);
                if (dueNs)
                    *dueNs = item->DueNs();
                return false;
            }
            adapter = item->Adapter;
            route = item->Route;
            delay = static_cast<std::uint16_t>(item->Delay);
            LatencyQueue->Take(packet);
        }
        ApplyEffects({adapter, &packet}, route, delay);
    }
}

}  // namespace lagforge
