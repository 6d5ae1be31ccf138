#pragma once
// The emulation settings the engine reads per packet, and the plain record of
// the effect controls they are applied from. The window, profiles, presets
// and the headless run all work on TEffectControls; ApplySettingsGroup copies
// a settings group of it into the engine.

#include <cstdint>
#include <string>

namespace lagforge {

class TEmulationEngine;
class TShapingRateTable;

// Which traffic direction is emulated (index of the direction radio group).
inline constexpr std::uint8_t DirectionIncoming = 0;
inline constexpr std::uint8_t DirectionOutgoing = 1;
inline constexpr std::uint8_t DirectionBoth = 2;

inline constexpr std::uint8_t LatencyFixed = 0;
inline constexpr std::uint8_t LatencyRandom = 1;
inline constexpr std::uint8_t EffectPercentage = 0;   // loss and duplication type
inline constexpr std::uint8_t EffectFixedNumber = 1;  // every N-th packet
inline constexpr std::uint8_t CorruptPercent = 0;     // share of packets, 1/1000 steps
inline constexpr std::uint8_t CorruptBitRate = 1;     // bit errors per unit of time
inline constexpr std::uint8_t CorruptBitRatio = 2;    // bit errors per bit
inline constexpr std::uint8_t BerPerSecond = 0;
inline constexpr std::uint8_t BerPerMinute = 1;
inline constexpr std::uint8_t BerPerHour = 2;

inline constexpr std::int32_t DefaultPercentageResolution = 1000;
inline constexpr std::int32_t CorruptionResolution = 1000;

// Settings groups of UpdateSettings; also the status bar panel indexes.
enum TSettingsGroup : std::uint8_t {
    sgAll = 0,
    sgRate = 1,
    sgLatency = 2,
    sgLoss = 3,
    sgDuplication = 4,
    sgReordering = 5,
    sgCorruption = 6,
    sgBlocking = 7,
};

// Everything but the rates (which live with the shaper state in
// TEngineCounters under ShaperLock) is guarded by SettingsLock.
struct TEmulationSettings {
    std::uint8_t Direction = DirectionBoth;

    bool LatencyEnabled = false;
    std::int32_t LatencyShare = 100;  // percent of packets delayed, 1..100
    std::uint8_t LatencyKind = LatencyFixed;
    std::int32_t DelayFrom = 0;       // ms, 0..60000
    std::int32_t DelayTo = 0;         // ms, 0..60000
    double LatencyCorrelation = 0;    // 0.00..0.95

    bool LossEnabled = false;
    std::int32_t LossBurstFrom = 1;   // run length bounds, LossBurstFrom <= LossBurstTo
    std::int32_t LossBurstTo = 1;
    std::int32_t LossBurstLeft = 0;   // packets still to lose in the current run
    std::uint8_t LossType = EffectPercentage;
    std::int32_t LossValue = 1;       // slider position: share = value / resolution, or N

    bool DuplicationEnabled = false;
    std::uint8_t DuplicationType = EffectPercentage;
    std::int32_t DuplicationValue = 1;

    bool ReorderingEnabled = false;
    std::int32_t ReorderingShare = 1;  // slider position: share = value / resolution
    std::int32_t ReorderingGap = 1;    // packets a held packet waits, 1..1000

    bool CorruptionEnabled = false;
    std::uint8_t CorruptionKind = CorruptPercent;
    std::int32_t CorruptionValue = 0;   // kind 0: slider position (1/1000); kind 1: errors per unit
    std::uint8_t CorruptionBerUnit = BerPerSecond;  // kind 1
    double CorruptionRatio = 0;         // kind 2: bit errors per bit

    // Slider resolutions from the options (positions per 100 percent).
    std::int32_t LossPercentageResolution = DefaultPercentageResolution;
    std::int32_t DuplicationPercentageResolution = DefaultPercentageResolution;
    std::int32_t ReorderingPercentageResolution = DefaultPercentageResolution;
};

// The state of the main window's effect controls, named after the controls.
// Defaults are the controls' design values; list and radio indexes of -1 mean
// that nothing is selected.
struct TEffectControls {
    // "Transfer"
    int cmbRates = 0;     // index into the sorted rate table
    int rgDirection = DirectionBoth;
    // "Latency"
    bool cbEnableLatency = false;
    int rgDelaySettings = LatencyFixed;
    int udDelayFrom = 100;
    int udDelayTo = 500;
    int tbLatency = 100;
    int udLatencyCorrelation = 0;  // percent, 0..95
    // "Packet Loss"
    bool cbEnableLoss = false;
    int tbPacketLoss = 1;
    int rgLossType = EffectPercentage;
    int udLossLo = 1;
    int udLossHi = 1;
    // "Duplication"
    bool cbEnableDuplication = false;
    int tbDuplication = 1;
    int rgDuplicationType = EffectPercentage;
    // "Reordering"
    bool cbEnableReordering = false;
    int tbReordering = 1;
    int udReorderingGap = 1;
    // "Corruption": rbCorrupt is the checked radio button (0 rbCorruptPercent,
    // 1 rbCorruptBitRate, 2 rbCorruptBitRatio, -1 none).
    bool cbCorruption = false;
    int rbCorrupt = CorruptPercent;
    int tbCorruption = 1;
    std::string leCorruptBerValue;
    int cmbCorruptBerUnit = BerPerSecond;
    // "Port Blocking"
    bool cbBlocking = false;
    std::string leBlocking;
    // "Capture" (read only when a session starts)
    bool cbEnableCapture = false;
    std::string beCaptureBefore;
    std::string beCaptureAfter;
    int cmbCaptureMode = 0;
    int udSnapLen = 65535;

    bool operator==(const TEffectControls&) const = default;
};

// Copies one settings group (0 = all) of the controls into the engine, with
// the checks of each group; throws on the first failure, leaving the groups
// applied before it in force. Group 7 validates the port list on a scratch
// object first, so a bad list changes nothing. The traffic direction is
// applied on every call (after the rate, for groups 0 and 1).
void ApplySettingsGroup(TEmulationEngine& engine, const TEffectControls& controls,
                        const TShapingRateTable& rates, std::uint8_t group);

// Parses a bit error rate count as the corruption settings take it: a
// decimal integer, 0 when the text is not one.
std::int32_t BerCountFromText(const std::string& text) noexcept;
// Parses a bit error ratio: a decimal number ("1e-6", "0,5" or "0.5"), 0 when
// the text is not one.
double BerRatioFromText(const std::string& text) noexcept;

}  // namespace lagforge
