/*
 * Checks ClampEffectControls, which pulls each field of TEffectControls into its range, given the
 * percentage resolutions and the number of rates, while leaving in-range and default values
 * untouched.
 */
#include "config/ControlRanges.h"

#include <gtest/gtest.h>

namespace lagforge::test {
namespace {

TEST(ControlRangesTest, EveryControlIsHeldWithinItsRange)
{
    const TPercentageResolutions resolutions{10000, 100, 1000};
    TEffectControls c;
    // With 13 rates, index 13 is past the end and becomes -1. Combo indexes outside their list
    // also become -1. Radio group indexes above the last item stop there, while negative ones
    // become -1.
    c.cmbRates = 13;
    c.rgDirection = 5;
    c.rgDelaySettings = -7;
    c.udDelayFrom = -1;
    c.udDelayTo = 60001;
    c.tbLatency = 0;
    c.udLatencyCorrelation = 96;
    // The clamped tops of the three track bars, 10000, 100 and 1000, match the three resolutions
    // passed in; values below range rise to 1, or to 0 for udDelayFrom.
    c.tbPacketLoss = 10001;
    c.rgLossType = 2;
    c.udLossLo = 0;
    c.udLossHi = 1001;
    c.tbDuplication = 101;
    c.rgDuplicationType = -1;
    c.tbReordering = -5;
    c.udReorderingGap = 5000;
    c.rbCorrupt = 3;
    c.tbCorruption = 1001;
    c.cmbCorruptBerUnit = 3;
    c.cmbCaptureMode = -2;
    c.udSnapLen = 8;
    ClampEffectControls(c, resolutions, 13);

    TEffectControls expected;
    expected.cmbRates = -1;    // a combo box index outside the list selects nothing
    expected.rgDirection = 2;  // a radio group index stops at the last item
    expected.rgDelaySettings = -1;
    expected.udDelayFrom = 0;
    expected.udDelayTo = 60000;
    expected.tbLatency = 1;
    expected.udLatencyCorrelation = 95;
    expected.tbPacketLoss = 10000;
    expected.rgLossType = 1;
    expected.udLossLo = 1;
    expected.udLossHi = 1000;
    expected.tbDuplication = 100;
    expected.rgDuplicationType = -1;
    expected.tbReordering = 1;
    expected.udReorderingGap = 1000;
    expected.rbCorrupt = -1;
    expected.tbCorruption = 1000;
    expected.cmbCorruptBerUnit = -1;
    expected.cmbCaptureMode = -1;
    expected.udSnapLen = 16;
    EXPECT_EQ(c, expected);
}

TEST(ControlRangesTest, ValuesWithinTheirRangesStay)
{
    TEffectControls c;
    c.cmbRates = 12;
    c.tbPacketLoss = 10000;
    c.tbReordering = 1000;
    c.udSnapLen = 65535;
    c.rbCorrupt = CorruptBitRatio;
    c.cmbCaptureMode = 2;
    const TEffectControls before = c;
    ClampEffectControls(c, {10000, 1000, 1000}, 13);
    EXPECT_EQ(c, before);
    EXPECT_EQ(TEffectControls{}, [] {
        TEffectControls d;
        // Default-constructed controls must come through unchanged, even with default resolutions
        // and a single rate.
        ClampEffectControls(d, {}, 1);
        return d;
    }()) << "the design values are within range";
}

}  // namespace
}  // namespace lagforge::test
