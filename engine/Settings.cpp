/*
 * Turns the effect controls into the engine's per-packet settings. One helper per group checks its
 * radio indexes and copies values into TEmulationSettings. ApplySettingsGroup applies the rate
 * under ShaperLock, then the direction and the chosen effect groups under SettingsLock. An
 * exception stops at the first failing check, so the steps applied earlier stay in force. The two
 * text parsers turn the bit-error field into a count or a ratio, yielding 0 for anything they
 * reject.
 */
#include "engine/Settings.h"

#include "common/ShapingRate.h"
#include "common/Text.h"
#include "engine/Engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace lagforge {

namespace {

void ApplyLatency(TEmulationSettings& s, const TEffectControls& c)
{
    s.LatencyEnabled = c.cbEnableLatency;
    if (c.rgDelaySettings != LatencyFixed && c.rgDelaySettings != LatencyRandom)
        throw std::runtime_error("Wrong latency kind");
    s.LatencyKind = static_cast<std::uint8_t>(c.rgDelaySettings);
    s.DelayFrom = c.udDelayFrom;
    s.DelayTo = c.udDelayTo;
    s.LatencyShare = c.tbLatency;
    // The control holds whole percent; 35 becomes a correlation of 0.35.
    s.LatencyCorrelation = c.udLatencyCorrelation / 100.0;
}

void ApplyLoss(TEmulationSettings& s, const TEffectControls& c)
{
    s.LossEnabled = c.cbEnableLoss;
    s.LossValue = c.tbPacketLoss;
    if (c.rgLossType != EffectPercentage && c.rgLossType != EffectFixedNumber)
        throw std::runtime_error("Wrong loss type");
    s.LossType = static_cast<std::uint8_t>(c.rgLossType);
    // The bounds are ordered whichever way the controls hold them: Lo 5 and Hi 2 give a run of 2
    // to 5 packets.
    s.LossBurstFrom = std::min(c.udLossLo, c.udLossHi);
    s.LossBurstTo = std::max(c.udLossLo, c.udLossHi);
    // Any change of the loss controls ends a run of lost packets.
    s.LossBurstLeft = 0;
}

void ApplyDuplication(TEmulationSettings& s, const TEffectControls& c)
{
    s.DuplicationEnabled = c.cbEnableDuplication;
    s.DuplicationValue = c.tbDuplication;
    if (c.rgDuplicationType != EffectPercentage && c.rgDuplicationType != EffectFixedNumber)
        throw std::runtime_error("Wrong duplication type");
    s.DuplicationType = static_cast<std::uint8_t>(c.rgDuplicationType);
}

void ApplyReordering(TEmulationSettings& s, const TEffectControls& c)
{
    s.ReorderingEnabled = c.cbEnableReordering;
    s.ReorderingShare = c.tbReordering;
    s.ReorderingGap = c.udReorderingGap;
}

void ApplyCorruption(TEmulationSettings& s, const TEffectControls& c)
{
    s.CorruptionEnabled = c.cbCorruption;
    switch (c.rbCorrupt) {
    case CorruptPercent:
        s.CorruptionKind = CorruptPercent;
        s.CorruptionValue = c.tbCorruption;
        break;
    case CorruptBitRate:
        s.CorruptionKind = CorruptBitRate;
        // Text that is not a positive integer yields 0 errors per unit.
        s.CorruptionValue = BerCountFromText(c.leCorruptBerValue);
        // A unit index outside the list counts per second rather than
        // leaving an undefined unit for the per-packet decision.
        s.CorruptionBerUnit = c.cmbCorruptBerUnit >= BerPerSecond && c.cmbCorruptBerUnit <= BerPerHour
                                  ? static_cast<std::uint8_t>(c.cmbCorruptBerUnit)
                                  : BerPerSecond;
        break;
    case CorruptBitRatio:
        s.CorruptionKind = CorruptBitRatio;
        // The same text field feeds both the count and the ratio; the checked radio button picks
        // the parser.
        s.CorruptionRatio = BerRatioFromText(c.leCorruptBerValue);
        break;
    default:
        break;  // no radio button checked: kind and value stay
    }
}

}  // namespace

std::int32_t BerCountFromText(const std::string& text) noexcept
{
    const auto value = TryStrToInt(text);
    // Zero and negative counts both become 0, as does a parse failure.
    return value && *value > 0 ? *value : 0;
}

double BerRatioFromText(const std::string& text) noexcept
{
    std::string number(Trim(text));
    // Accept the comma of regional formats as the decimal separator.
    if (number.find('.') == std::string::npos) {
        if (const auto comma = number.find(','); comma != std::string::npos)
            number[comma] = '.';
    }
    double value = 0;
    const char* first = number.data();
    const char* last = first + number.size();
    // std::from_chars rejects a leading '+', so one is skipped here; a leading '-' is left to
    // parse and is then refused as negative.
    if (!number.empty() && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // Trailing text, overflow, "inf" or "nan", and negatives all give 0; "1e-6" passes as
    // 0.000001.
    if (number.empty() || error != std::errc{} || end != last || !std::isfinite(value) || value < 0)
        return 0;
    return value;
}

void ApplySettingsGroup(TEmulationEngine& engine, const TEffectControls& controls, const TShapingRateTable& rates,
                        std::uint8_t group)
{
    // A bad port list entered by the user must change nothing: validate it on
    // a scratch object before anything is applied.
    if (group == sgBlocking) {
        // Only the blocking group alone is prechecked; with group 0 the list is parsed last, after
        // every other group has already been applied.
        TPortBlocking scratch;
        scratch.Enabled = controls.cbBlocking;
        scratch.ParsePortList(controls.leBlocking);
    }

    if (group == sgAll || group == sgRate) {
        // This lock is released at the end of the block, before SettingsLock is taken, so the two
        // are never held together here.
        std::lock_guard shaper(engine.ShaperLock);
        // An index outside the table throws before either rate changes.
        if (controls.cmbRates < 0 || static_cast<std::size_t>(controls.cmbRates) >= rates.Count())
            throw std::runtime_error("Unable to set the transfer rate");
        const TShapingRate& rate = rates[static_cast<std::size_t>(controls.cmbRates)];
        // The table's speeds are divided by 8 into the per-second byte rates the token buckets
        // use; integer division truncates, so 100 becomes 12.
        engine.Counters.RateIn = rate.SpeedIn / 8;
        engine.Counters.RateOut = rate.SpeedOut / 8;
    }

    std::lock_guard settingsLock(engine.SettingsLock);
    TEmulationSettings& s = engine.Settings;
    // The direction is checked and applied on every call, whatever the group.
    if (controls.rgDirection < DirectionIncoming || controls.rgDirection > DirectionBoth)
        throw std::runtime_error("Unable to set the transfer direction");
    s.Direction = static_cast<std::uint8_t>(controls.rgDirection);

    const auto applies = [group](std::uint8_t own) { return group == sgAll || group == own; };
    if (applies(sgLatency)) {
        ApplyLatency(s, controls);
        // The flag mirrors LatencyEnabled so the packet path can test it without taking
        // SettingsLock.
        engine.DelayingPackets.store(s.LatencyEnabled, std::memory_order_relaxed);
    }
    if (applies(sgLoss))
        ApplyLoss(s, controls);
    if (applies(sgDuplication))
        ApplyDuplication(s, controls);
    if (applies(sgReordering))
        ApplyReordering(s, controls);
    if (applies(sgCorruption))
        ApplyCorruption(s, controls);
    if (applies(sgBlocking)) {
        engine.PortBlocking.Enabled = controls.cbBlocking;
        engine.PortBlocking.ParsePortList(controls.leBlocking);
    }
}

}  // namespace lagforge
