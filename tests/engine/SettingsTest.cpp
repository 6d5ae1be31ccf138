/*
 * Tests how TSessionController::UpdateSettings copies the controls in Session.Controls into
 * Engine.Settings, the rate counters and the port blocking, either one group or every group with
 * sgAll. C and S are shorthand for the controls and the applied settings. Failures are reported as
 * message text through Messages, and each successful application raises View.SettingsAppliedCount.
 * Any group also applies the direction, and applying every group stops at the first failing group,
 * leaving the earlier groups in force.
 */
#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;

class SettingsTest : public EngineFixture {
protected:
    TEffectControls& C = Session.Controls;
    const TEmulationSettings& S = Engine.Settings;
};

TEST_F(SettingsTest, NothingIsAppliedBeforeSettingsAreReady)
{
    // With SettingsReady false, UpdateSettings changes no setting and does not notify the view.
    Session.SettingsReady = false;
    C.rgDirection = DirectionIncoming;
    C.cbEnableLoss = true;
    Session.UpdateSettings(sgAll);
    EXPECT_EQ(S.Direction, DirectionBoth);
    EXPECT_FALSE(S.LossEnabled);
    EXPECT_EQ(View.SettingsAppliedCount, 0);
}

TEST_F(SettingsTest, GroupZeroCopiesEveryGroup)
{
    // 2 Mbps is 2000000 bits per second, which divided by 8 gives RateIn 250000 bytes per second.
    C.cmbRates = Session.Rates.IndexOfName("2 Mbps (DSL, cable modem)");
    C.rgDirection = DirectionOutgoing;
    C.cbEnableLatency = true;
    C.rgDelaySettings = LatencyRandom;
    C.udDelayFrom = 100;
    C.udDelayTo = 200;
    C.tbLatency = 50;
    // The correlation control is a percentage, so 25 becomes 0.25.
    C.udLatencyCorrelation = 25;
    C.cbEnableLoss = true;
    C.tbPacketLoss = 30;
    C.rgLossType = EffectFixedNumber;
    // The burst bounds are entered in reverse order, and the applied range is ordered as 3 to 7.
    C.udLossLo = 7;
    C.udLossHi = 3;
    C.cbEnableDuplication = true;
    C.tbDuplication = 5;
    C.rgDuplicationType = EffectFixedNumber;
    C.cbEnableReordering = true;
    C.tbReordering = 9;
    C.udReorderingGap = 4;
    C.cbCorruption = true;
    C.rbCorrupt = CorruptBitRate;
    C.leCorruptBerValue = "12";
    C.cmbCorruptBerUnit = BerPerMinute;
    C.cbBlocking = true;
    C.leBlocking = "t80";
    Session.UpdateSettings(sgAll);

    EXPECT_EQ(Engine.Counters.RateIn, 250000);
    EXPECT_EQ(S.Direction, DirectionOutgoing);
    EXPECT_TRUE(S.LatencyEnabled);
    EXPECT_EQ(S.LatencyKind, LatencyRandom);
    EXPECT_EQ(S.DelayFrom, 100);
    EXPECT_EQ(S.DelayTo, 200);
    EXPECT_EQ(S.LatencyShare, 50);
    EXPECT_DOUBLE_EQ(S.LatencyCorrelation, 0.25);
    EXPECT_TRUE(S.LossEnabled);
    EXPECT_EQ(S.LossValue, 30);
    EXPECT_EQ(S.LossType, EffectFixedNumber);
    EXPECT_EQ(S.LossBurstFrom, 3) << "the smaller burst control";
    EXPECT_EQ(S.LossBurstTo, 7);
    EXPECT_TRUE(S.DuplicationEnabled);
    EXPECT_EQ(S.DuplicationValue, 5);
    EXPECT_EQ(S.DuplicationType, EffectFixedNumber);
    EXPECT_TRUE(S.ReorderingEnabled);
    EXPECT_EQ(S.ReorderingShare, 9);
    EXPECT_EQ(S.ReorderingGap, 4);
    EXPECT_TRUE(S.CorruptionEnabled);
    EXPECT_EQ(S.CorruptionKind, CorruptBitRate);
    EXPECT_EQ(S.CorruptionValue, 12);
    EXPECT_EQ(S.CorruptionBerUnit, BerPerMinute);
    EXPECT_TRUE(Engine.PortBlocking.Enabled);
    EXPECT_EQ(Engine.PortBlocking.Ports(80), PortSetTcp);
    // One application of every group counts as one notification.
    EXPECT_EQ(View.SettingsAppliedCount, 1);
}

TEST_F(SettingsTest, OnlyTheNamedGroupAndTheDirectionAreApplied)
{
    C.rgDirection = DirectionIncoming;
    C.cbEnableLoss = true;
    C.cbEnableLatency = true;
    // Only latency is applied, but the direction comes along with it, while loss stays off.
    Session.UpdateSettings(sgLatency);
    EXPECT_EQ(S.Direction, DirectionIncoming);
    EXPECT_TRUE(S.LatencyEnabled);
    EXPECT_FALSE(S.LossEnabled);
}

TEST_F(SettingsTest, ChangingALossControlEndsARunInProgress)
{
    // A burst still in progress is cleared by any change to the loss group.
    Engine.Settings.LossBurstLeft = 5;
    Session.UpdateSettings(sgLoss);
    EXPECT_EQ(S.LossBurstLeft, 0);
}

TEST_F(SettingsTest, CorruptionValuesFromText)
{
    struct {
        int Kind;
        const char* Text;
        std::int32_t Count;
        double Ratio;
    } cases[] = {
        {CorruptBitRate, "abc", 0, 0},      {CorruptBitRate, "250", 250, 0},  {CorruptBitRate, "-3", 0, 0},
        {CorruptBitRatio, "1e-6", 0, 1e-6}, {CorruptBitRatio, "0,5", 0, 0.5}, {CorruptBitRatio, "10e-7", 0, 1e-6},
        {CorruptBitRatio, "x", 0, 0},       {CorruptBitRatio, "-1e-3", 0, 0},
    };
    for (const auto& c : cases) {
        // Both values are reset for each case so a value left by an earlier case cannot satisfy
        // the check.
        Engine.Settings.CorruptionValue = 0;
        Engine.Settings.CorruptionRatio = 0;
        C.rbCorrupt = c.Kind;
        C.leCorruptBerValue = c.Text;
        Session.UpdateSettings(sgCorruption);
        EXPECT_EQ(S.CorruptionKind, c.Kind) << c.Text;
        EXPECT_EQ(S.CorruptionValue, c.Count) << c.Text;
        EXPECT_DOUBLE_EQ(S.CorruptionRatio, c.Ratio) << c.Text;
    }
    EXPECT_TRUE(Messages.Errors().empty()) << "a bad number is 0, not an error";
}

TEST_F(SettingsTest, BadIndexesGiveTheirMessagesAndKeepEarlierGroups)
{
    struct {
        void (*Break)(TEffectControls&);
        std::uint8_t Group;
        const char* Message;
    } cases[] = {
        {[](TEffectControls& c) { c.rgDelaySettings = 2; }, sgLatency, "Wrong latency kind"},
        {[](TEffectControls& c) { c.rgLossType = -1; }, sgLoss, "Wrong loss type"},
        {[](TEffectControls& c) { c.rgDuplicationType = 5; }, sgDuplication, "Wrong duplication type"},
        {[](TEffectControls& c) { c.rgDirection = 3; }, sgReordering, "Unable to set the transfer direction"},
        {[](TEffectControls& c) { c.cmbRates = 99; }, sgRate, "Unable to set the transfer rate"},
    };
    for (const auto& c : cases) {
        TEffectControls controls;
        // A valid rate makes the broken control the only failure, except in the rate case, which
        // overwrites it with 99.
        controls.cmbRates = Session.Rates.IndexOfName("Unlimited");
        c.Break(controls);
        // The whole set of controls is replaced, so nothing from the previous case remains.
        C = controls;
        Session.UpdateSettings(c.Group);
        ASSERT_FALSE(Messages.Errors().empty());
        EXPECT_EQ(Messages.Errors().back(), c.Message);
    }
    // No failing group counted as applied.
    EXPECT_EQ(View.SettingsAppliedCount, 0);

    // Group 0 stops at the failure: what came before it stays applied.
    TEffectControls controls;
    controls.cmbRates = Session.Rates.IndexOfName("Unlimited");
    controls.cbEnableLatency = true;
    controls.cbEnableLoss = true;
    // Loss type 9 is invalid: latency, which comes before loss, stays applied, and duplication,
    // which comes after, is never reached.
    controls.rgLossType = 9;
    controls.cbEnableDuplication = true;
    C = controls;
    Session.UpdateSettings(sgAll);
    EXPECT_EQ(Messages.Errors().back(), "Wrong loss type");
    EXPECT_TRUE(S.LatencyEnabled);
    EXPECT_TRUE(S.LossEnabled) << "set before the type was checked";
    EXPECT_FALSE(S.DuplicationEnabled);
}

TEST_F(SettingsTest, NoRateSelectedChangesNothingNotEvenTheDirection)
{
    // An index of -1 means no rate is selected.
    C.cmbRates = -1;
    C.rgDirection = DirectionIncoming;
    Session.UpdateSettings(sgRate);
    EXPECT_THAT(Messages.Errors(), ElementsAre("Unable to set the transfer rate"));
    // The direction is not applied when the rate group fails.
    EXPECT_EQ(S.Direction, DirectionBoth);
}

TEST_F(SettingsTest, RatesAreBytesPerSecondPerDirection)
{
    Session.Rates.Add(MakeShapingRate("dual", "30007:Unlimited"));
    // The newly added rate is the last entry in the table.
    C.cmbRates = static_cast<int>(Session.Rates.Count()) - 1;
    Session.UpdateSettings(sgRate);
    // The unlimited side gives a rate of 0.
    EXPECT_EQ(Engine.Counters.RateIn, 3750) << "30007 / 8, remainder dropped";
    EXPECT_EQ(Engine.Counters.RateOut, 0);
}

// A bad list entered with Enter (group 7) keeps the previous list, its
// enabled flag and the direction; the same list applied with everything
// (group 0, session start) leaves the items before the bad one in force.
TEST_F(SettingsTest, BadPortListOnEnterVersusSessionStart)
{
    C.cbBlocking = true;
    C.leBlocking = "t443";
    Session.UpdateSettings(sgBlocking);
    ASSERT_EQ(Engine.PortBlocking.Ports(443), PortSetTcp);

    // The control turns blocking off, but the failed parse below keeps it on, along with the old
    // list.
    C.cbBlocking = false;
    C.rgDirection = DirectionIncoming;
    C.leBlocking = "80, 81, 70000, 82";
    Session.UpdateSettings(sgBlocking);
    EXPECT_THAT(Messages.Errors(), ElementsAre("70000 is out of range"));
    EXPECT_TRUE(Engine.PortBlocking.Enabled);
    EXPECT_EQ(Engine.PortBlocking.Ports(443), PortSetTcp);
    EXPECT_EQ(Engine.PortBlocking.Ports(80), 0);
    EXPECT_EQ(S.Direction, DirectionBoth);

    // Applying every group re-parses the same list: entries 80 and 81 take effect, 82 is never
    // reached, and the control's off state and the incoming direction are applied.
    Session.UpdateSettings(sgAll);
    EXPECT_THAT(Messages.Errors(), ElementsAre("70000 is out of range", "70000 is out of range"))
        << "the session start reports the bad entry again";
    EXPECT_FALSE(Engine.PortBlocking.Enabled);
    EXPECT_EQ(Engine.PortBlocking.Ports(443), 0);
    EXPECT_EQ(Engine.PortBlocking.Ports(80), PortSetBoth);
    EXPECT_EQ(Engine.PortBlocking.Ports(81), PortSetBoth);
    EXPECT_EQ(Engine.PortBlocking.Ports(82), 0);
    EXPECT_EQ(S.Direction, DirectionIncoming);
}

TEST_F(SettingsTest, DefaultRateSelectionIsUnlimited)
{
    // The default selection points at the entry named "Unlimited".
    EXPECT_EQ(Session.Rates[static_cast<std::size_t>(C.cmbRates)].Name, "Unlimited");
    TShapingRateTable noUnlimited;
    noUnlimited.Add({"b", 9000, 9000});
    noUnlimited.Add({"a", 8000, 8000});
    // With no unlimited entry, FillRatesCombo sorts the table by name and selects the first entry,
    // so "a" comes before "b".
    EXPECT_EQ(FillRatesCombo(noUnlimited), 0);
    EXPECT_EQ(noUnlimited[0].Name, "a");
    TShapingRateTable empty;
    // An empty table yields -1, meaning no selection.
    EXPECT_EQ(FillRatesCombo(empty), -1);
    TShapingRateTable lower;
    lower.Add({"fast", 9000, 9000});
    lower.Add({"unlimited", 0, 0});
    EXPECT_EQ(FillRatesCombo(lower), 0) << "found without regard to case";
}

}  // namespace
}  // namespace lagforge::test
