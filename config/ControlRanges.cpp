/*
 * Clamps each effect control into the range its widget could hold, so values from a profile, a
 * headless run or a hand-edited file match what the widgets would show. Sliders and up-downs are
 * clamped, radio groups are clamped to -1 up to their last item, and combo boxes fall back to -1.
 */
#include "config/ControlRanges.h"

#include <algorithm>

namespace lagforge {

namespace {

void Clamp(int& value, int lo, int hi) noexcept
{
    // The upper bound max(lo, hi) keeps an empty range from going below lo: with lo 1 and a
    // resolution of 0 the result is 1.
    value = std::min(std::max(value, lo), std::max(lo, hi));
}

// A radio group moves an index past its last item back to that item.
void RadioIndex(int& index, int count) noexcept
{
    // For example, index 5 with 3 items becomes 2, and -4 becomes -1.
    Clamp(index, -1, count - 1);
}

}  // namespace

int ComboIndex(int index, std::size_t count) noexcept
{
    // The size_t cast comes only after the sign test, so a negative index never wraps to a huge
    // value.
    return index >= 0 && static_cast<std::size_t>(index) < count ? index : -1;
}

void ClampEffectControls(TEffectControls& c, const TPercentageResolutions& r, std::size_t rateCount) noexcept
{
    c.cmbRates = ComboIndex(c.cmbRates, rateCount);
    RadioIndex(c.rgDirection, 3);

    RadioIndex(c.rgDelaySettings, 2);
    Clamp(c.udDelayFrom, 0, MaxDelay);
    Clamp(c.udDelayTo, 0, MaxDelay);
    Clamp(c.tbLatency, 1, MaxLatencyShare);
    Clamp(c.udLatencyCorrelation, 0, MaxLatencyCorrelation);

    Clamp(c.tbPacketLoss, 1, r.Loss);
    RadioIndex(c.rgLossType, 2);
    Clamp(c.udLossLo, 1, MaxBurstOrGap);
    Clamp(c.udLossHi, 1, MaxBurstOrGap);

    Clamp(c.tbDuplication, 1, r.Duplication);
    RadioIndex(c.rgDuplicationType, 2);

    Clamp(c.tbReordering, 1, r.Reordering);
    Clamp(c.udReorderingGap, 1, MaxBurstOrGap);

    // The corruption kind is not clamped to the nearest kind: any value outside its kinds selects
    // none.
    if (c.rbCorrupt < CorruptPercent || c.rbCorrupt > CorruptBitRatio)
        c.rbCorrupt = -1;
    Clamp(c.tbCorruption, 1, CorruptionResolution);
    c.cmbCorruptBerUnit = ComboIndex(c.cmbCorruptBerUnit, BerUnitCount);

    c.cmbCaptureMode = ComboIndex(c.cmbCaptureMode, CaptureModeCount);
    Clamp(c.udSnapLen, MinSnapLen, MaxSnapLen);
}

}  // namespace lagforge
