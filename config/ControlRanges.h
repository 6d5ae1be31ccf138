#pragma once
// The ranges of the effect controls. Widgets hold their values within their
// ranges by themselves; a headless run has no widgets, and a profile or a
// hand-edited file may hold anything. Every path that fills TEffectControls
// from outside runs ClampEffectControls, so the record always holds what the
// widgets could show.

#include "config/RegistrySettings.h"
#include "engine/Settings.h"

#include <cstddef>

namespace lagforge {

inline constexpr int MaxDelay = 60000;            // ms, udDelayFrom and udDelayTo
inline constexpr int MaxLatencyShare = 100;       // tbLatency, percent
inline constexpr int MaxLatencyCorrelation = 95;  // udLatencyCorrelation, percent
inline constexpr int MaxBurstOrGap = 1000;        // udLossLo, udLossHi, udReorderingGap
inline constexpr int MinSnapLen = 16;             // udSnapLen, bytes
inline constexpr int MaxSnapLen = 65535;
inline constexpr int CaptureModeCount = 3;  // "Overwrite", "Append", "Rename"
inline constexpr int BerUnitCount = 3;      // per second, minute, hour

// index when it names one of count items, else -1: a combo box shows nothing
// for an index outside its items.
int ComboIndex(int index, std::size_t count) noexcept;

// Track bars and up-downs are clamped into their ranges (the percentage
// sliders run from 1 to their resolution, the corruption slider to 1000).
// A radio group index is clamped to -1 (nothing chosen) .. its last item; a
// combo box index outside its items, and a corruption kind other than 0, 1
// or 2, select nothing (-1). rateCount is the number of rate table entries.
void ClampEffectControls(TEffectControls& controls, const TPercentageResolutions& resolutions,
                         std::size_t rateCount) noexcept;

}  // namespace lagforge
