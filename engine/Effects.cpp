// The impairment stage: loss, corruption, duplication and reordering, and the
// effect notifications of the chart. Everything here runs with ShaperLock
// held; each decision reads and writes the settings and their state under
// SettingsLock.

#include "common/Clock.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lagforge {

void TEmulationEngine::SetChartSink(IEffectChartSink* sink)
{
    std::lock_guard shaper(ShaperLock);
    FChartSink = sink;
}

void TEmulationEngine::ChartNotify(std::uint32_t code, std::uint32_t wParam, std::int32_t lParam) noexcept
{
    const std::uint32_t index = code - ChartPacketEntered;
    if (!FChartSink || index >= std::size(FChartCounts))
        return;
    const std::uint32_t now = Clock.NowMs();
    if (now - FChartWindowStart > ChartNotifyWindowMs) {
        std::fill(std::begin(FChartCounts), std::end(FChartCounts), 0u);
        FChartWindowStart = now;
    } else {
        ++FChartCounts[index];
    }
    if (FChartCounts[index] < ChartNotifyLimit)
        FChartSink->PostEffect(code, wParam, lParam);
}

void TEmulationEngine::ApplyEffects(TPacketRef packet, std::uint8_t route, std::uint16_t delay)
{
    TPacketBuffer& buffer = *packet.Buffer;
    const bool outgoing = IsOutgoing(buffer);
    ChartNotify(ChartPacketEntered, delay);
    ++(outgoing ? Counters.EffectPacketsOut : Counters.EffectPacketsIn);

    // A lost packet releases no held packets.
    if (LossDecision(outgoing))
        return;
    if (CorruptionDecision(buffer, outgoing)) {
        // Any bit of bits 0..6 of any byte but the last; no checksum is fixed.
        const std::int32_t bit = Random.RandomRange(0, 7);
        const std::int32_t byte = Random.RandomRange(0, static_cast<std::int32_t>(buffer.Length) - 1);
        if (byte >= 0 && static_cast<std::uint32_t>(byte) < buffer.Length)
            buffer.Frame[byte] ^= static_cast<std::uint8_t>(1u << bit);
    }
    const int copies = DuplicationDecision(outgoing) ? 2 : 1;
    if (ReorderingDecision(packet, route, outgoing, copies))
        return;
    for (int i = 0; i < copies; ++i)
        SendProcessed(packet, route);
    ReleaseHeldPackets(outgoing);
}

void TEmulationEngine::ReleaseHeldPackets(bool outgoing)
{
    bool reorderingEnabled;
    {
        std::lock_guard settings(SettingsLock);
        reorderingEnabled = Settings.ReorderingEnabled;
    }
    TBufferQueue& in = *Counters.ReorderQueueIn;
    TBufferQueue& out = *Counters.ReorderQueueOut;
    if (in.Empty() && out.Empty())
        return;
    if (!reorderingEnabled) {
        in.Clear();
        out.Clear();
        return;
    }
    TBufferQueue& held = outgoing ? out : in;
    TQueuedPacket item;
    while (!held.Empty() && held.Peek().Countdown <= 0) {
        held.Take(item);
        SendProcessed({item.Adapter, &item.Buffer}, item.Route);
    }
}

bool TEmulationEngine::LossDecision(bool outgoing)
{
    std::lock_guard settings(SettingsLock);
    TEmulationSettings& s = Settings;
    if (!s.LossEnabled)
        return false;
    bool lost;
    if (s.LossType == EffectFixedNumber) {
        const std::uint64_t count = outgoing ? Counters.EffectPacketsOut : Counters.EffectPacketsIn;
        lost = s.LossValue > 0 && count % static_cast<std::uint64_t>(s.LossValue) == 0;
    } else if (s.LossBurstLeft > 0) {
        --s.LossBurstLeft;
        lost = true;
    } else {
        // A run starts with probability p / (R - (m - 1) p), where m is the
        // mean run length: the long-run share of lost packets is then P / R
        // whatever the run bounds.
        //
        // The draw is scaled by a million; a resolution too large for a
        // 31-bit draw range at that scale gets the largest scale that fits,
        // so its share stays P / R instead of the range being cut short.
        const double mean = std::max(1.0, s.LossBurstFrom + (s.LossBurstTo - s.LossBurstFrom) / 2.0);
        const double p = s.LossValue / mean;
        const double resolution = std::max(1, s.LossPercentageResolution);
        const double limit = std::numeric_limits<std::int32_t>::max();
        const double scale = std::min(1'000'000.0, std::floor(limit / resolution));
        const double scaled = std::nearbyint((resolution - (mean - 1) * p) * scale);
        const double range = std::clamp(scaled, 0.0, limit);
        const std::int32_t x = Random.Random(static_cast<std::int32_t>(range));
        lost = p * scale > x;
        if (lost)
            s.LossBurstLeft = Random.RandomRange(s.LossBurstFrom - 1, s.LossBurstTo);
    }
    if (lost) {
        ChartNotify(ChartLost, 0);
        ++(outgoing ? Counters.DroppedOut : Counters.DroppedIn);
    }
    return lost;
}

bool TEmulationEngine::CorruptionDecision(const TPacketBuffer& buffer, bool outgoing)
{
    std::lock_guard settings(SettingsLock);
    const TEmulationSettings& s = Settings;
    if (!s.CorruptionEnabled)
        return false;
    TEngineCounters& c = Counters;
    const std::uint32_t seconds = c.SecondsSinceCorruption;
    bool corrupted = false;
    switch (s.CorruptionKind) {
    case CorruptPercent:
        corrupted = Random.RandomRange(1, CorruptionResolution) <= s.CorruptionValue;
        break;
    case CorruptBitRate: {
        // Seconds without a corruption accumulate allowance; the first
        // corruption after a quiet spell starts a new count.
        if (seconds != 0) {
            const std::uint64_t unit = s.CorruptionBerUnit == BerPerHour ? 3600 : s.CorruptionBerUnit == BerPerMinute ? 60 : 1;
            const std::uint64_t value = s.CorruptionValue > 0 ? static_cast<std::uint64_t>(s.CorruptionValue) : 0;
            c.CorruptionsAllowed = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(seconds * value / unit, std::numeric_limits<std::uint32_t>::max()));
        }
        if (c.CorruptionsDone < c.CorruptionsAllowed) {
            ++c.CorruptionsDone;
            c.SecondsSinceCorruption = 0;
            corrupted = true;
        }
        break;
    }
    case CorruptBitRatio:
        c.BerBitCount += std::uint64_t{buffer.Length} * 8;
        if (std::abs(s.CorruptionRatio) < 1e-12)
            break;
        if (static_cast<double>(c.BerBitCount) >= 1 / s.CorruptionRatio) {
            c.BerBitCount = 0;
            corrupted = true;
        }
        break;
    default:
        break;
    }
    if (corrupted) {
        ++(outgoing ? c.CorruptedOut : c.CorruptedIn);
        ChartNotify(ChartCorrupted, 0);
    }
    return corrupted;
}

bool TEmulationEngine::DuplicationDecision(bool outgoing)
{
    std::lock_guard settings(SettingsLock);
    const TEmulationSettings& s = Settings;
    if (!s.DuplicationEnabled)
        return false;
    bool duplicated;
    if (s.DuplicationType == EffectFixedNumber) {
        const std::uint64_t count = outgoing ? Counters.EffectPacketsOut : Counters.EffectPacketsIn;
        duplicated = s.DuplicationValue > 0 && count % static_cast<std::uint64_t>(s.DuplicationValue) == 0;
    } else {
        // 1..R-1: the value R always duplicates.
        duplicated = Random.RandomRange(1, s.DuplicationPercentageResolution) <= s.DuplicationValue;
    }
    if (duplicated) {
        ChartNotify(ChartDuplicated, 0);
        ++(outgoing ? Counters.DuplicatedOut : Counters.DuplicatedIn);
    }
    return duplicated;
}

bool TEmulationEngine::ReorderingDecision(TPacketRef packet, std::uint8_t route, bool outgoing, int copies)
{
    std::int32_t gap;
    {
        std::lock_guard settings(SettingsLock);
        const TEmulationSettings& s = Settings;
        if (!s.ReorderingEnabled)
            return false;
        if (Random.RandomRange(1, s.ReorderingPercentageResolution) > s.ReorderingShare)
            return false;
        gap = s.ReorderingGap;
    }
    // A packet chosen while its queue has no room for it goes on at once:
    // holding it would overrun the queue, and dropping it would add loss
    // the user did not ask for.
    TBufferQueue& queue = outgoing ? *Counters.ReorderQueueOut : *Counters.ReorderQueueIn;
    if (queue.Capacity() - queue.Count() < static_cast<std::uint32_t>(copies))
        return false;
    ChartNotify(ChartReordered, 0);
    // Both copies of a duplicate are held, so the duplicate is not lost.
    for (int i = 0; i < copies; ++i)
        queue.Append(*packet.Buffer, packet.Adapter, route, gap);
    ++(outgoing ? Counters.ReorderedOut : Counters.ReorderedIn);
    return true;
}

}  // namespace lagforge
