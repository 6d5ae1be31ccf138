#pragma once
// Effect notifications from the impairment stage to the effect chart. The
// engine posts them under ShaperLock, packet by packet, so a sink must never
// block, wait or call back into the engine: it queues the notification and
// returns.

#include <cstdint>

namespace lagforge {

// Notification codes; wParam is the packet's delay (low 16 bits, ms) for
// ChartPacketEntered and 0 for the others.
inline constexpr std::uint32_t ChartPacketEntered = 0x8190;  // a packet entered ApplyEffects
inline constexpr std::uint32_t ChartLost = 0x8191;
inline constexpr std::uint32_t ChartCorrupted = 0x8192;
inline constexpr std::uint32_t ChartDuplicated = 0x8193;
inline constexpr std::uint32_t ChartReordered = 0x8194;  // held for reordering

// At most this many notifications of one code are posted per window.
inline constexpr std::uint32_t ChartNotifyLimit = 4096;
// Length of the rate-limiting window, ms.
inline constexpr std::uint32_t ChartNotifyWindowMs = 1000;

class IEffectChartSink {
public:
    virtual ~IEffectChartSink() = default;
    // Called with ShaperLock held; must return at once.
    virtual void PostEffect(std::uint32_t code, std::uint32_t wParam, std::int32_t lParam) noexcept = 0;
};

}  // namespace lagforge
