/*
 * Holds the nine built-in presets, the texts of their dialog rows and how a preset is written into
 * the effect controls and the rate table. The session overload applies the preset to the session's
 * own controls and rates and then pushes all settings to the engine.
 */
#include "config/Presets.h"

#include "common/Errors.h"
#include "config/ControlRanges.h"
#include "config/Rates.h"
#include "engine/Session.h"

namespace lagforge {

const std::array<TPresetItem, 9>& PresetItems()
{
    // A function-local static is built once, on the first call, and the returned reference stays
    // valid for the rest of the program.
    static const std::array<TPresetItem, 9> Items = {{
        {PresetKind3G, "3G, good signal", 850000, 420000, 90, 0},
        {PresetKind3G, "3G, average quality", 780000, 330000, 100, 0},
        {PresetKind3G, "3G, lossy conditions", 780000, 330000, 100, 1},
        {PresetKindEdge, "Edge, good signal", 250000, 200000, 360, 0},
        {PresetKindEdge, "Edge, average quality", 240000, 200000, 420, 0},
        {PresetKindEdge, "Edge, lossy conditions", 240000, 200000, 420, 1},
        {PresetKindWiFi, "WiFi, good signal", 45000000, 40000000, 0, 0},
        {PresetKindWiFi, "WiFi, average quality", 40000000, 33000000, 0, 0},
        {PresetKindWiFi, "WiFi, lossy conditions", 40000000, 33000000, 0, 1},
    }};
    return Items;
}

std::array<std::string, 5> PresetRowTexts(const TPresetItem& p)
{
    return {p.Name, FormatBitRate(p.SpeedIn), FormatBitRate(p.SpeedOut), std::to_string(p.Latency),
            std::to_string(p.Loss)};
}

void ApplyPreset(const TPresetItem& p, TEffectControls& c, TShapingRateTable& rates)
{
    // The name must match exactly, including letter case.
    int index = rates.IndexOfName(p.Name);
    if (index < 0) {
        // For the first preset the rate text is "850000:420000".
        rates.Add(MakeShapingRate(p.Name, Format("%u:%u", p.SpeedIn, p.SpeedOut)));
        // The index is taken back by name because re-sorting moves the new entry away from the end
        // of the table.
        index = RefillRatesCombo(rates, p.Name);
    }
    c.cmbRates = index;

    c.cbEnableLatency = p.Latency != 0;
    // From and to are both Latency, so the delay is the same for every packet.
    c.rgDelaySettings = LatencyFixed;
    c.udDelayFrom = static_cast<int>(p.Latency);
    c.udDelayTo = static_cast<int>(p.Latency);
    c.tbLatency = MaxLatencyShare;  // every packet delayed

    c.cbEnableLoss = p.Loss != 0;
    c.rgLossType = EffectPercentage;
    // One whole percent is ten slider steps: a loss of 1 gives 10.
    c.tbPacketLoss = static_cast<int>(p.Loss * 10);
}

void ApplyPreset(TSessionController& session, const TPresetItem& preset)
{
    ApplyPreset(preset, session.Controls, session.Rates);
    // Without this the engine would keep running the settings it had before the preset.
    session.UpdateSettings(sgAll);
}

}  // namespace lagforge
