/*
 * Checks the built-in network presets: their fixed order and values, the texts shown for a preset
 * row, and what applying a preset does. Applying works on bare effect controls with a shaping-rate
 * table, and through a running session into the engine. ApplyPreset finds or adds a rate entry by
 * the preset's exact name and selects it. It also sets the latency and loss controls, and the
 * tests check that no other control changes.
 */
#include "config/Presets.h"

#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;

// Searches the preset list linearly for an exact name match. When nothing matches it throws, so a
// renamed preset fails the test with its name in the message rather than returning a bad
// reference.
const TPresetItem& Preset(const char* name)
{
    for (const TPresetItem& p : PresetItems())
        if (p.Name == name)
            return p;
    throw std::runtime_error(std::string("no preset ") + name);
}

TEST(PresetsTest, NinePresetsInTheirOrder)
{
    std::vector<std::string> names;
    for (const TPresetItem& p : PresetItems())
        names.push_back(p.Name);
    EXPECT_THAT(names, ElementsAre("3G, good signal", "3G, average quality", "3G, lossy conditions",
                                   "Edge, good signal", "Edge, average quality", "Edge, lossy conditions",
                                   "WiFi, good signal", "WiFi, average quality", "WiFi, lossy conditions"));
    // Compares whole items, because the name list alone would not catch a changed speed or other
    // value.
    EXPECT_EQ(PresetItems()[4], (TPresetItem{PresetKindEdge, "Edge, average quality", 240000, 200000, 420, 0}));
    EXPECT_EQ(PresetItems()[8], (TPresetItem{PresetKindWiFi, "WiFi, lossy conditions", 40000000, 33000000, 0, 1}));
}

TEST(PresetsTest, RowTextsShowTheSpeedsWithUnits)
{
    EXPECT_THAT(PresetRowTexts(Preset("3G, good signal")),
                ElementsAre("3G, good signal", "850 kbit/s", "420 kbit/s", "90", "0"));
    EXPECT_THAT(PresetRowTexts(Preset("WiFi, good signal")),
                ElementsAre("WiFi, good signal", "45.0 Mbit/s", "40.0 Mbit/s", "0", "0"));
}

class PresetsApplyTest : public ::testing::Test {
protected:
    PresetsApplyTest()
    {
        // FillRatesCombo returns the selected index for the default table. The other controls get
        // non-default values so that the final "nothing else is touched" check has values that
        // could be lost.
        LoadDefaultRates(Rates);
        C.cmbRates = FillRatesCombo(Rates);
        C.rgDirection = DirectionOutgoing;
        C.cbEnableReordering = true;
        C.leBlocking = "t80";
        C.udLatencyCorrelation = 40;
    }
    TEffectControls C;
    TShapingRateTable Rates;
};

TEST_F(PresetsApplyTest, ALossyPresetAddsItsRateAndSetsLatencyAndLoss)
{
    const std::size_t count = Rates.Count();
    // Copied before applying. Only the fields set below may differ after the call.
    TEffectControls expected = C;
    ApplyPreset(Preset("3G, lossy conditions"), C, Rates);

    ASSERT_EQ(Rates.Count(), count + 1);
    // A negative index would make the lookup below out of range, so the test stops here.
    ASSERT_GE(C.cmbRates, 0);
    EXPECT_EQ(Rates[static_cast<std::size_t>(C.cmbRates)], (TShapingRate{"3G, lossy conditions", 780000, 330000}));
    TShapingRateTable sorted = Rates;
    sorted.Sort();
    EXPECT_EQ(sorted, Rates) << "the table is sorted again, so the index is the combo's";

    // The expected index is taken from the result, since the table is re-sorted after the entry is
    // added.
    expected.cmbRates = C.cmbRates;
    expected.cbEnableLatency = true;
    expected.rgDelaySettings = LatencyFixed;
    expected.udDelayFrom = 100;
    expected.udDelayTo = 100;
    expected.tbLatency = 100;
    expected.cbEnableLoss = true;
    expected.rgLossType = EffectPercentage;
    expected.tbPacketLoss = 10;
    EXPECT_EQ(C, expected) << "nothing else is touched";

    // The same preset again finds its entry and adds nothing.
    ApplyPreset(Preset("3G, lossy conditions"), C, Rates);
    EXPECT_EQ(Rates.Count(), count + 1);
}

TEST_F(PresetsApplyTest, APresetWithoutLatencyOrLossClearsTheirCheckBoxesButStillSetsTheirControls)
{
    // Both effects start enabled and the loss type starts as fixed number, so every assertion
    // below shows a change made by the preset.
    C.cbEnableLatency = true;
    C.cbEnableLoss = true;
    C.rgLossType = EffectFixedNumber;
    ApplyPreset(Preset("WiFi, good signal"), C, Rates);
    EXPECT_FALSE(C.cbEnableLatency);
    EXPECT_EQ(C.udDelayFrom, 0);
    EXPECT_EQ(C.udDelayTo, 0);
    // The slider still gets 100 and the loss type switches to percentage, even though both check
    // boxes end up cleared.
    EXPECT_EQ(C.tbLatency, 100);
    EXPECT_FALSE(C.cbEnableLoss);
    EXPECT_EQ(C.rgLossType, EffectPercentage);
    EXPECT_EQ(C.tbPacketLoss, 0);
}

TEST_F(PresetsApplyTest, TheUsersEntryIsFoundByItsExactName)
{
    ApplyPreset(Preset("Edge, good signal"), C, Rates);
    // The index is looked up by name because the first apply re-sorted the table.
    const int first = Rates.IndexOfName("Edge, good signal");
    // Edited rates are kept.
    Rates[static_cast<std::size_t>(first)].SpeedIn = 9600;
    ApplyPreset(Preset("Edge, good signal"), C, Rates);
    // The entry's SpeedIn stays 9600 after the second apply, while the outgoing speed stays the
    // preset's 200000.
    EXPECT_EQ(Rates[static_cast<std::size_t>(C.cmbRates)], (TShapingRate{"Edge, good signal", 9600, 200000}));
    // Renamed, it is no longer the preset's: a new entry is added.
    Rates[static_cast<std::size_t>(C.cmbRates)].Name = "edge, good signal";
    const std::size_t count = Rates.Count();
    ApplyPreset(Preset("Edge, good signal"), C, Rates);
    EXPECT_EQ(Rates.Count(), count + 1);
    // The new entry carries the preset's own speeds (250000 and 200000), not the edited 9600, and
    // the renamed entry is left in the table.
    EXPECT_EQ(Rates[static_cast<std::size_t>(C.cmbRates)], (TShapingRate{"Edge, good signal", 250000, 200000}));
}

class PresetsSessionTest : public EngineFixture {};

TEST_F(PresetsSessionTest, ApplyingAPresetAppliesAllSettings)
{
    {
        // The engine settings are shared, so the resolution is changed under their lock before the
        // preset is applied.
        std::lock_guard lock(Engine.SettingsLock);
        Engine.Settings.LossPercentageResolution = 10000;
    }
    ApplyPreset(Session, Preset("Edge, lossy conditions"));
    // An empty list means applying reported no errors.
    EXPECT_THAT(Messages.Errors(), ElementsAre());
    EXPECT_EQ(Engine.Counters.RateIn, 30000);
    EXPECT_EQ(Engine.Counters.RateOut, 25000);
    EXPECT_TRUE(Engine.Settings.LatencyEnabled);
    EXPECT_EQ(Engine.Settings.DelayFrom, 420);
    EXPECT_EQ(Engine.Settings.LatencyShare, 100);
    EXPECT_TRUE(Engine.Settings.LossEnabled);
    // Position 10 whatever the resolution: 0.1 percent at 10000 steps.
    EXPECT_EQ(Engine.Settings.LossValue, 10);
}

}  // namespace
}  // namespace lagforge::test
