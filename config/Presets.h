#pragma once
// The nine built-in presets of speed limit, latency and loss, and how one is
// put into the effect controls and the rate table.

#include "common/ShapingRate.h"
#include "engine/Settings.h"

#include <array>
#include <cstdint>
#include <string>

namespace lagforge {

class TSessionController;

inline constexpr char SelectPresetMessage[] = "Please select a preset configuration";

// Link family of a preset; also chooses its icon.
inline constexpr std::uint8_t PresetKind3G = 0;
inline constexpr std::uint8_t PresetKindEdge = 1;
inline constexpr std::uint8_t PresetKindWiFi = 2;

struct TPresetItem {
    std::uint8_t Kind = PresetKind3G;
    std::string Name;
    std::uint32_t SpeedIn = 0;   // bits per second
    std::uint32_t SpeedOut = 0;  // bits per second
    std::uint32_t Latency = 0;   // ms; 0 means no latency
    std::uint32_t Loss = 0;      // whole percent; 0 means no loss

    bool operator==(const TPresetItem&) const = default;
};

// The presets, in the order the dialog lists them.
const std::array<TPresetItem, 9>& PresetItems();

// The dialog's columns: "Preset Name", "Speed Limit In", "Speed Limit Out",
// "Latency, ms", "Loss, %".
std::array<std::string, 5> PresetRowTexts(const TPresetItem& preset);

// Selects the rate entry named exactly as the preset (adding it with the
// rate text "SpeedIn:SpeedOut" and re-sorting when there is none; an existing
// entry is used as the user left it), sets a fixed latency of Latency ms on
// every packet and a loss of Loss percent (slider position Loss x 10), each
// switched on only when not 0. Everything else keeps its value.
void ApplyPreset(const TPresetItem& preset, TEffectControls& controls, TShapingRateTable& rates);

// ApplyPreset on the session's controls and rate table, then applies all
// settings (group 0).
void ApplyPreset(TSessionController& session, const TPresetItem& preset);

}  // namespace lagforge
