/*
 * Tests the simulator's main window through WindowFixture, which provides the form, its session,
 * the engine, a simulated driver, a message sink and a settings folder. Tests find widgets and
 * actions by object name, act as a user would, then check the widgets and what the engine holds.
 * Engine fields are read under SettingsLock or ShaperLock. Two parameterised tables check that
 * each change handler hands over only its own settings group, and that each failing start leaves
 * the window stopped with one error. The other tests cover enable rules, label wording, start and
 * stop, the timer tick, profiles, options, state kept across close and reopen, graph history and
 * file dialogs, which are replaced through the form's FileDialog hook.
 */
#include "config/RegistrySettings.h"
#include "tests/ui/UiTest.h"
#include "tests/ui/WindowFixture.h"
#include "ui/ChartSeam.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

namespace lagforge::test {
namespace {

using MainWindow = WindowFixture;

TEST_F(MainWindow, CreationSetsTheDefaults)
{
    OpenWindow();
    TEffectControls expected;
    // The default record differs from a value-initialised TEffectControls only in the rate index,
    // which points at "Unlimited".
    expected.cmbRates = Session->Rates.IndexOfName("Unlimited");
    EXPECT_EQ(Session->Controls, expected);

    EXPECT_EQ(Form->windowTitle(), "Kovrilo Lagforge");
    // The fixture's adapter choices give three entries, with sim0 current.
    EXPECT_EQ(Find<QComboBox>("cmbInterface")->count(), 3);
    EXPECT_EQ(Find<QComboBox>("cmbInterface")->currentText(), "sim0");
    EXPECT_EQ(Find<QComboBox>("cmbRates")->currentText(), "Unlimited");
    EXPECT_TRUE(Radio("rgDirection", DirectionBoth)->isChecked());
    EXPECT_EQ(Find<QSpinBox>("udDelayFrom")->value(), 100);
    EXPECT_EQ(Find<QSpinBox>("udDelayTo")->value(), 500);
    EXPECT_EQ(Find<QSlider>("tbLatency")->value(), 100);
    // The loss slider runs to 1000 under the default resolution, so value 1 reads as 1 / 1000 ×
    // 100 = 0.1%, as the loss and corruption labels below show.
    EXPECT_EQ(Find<QSlider>("tbPacketLoss")->maximum(), 1000);
    EXPECT_EQ(Find<QSpinBox>("udSnapLen")->value(), 65535);
    EXPECT_EQ(Find<QComboBox>("cmbCaptureMode")->currentText(), "Overwrite");
    EXPECT_EQ(Find<QComboBox>("cmbCorruptBerUnit")->currentText(), "per second");
    EXPECT_EQ(Find<QLabel>("lbApplyDelayOn")->text(), "Simulate latency for 100% of packets");
    EXPECT_EQ(Find<QLabel>("lbLossPercent")->text(), "Loss 0.1% packets");
    EXPECT_EQ(Find<QLabel>("lbCorruption")->text(), "Corrupt 0.1% packets");
    EXPECT_EQ(Find<QLabel>("leDelayFromLabel")->text(), "Delay (ms)");
    EXPECT_EQ(Find<QLineEdit>("leBlocking")->placeholderText(), "e.g. 135-139, u161, t445 (press Enter to apply)");
    // The delay spin box starts disabled while the latency check box that enables it is usable.
    EXPECT_FALSE(Find<QSpinBox>("udDelayFrom")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("cbEnableLatency")->isEnabled());

    QAction* start = Action("acStartStop");
    EXPECT_EQ(start->text(), "Start");
    EXPECT_EQ(start->toolTip(), "Start Operation");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(Action("acEffectView")->isChecked());
    EXPECT_FALSE(Action("acShowConnections")->isChecked());
    EXPECT_EQ(Action("acGraphGoBack")->shortcut(), QKeySequence("Ctrl+B"));
    EXPECT_EQ(Action("acGraphGoForward")->shortcut(), QKeySequence("Ctrl+F"));
    EXPECT_EQ(Action("acHelp")->shortcut(), QKeySequence("F1"));
    // The graph starts at the present, so there is nothing to go forward to.
    EXPECT_FALSE(Action("acGraphGoForward")->isEnabled());
    EXPECT_TRUE(Action("acCheckForUpdates")->isEnabled());
    // Creation must report no errors through the fixture's message sink.
    EXPECT_TRUE(Messages.Errors().empty());
}

// One row per change handler: what the user does, the settings group it
// must hand over, and what the engine then holds. Before the action every
// group's controls get a value that only that group's update hands over, so
// a handler that applies another group, or all of them, shows.
struct THandlerCase {
    // Used as the parameter's printed name and as the generated test name.
    const char* Name;
    // The settings group this action must hand over, and the only one whose sentinel may reach the
    // engine.
    int Group;
    // Performs the user action on the open window.
    std::function<void(WindowFixture&)> Act;
    // Checks that the action's own value arrived in the engine.
    std::function<bool(WindowFixture&)> Reached;
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const THandlerCase& c, std::ostream* os)
{
    *os << c.Name;
}

class HandlerGroups : public WindowFixture, public ::testing::WithParamInterface<THandlerCase> {};

// Whether group g's sentinel reached the engine.
bool SentinelReached(WindowFixture& f, int g)
{
    const TEmulationSettings s = f.EngineSettings();
    switch (g) {
    case sgRate:
        return f.EngineRates().first != 0;
    case sgLatency:
        return std::abs(s.LatencyCorrelation - 0.5) < 1e-9;
    case sgLoss:
        return s.LossBurstTo == 9;
    case sgDuplication:
        return s.DuplicationType == EffectFixedNumber;
    case sgReordering:
        return s.ReorderingGap == 9;
    case sgCorruption:
        return s.CorruptionValue == 500;
    case sgBlocking: {
        // Port blocking is not part of EngineSettings, so it is read straight from the engine
        // under its lock.
        std::lock_guard lock(f.Engine->SettingsLock);
        return f.Engine->PortBlocking.Enabled;
    }
    }
    return false;
}

TEST_P(HandlerGroups, EachControlReachesTheEngineThroughItsGroup)
{
    const THandlerCase& c = GetParam();
    OpenWindow();
    TEffectControls& controls = Session->Controls;
    // The sentinels go into the session record, not the widgets, so nothing reaches the engine
    // until some handler hands a group over.
    controls.cmbRates = Session->Rates.IndexOfName("64 Kbps (single channel ISDN)");
    controls.udLatencyCorrelation = 50;
    controls.udLossHi = 9;
    controls.rgDuplicationType = EffectFixedNumber;
    controls.udReorderingGap = 9;
    controls.tbCorruption = 500;
    controls.cbBlocking = true;
    controls.leBlocking = "t80";
    // Proves that setting the record alone handed nothing over; otherwise the later checks would
    // mean nothing.
    for (int g = sgRate; g <= sgBlocking; ++g)
        ASSERT_FALSE(SentinelReached(*this, g)) << g;

    c.Act(*this);
    EXPECT_TRUE(c.Reached(*this)) << c.Name;
    // Walks the groups from sgRate to sgBlocking as consecutive values. A handler that applied
    // sgAll would push every sentinel and fail here.
    for (int g = sgRate; g <= sgBlocking; ++g) {
        if (g != c.Group) {
            EXPECT_FALSE(SentinelReached(*this, g)) << c.Name << " applied group " << g;
        }
    }
    EXPECT_TRUE(Messages.Errors().empty()) << c.Name;
}

void Click(WindowFixture& f, const char* name)
{
    // A real mouse click, so the widget's own signals run the handler as they would for a user.
    QTest::mouseClick(f.Find<QAbstractButton>(name), Qt::LeftButton);
}
void ClickRadio(WindowFixture& f, const char* group, int index)
{
    QTest::mouseClick(f.Radio(group, index), Qt::LeftButton);
}
// setValue signals only on a real change, so each row uses a value that differs from the control's
// current one.
template <class T> void SetValue(WindowFixture& f, const char* name, int value)
{
    f.Find<T>(name)->setValue(value);
}

const THandlerCase HandlerCases[] = {
    {"cmbRates", sgRate,
     [](WindowFixture& f) {
         auto* combo = f.Find<QComboBox>("cmbRates");
         // setCurrentIndex does not emit activated, so the row emits it itself, the way a user's
         // choice would. The expected rate is 2000000 / 8 = 250000 bytes.
         const int i = combo->findText("2 Mbps (DSL, cable modem)");
         combo->setCurrentIndex(i);
         emit combo->activated(i);
     },
     [](WindowFixture& f) { return f.EngineRates().first == 2000000 / 8; }},
    {"rgDirection", sgRate, [](WindowFixture& f) { ClickRadio(f, "rgDirection", DirectionIncoming); },
     [](WindowFixture& f) { return f.EngineSettings().Direction == DirectionIncoming; }},
    {"cbEnableLatency", sgLatency, [](WindowFixture& f) { Click(f, "cbEnableLatency"); },
     [](WindowFixture& f) { return f.EngineSettings().LatencyEnabled; }},
    {"rgDelaySettings", sgLatency,
     [](WindowFixture& f) {
         // The enabling click belongs to the same group, so the check that no other group was
         // applied still holds.
         Click(f, "cbEnableLatency");
         ClickRadio(f, "rgDelaySettings", LatencyRandom);
     },
     [](WindowFixture& f) { return f.EngineSettings().LatencyKind == LatencyRandom; }},
    {"udDelayFrom", sgLatency, [](WindowFixture& f) { SetValue<QSpinBox>(f, "udDelayFrom", 250); },
     [](WindowFixture& f) { return f.EngineSettings().DelayFrom == 250; }},
    {"udDelayTo", sgLatency, [](WindowFixture& f) { SetValue<QSpinBox>(f, "udDelayTo", 750); },
     [](WindowFixture& f) { return f.EngineSettings().DelayTo == 750; }},
    {"tbLatency", sgLatency, [](WindowFixture& f) { SetValue<QSlider>(f, "tbLatency", 40); },
     [](WindowFixture& f) { return f.EngineSettings().LatencyShare == 40; }},
    {"udLatencyCorrelation", sgLatency, [](WindowFixture& f) { SetValue<QSpinBox>(f, "udLatencyCorrelation", 30); },
     [](WindowFixture& f) { return std::abs(f.EngineSettings().LatencyCorrelation - 0.3) < 1e-9; }},
    {"cbEnableLoss", sgLoss, [](WindowFixture& f) { Click(f, "cbEnableLoss"); },
     [](WindowFixture& f) { return f.EngineSettings().LossEnabled; }},
    {"rgLossType", sgLoss,
     [](WindowFixture& f) {
         Click(f, "cbEnableLoss");
         ClickRadio(f, "rgLossType", EffectFixedNumber);
     },
     [](WindowFixture& f) { return f.EngineSettings().LossType == EffectFixedNumber; }},
    {"tbPacketLoss", sgLoss, [](WindowFixture& f) { SetValue<QSlider>(f, "tbPacketLoss", 25); },
     [](WindowFixture& f) { return f.EngineSettings().LossValue == 25; }},
    {"udLossLo", sgLoss, [](WindowFixture& f) { SetValue<QSpinBox>(f, "udLossLo", 3); },
     [](WindowFixture& f) { return f.EngineSettings().LossBurstFrom == 3; }},
    {"udLossHi", sgLoss, [](WindowFixture& f) { SetValue<QSpinBox>(f, "udLossHi", 4); },
     [](WindowFixture& f) { return f.EngineSettings().LossBurstTo == 4; }},
    {"cbEnableDuplication", sgDuplication, [](WindowFixture& f) { Click(f, "cbEnableDuplication"); },
     [](WindowFixture& f) { return f.EngineSettings().DuplicationEnabled; }},
    {"rgDuplicationType", sgDuplication,
     [](WindowFixture& f) {
         Click(f, "cbEnableDuplication");
         ClickRadio(f, "rgDuplicationType", EffectPercentage);
     },
     [](WindowFixture& f) { return f.EngineSettings().DuplicationType == EffectPercentage; }},
    {"tbDuplication", sgDuplication, [](WindowFixture& f) { SetValue<QSlider>(f, "tbDuplication", 30); },
     [](WindowFixture& f) { return f.EngineSettings().DuplicationValue == 30; }},
    {"cbEnableReordering", sgReordering, [](WindowFixture& f) { Click(f, "cbEnableReordering"); },
     [](WindowFixture& f) { return f.EngineSettings().ReorderingEnabled; }},
    {"tbReordering", sgReordering, [](WindowFixture& f) { SetValue<QSlider>(f, "tbReordering", 35); },
     [](WindowFixture& f) { return f.EngineSettings().ReorderingShare == 35; }},
    {"udReorderingGap", sgReordering, [](WindowFixture& f) { SetValue<QSpinBox>(f, "udReorderingGap", 5); },
     [](WindowFixture& f) { return f.EngineSettings().ReorderingGap == 5; }},
    {"cbCorruption", sgCorruption, [](WindowFixture& f) { Click(f, "cbCorruption"); },
     [](WindowFixture& f) { return f.EngineSettings().CorruptionEnabled; }},
    {"rbCorruptBitRate", sgCorruption,
     [](WindowFixture& f) {
         Click(f, "cbCorruption");
         Click(f, "rbCorruptBitRate");
     },
     [](WindowFixture& f) { return f.EngineSettings().CorruptionKind == CorruptBitRate; }},
    {"tbCorruption", sgCorruption, [](WindowFixture& f) { SetValue<QSlider>(f, "tbCorruption", 40); },
     [](WindowFixture& f) { return f.EngineSettings().CorruptionValue == 40; }},
    {"cmbCorruptBerUnit", sgCorruption,
     [](WindowFixture& f) {
         Click(f, "cbCorruption");
         Click(f, "rbCorruptBitRate");
         // Only the index is set here, with no activated signal, so this handler must react to an
         // index change alone.
         f.Find<QComboBox>("cmbCorruptBerUnit")->setCurrentIndex(BerPerHour);
     },
     [](WindowFixture& f) { return f.EngineSettings().CorruptionBerUnit == BerPerHour; }},
    {"leCorruptBerValue", sgCorruption,
     [](WindowFixture& f) {
         Click(f, "cbCorruption");
         Click(f, "rbCorruptBitRate");
         // Typed one key at a time. 77 differs from the corruption sentinel of 500, so Reached
         // cannot pass on the sentinel.
         QTest::keyClicks(f.Find<QLineEdit>("leCorruptBerValue"), "77");
     },
     [](WindowFixture& f) { return f.EngineSettings().CorruptionValue == 77; }},
    {"cbBlocking", sgBlocking, [](WindowFixture& f) { Click(f, "cbBlocking"); },
     [](WindowFixture& f) {
         // The list handed over is the edit's (empty), not the record's.
         std::lock_guard lock(f.Engine->SettingsLock);
         return f.Engine->PortBlocking.Enabled && f.Engine->PortBlocking.PortCount() == 0;
     }},
    {"leBlocking", sgBlocking,
     [](WindowFixture& f) {
         Click(f, "cbBlocking");
         auto* edit = f.Find<QLineEdit>("leBlocking");
         QTest::keyClicks(edit, "u161");
         // Return is what applies the typed list; typing alone does not.
         QTest::keyClick(edit, Qt::Key_Return);
     },
     [](WindowFixture& f) {
         std::lock_guard lock(f.Engine->SettingsLock);
         // "u161" blocks port 161 for UDP only.
         return f.Engine->PortBlocking.Ports(161) == PortSetUdp;
     }},
};

// Names each instance after its row, so a failing handler shows up by name.
INSTANTIATE_TEST_SUITE_P(Window, HandlerGroups, ::testing::ValuesIn(HandlerCases),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(MainWindow, ThePortListIsAppliedOnlyOnEnterOrTheCheckBox)
{
    OpenWindow();
    Click(*this, "cbBlocking");  // on, with an empty list
    auto* edit = Find<QLineEdit>("leBlocking");
    QTest::keyClicks(edit, "t445");
    {
        std::lock_guard lock(Engine->SettingsLock);
        // Typed but not yet applied: the engine still holds the empty list that the check box
        // handed over.
        EXPECT_EQ(Engine->PortBlocking.PortCount(), 0u);
    }
    // Activation hands every group over again: the half-typed list stays out.
    Session->UpdateSettings(sgAll);
    {
        std::lock_guard lock(Engine->SettingsLock);
        EXPECT_EQ(Engine->PortBlocking.PortCount(), 0u);
    }
    QTest::keyClick(edit, Qt::Key_Return);
    std::lock_guard lock(Engine->SettingsLock);
    // After Return, "t445" blocks port 445 for TCP only.
    EXPECT_EQ(Engine->PortBlocking.Ports(445), PortSetTcp);
}

// Which controls are usable for a state of the check boxes, loss type and
// corruption kind.
struct TEnableCase {
    const char* Name;
    // The wanted state of the loss check box; the loop clicks it only when it differs.
    bool Loss;
    int LossType;
    bool Corruption;
    // Object name of the corruption kind radio to select.
    const char* CorruptionRadio;
    // Names of widgets that must be enabled in this state; Disabled lists those that must not be.
    std::vector<const char*> Enabled;
    std::vector<const char*> Disabled;
};

TEST_F(MainWindow, EnableRules)
{
    // The cases run in order on one window, so each one starts from the state the previous one
    // left.
    const TEnableCase cases[] = {
        {"all off",
         false,
         EffectPercentage,
         false,
         "rbCorruptPercent",
         {},
         {"tbPacketLoss", "udLossLo", "udLossHi", "tbCorruption", "leCorruptBerValue", "cmbCorruptBerUnit"}},
        {"loss percentage",
         true,
         EffectPercentage,
         false,
         "rbCorruptPercent",
         {"tbPacketLoss", "udLossLo", "udLossHi"},
         {}},
        {"loss fixed number",
         true,
         EffectFixedNumber,
         false,
         "rbCorruptPercent",
         {"tbPacketLoss"},
         {"udLossLo", "udLossHi", "leLossLoLabel"}},
        {"corruption percent",
         false,
         EffectPercentage,
         true,
         "rbCorruptPercent",
         {"tbCorruption", "lbCorruption"},
         {"leCorruptBerValue", "cmbCorruptBerUnit"}},
        {"bit error rate",
         false,
         EffectPercentage,
         true,
         "rbCorruptBitRate",
         {"leCorruptBerValue", "cmbCorruptBerUnit"},
         {"tbCorruption"}},
        {"bit error ratio",
         false,
         EffectPercentage,
         true,
         "rbCorruptBitRatio",
         {"leCorruptBerValue"},
         {"tbCorruption", "cmbCorruptBerUnit"}},
        {"corruption off, bit error rate",
         false,
         EffectPercentage,
         false,
         "rbCorruptBitRate",
         {},
         {"leCorruptBerValue", "cmbCorruptBerUnit", "tbCorruption", "rbCorruptBitRatio"}},
    };
    OpenWindow();
    for (const TEnableCase& c : cases) {
        if (Find<QCheckBox>("cbEnableLoss")->isChecked() != c.Loss)
            Click(*this, "cbEnableLoss");
        ClickRadio(*this, "rgLossType", c.LossType);
        if (Find<QCheckBox>("cbCorruption")->isChecked() != c.Corruption)
            Click(*this, "cbCorruption");
        // setChecked works even on a disabled radio, as in the last case where corruption is off;
        // clicked is emitted by hand because setChecked does not emit it.
        Find<QAbstractButton>(c.CorruptionRadio)->setChecked(true);
        emit Find<QAbstractButton>(c.CorruptionRadio)->clicked();
        Click(*this, "cbCorruption");  // the tab rule runs with the box's state
        // The second click puts the box back, so the rule has run with the case's own state.
        Click(*this, "cbCorruption");
        for (const char* name : c.Enabled)
            EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << c.Name << ": " << name;
        for (const char* name : c.Disabled)
            EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << c.Name << ": " << name;
    }
    // After the last case the value label keeps the count wording.
    EXPECT_EQ(Find<QLabel>("leCorruptBerValueLabel")->text(), "Number of bit errors:");
}

TEST_F(MainWindow, BerCheckMarksInvalidValuesAndHandsNothingOver)
{
    struct TCase {
        const char* Radio;
        const char* Text;
        bool Valid;
    } cases[] = {
        {"rbCorruptBitRate", "0", false},   {"rbCorruptBitRate", "10001", false}, {"rbCorruptBitRate", "10000", true},
        {"rbCorruptBitRatio", "0.5", true}, {"rbCorruptBitRatio", "1", false},    {"rbCorruptBitRatio", "1e-7", true},
    };
    OpenWindow();
    Click(*this, "cbCorruption");
    auto* edit = Find<QLineEdit>("leCorruptBerValue");
    for (const auto& c : cases) {
        Click(*this, c.Radio);
        // A known valid value first, so a refused one visibly leaves it.
        edit->setText(std::string(c.Radio) == "rbCorruptBitRate" ? "42" : "0.25");
        // The engine's state after the known valid value, to compare with once the case's text is
        // set.
        const TEmulationSettings before = EngineSettings();
        edit->setText(c.Text);
        const TEmulationSettings after = EngineSettings();
        // Refused text is marked through the edit's "invalid" property.
        EXPECT_EQ(edit->property("invalid").toBool(), !c.Valid) << c.Text;
        if (c.Valid) {
            EXPECT_TRUE(after.CorruptionValue != before.CorruptionValue ||
                        after.CorruptionRatio != before.CorruptionRatio)
                << c.Text;
        } else {
            EXPECT_EQ(after.CorruptionValue, before.CorruptionValue) << c.Text;
            EXPECT_EQ(after.CorruptionRatio, before.CorruptionRatio) << c.Text;
            // Nor does a later update of every group (the window's activation)
            // hand the refused value over: no bit errors instead.
            Session->UpdateSettings(sgAll);
            if (std::string(c.Radio) == "rbCorruptBitRate") {
                // A refused rate arrives as 0 bit errors; a refused ratio arrives as a ratio of 0.
                EXPECT_EQ(EngineSettings().CorruptionValue, 0) << c.Text;
            } else {
                EXPECT_EQ(EngineSettings().CorruptionRatio, 0) << c.Text;
            }
        }
    }
}

TEST_F(MainWindow, LabelsFollowTheResolutionAndTheLossType)
{
    // The resolutions are set by hand in the settings file.
    {
        // The registry settings are written first, then two integers in the "Global" section are
        // overwritten in the same file, so the window reads them when it opens.
        TRegistrySettings stored;
        stored.Options.Resolutions = {10000, 100, 1000};
        SaveRegistrySettings(SettingsFile, stored);
        TSettingsStore store(SettingsFile);
        store.Load();
        store.Root().WriteInteger("Global", "LossPercentageResolution", 10000);
        store.Root().WriteInteger("Global", "DuplicationPercentageResolution", 100);
        store.Save();
    }
    OpenWindow();
    for (const char* check : {"cbEnableLoss", "cbEnableDuplication", "cbEnableLatency"})
        Click(*this, check);
    Find<QSlider>("tbPacketLoss")->setValue(25);
    // 25 on a loss resolution of 10000 gives 25 / 10000 × 100 = 0.25%; on the duplication
    // resolution of 100 it gives 25%; reordering's 2.5% means a resolution of 1000.
    EXPECT_EQ(Find<QLabel>("lbLossPercent")->text(), "Loss 0.25% packets");
    Find<QSlider>("tbDuplication")->setValue(25);
    EXPECT_EQ(Find<QLabel>("lbDuplication")->text(), "Duplicate 25% packets");
    Find<QSlider>("tbReordering")->setValue(25);
    EXPECT_EQ(Find<QLabel>("lbReordering")->text(), "Reorder 2.5% packets");
    ClickRadio(*this, "rgLossType", EffectFixedNumber);
    Find<QSlider>("tbPacketLoss")->setValue(2);
    // In fixed-number mode the slider value is a packet interval written with an ordinal suffix: 2
    // gives "2nd", 21 gives "21st".
    EXPECT_EQ(Find<QLabel>("lbLossPercent")->text(), "Lose every 2nd packet");
    ClickRadio(*this, "rgDuplicationType", EffectFixedNumber);
    Find<QSlider>("tbDuplication")->setValue(21);
    EXPECT_EQ(Find<QLabel>("lbDuplication")->text(), "Duplicate every 21st packet");
    ClickRadio(*this, "rgDelaySettings", LatencyRandom);
    // The random kind renames the first delay to "Delay from" and shows the upper bound; the fixed
    // kind hides both the upper bound and the correlation.
    EXPECT_EQ(Find<QLabel>("leDelayFromLabel")->text(), "Delay from (ms)");
    EXPECT_FALSE(Find<QSpinBox>("udDelayTo")->isHidden());
    ClickRadio(*this, "rgDelaySettings", LatencyFixed);
    EXPECT_TRUE(Find<QSpinBox>("udDelayTo")->isHidden());
    EXPECT_TRUE(Find<QSpinBox>("udLatencyCorrelation")->isHidden());
}

TEST_F(MainWindow, StartAndStop)
{
    OpenWindow();
    QAction* start = Action("acStartStop");
    start->trigger();
    ASSERT_TRUE(Session->Running());
    // The running caption carries an accelerator "&" that the caption at creation lacks.
    EXPECT_EQ(start->text(), "&Stop");
    EXPECT_EQ(start->toolTip(), "Stop Operation");
    EXPECT_TRUE(start->isEnabled());
    // The adapter box and bridging stay locked while the session runs.
    EXPECT_FALSE(Find<QComboBox>("cmbInterface")->isEnabled());
    EXPECT_FALSE(Action("acBridging")->isEnabled());
    EXPECT_TRUE(Find<QTimer>("Timer")->isActive());
    EXPECT_TRUE(Find<QTimer>("TimerConnections")->isActive());
    // The capture thread takes the adapter over.
    EXPECT_TRUE(QTest::qWaitFor([this] { return Driver.AdapterMode(Eth0) == MSTCP_FLAG_TUNNEL; }, 5000));
    // Every control stays usable while the session runs.
    EXPECT_TRUE(Find<QCheckBox>("cbEnableLatency")->isEnabled());

    start->trigger();
    EXPECT_FALSE(Session->Running());
    EXPECT_EQ(start->text(), "&Start");
    EXPECT_EQ(start->toolTip(), "Start Operation");
    EXPECT_TRUE(Find<QComboBox>("cmbInterface")->isEnabled());
    EXPECT_TRUE(Action("acBridging")->isEnabled());
    EXPECT_FALSE(Find<QTimer>("Timer")->isActive());
    // Stopping gives the adapter back: its mode returns to 0 and no process is left in the engine.
    EXPECT_EQ(Driver.AdapterMode(Eth0), 0u);
    EXPECT_FALSE(Engine->HasProcess());
    EXPECT_TRUE(Messages.Errors().empty());
}

// A start that fails at any step leaves the window stopped with nothing
// allocated, and says why.
struct TFailedStart {
    const char* Name;
    // Sets up one cause of failure after the window opens, so it is the start that fails and not
    // the window's creation.
    std::function<void(WindowFixture&)> Arrange;
    const char* Message;  // the start of the message
};

void PrintTo(const TFailedStart& c, std::ostream* os)
{
    *os << c.Name;
}

class FailedStart : public WindowFixture, public ::testing::WithParamInterface<TFailedStart> {};

// Checks that no writer, latency queue, process, active timer or adapter mode is left behind, and
// that the start action is usable again.
TEST_P(FailedStart, LeavesTheWindowStopped)
{
    OpenWindow();
    GetParam().Arrange(*this);
    Action("acStartStop")->trigger();
    EXPECT_FALSE(Session->Running());
    EXPECT_FALSE(Engine->HasProcess());
    EXPECT_EQ(Engine->BeforeWriter, nullptr);
    EXPECT_EQ(Engine->AfterWriter, nullptr);
    EXPECT_EQ(Engine->LatencyQueue, nullptr);
    EXPECT_EQ(Action("acStartStop")->text(), "Start");
    EXPECT_TRUE(Action("acStartStop")->isEnabled());
    EXPECT_TRUE(Find<QComboBox>("cmbInterface")->isEnabled());
    EXPECT_FALSE(Find<QTimer>("Timer")->isActive());
    EXPECT_FALSE(Find<QTimer>("TimerConnections")->isActive());
    EXPECT_EQ(Driver.AdapterMode(Eth0), 0u);
    ASSERT_EQ(Messages.Errors().size(), 1u);
    // rfind with position 0 matches only at the start, so this tests that the single error begins
    // with the row's message.
    EXPECT_EQ(Messages.Errors()[0].rfind(GetParam().Message, 0), 0u) << Messages.Errors()[0];
}

const TFailedStart FailedStarts[] = {
    {"CaptureFile",
     [](WindowFixture& f) {
         // Capture is switched on with a file under a folder that does not exist, so the capture
         // file cannot be created.
         QTest::mouseClick(f.Find<QCheckBox>("cbEnableCapture"), Qt::LeftButton);
         f.Find<QLineEdit>("beCaptureBefore")
             ->setText(QString::fromStdString((f.Folder / "no/such/dir/a.pcap").string()));
     },
     "Cannot create file"},
    {"BridgeInvalid",
     [](WindowFixture& f) {
         f.Session->BridgeSettings.Enabled = true;
         f.Session->BridgeSettings.Set("sim0", "gone");
     },
     BridgeInvalidText},
    {"AdapterNotInBridge",
     [](WindowFixture& f) {
         f.Session->BridgeSettings.Enabled = true;
         // The bridge names sim1 and ppp0 while the window's adapter is sim0.
         f.Session->BridgeSettings.Set("sim1", "ppp0");
     },
     AdapterNotInBridgeText},
};

INSTANTIATE_TEST_SUITE_P(Window, FailedStart, ::testing::ValuesIn(FailedStarts),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(MainWindow, ACaptureThreadThatCannotTakeTheAdapterOverEndsTheSessionAtTheNextTick)
{
    OpenWindow();
    // The simulated driver is told to fail SetAdapterMode, which the capture thread needs to take
    // the adapter over.
    Driver.FailCall(TSimulatedDriver::TCall::SetAdapterMode, 1);
    Action("acStartStop")->trigger();
    // The thread's report reaches the main thread through the event loop.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Messages.Errors().empty(); }, 5000));
    // The exact text that the capture thread's failure is reported with.
    EXPECT_EQ(Messages.Errors()[0], "Error occured in TNormalProcess.TNormalThread: Failed to set filter");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Engine->Capturing(); }, 5000));
    // Capture has ended, but the session still counts as running until the tick notices.
    EXPECT_TRUE(Session->Running());
    // Runs the tick by hand instead of waiting for the timer.
    Form->TimerTimer();
    EXPECT_FALSE(Session->Running());
    EXPECT_EQ(Action("acStartStop")->text(), "&Start");
    EXPECT_FALSE(Engine->HasProcess());
}

TEST_F(MainWindow, LoadingAProfileDuringASessionStopsIt)
{
    OpenWindow();
    const auto profile = Folder / "p.xml";
    // The profile is saved before the start, so loading it later succeeds.
    SaveProfile(*Session, profile.string(), SettingsFile);
    Action("acStartStop")->trigger();
    ASSERT_TRUE(Session->Running());
    // Replaces the file dialog with a fixed answer: the profile path and index 0. It also checks
    // that an open dialog was asked for, with the profile filter.
    Form->FileDialog = [&](const TSimulatorForm::TFileDialogRequest& request) {
        EXPECT_FALSE(request.Save);
        EXPECT_EQ(request.Filter, "Profiles (*.xml)|*.xml");
        EXPECT_EQ(request.DefaultSuffix, ".xml");
        return TSimulatorForm::TFileDialogAnswer{QString::fromStdString(profile.string()), 0};
    };
    Action("acLoadProfile")->trigger();
    EXPECT_FALSE(Session->Running());
    EXPECT_EQ(Action("acStartStop")->text(), "&Start");
    EXPECT_TRUE(Messages.Errors().empty());
}

TEST_F(MainWindow, ConfirmingOptionsDuringASessionPutsTheSlidersBackToOne)
{
    OpenWindow();
    // Loss is switched on so the loss slider's value reaches the engine.
    Click(*this, "cbEnableLoss");
    for (const char* name : {"tbPacketLoss", "tbDuplication", "tbReordering", "tbCorruption"})
        Find<QSlider>(name)->setValue(50);
    Action("acStartStop")->trigger();
    ASSERT_TRUE(Session->Running());
    ASSERT_EQ(EngineSettings().LossValue, 50);
    TOptions options = Form->Options();
    options.MaxQueueSize = 500;
    // Confirming options while the session runs puts each of the four effect sliders back to 1, in
    // the widgets and in the engine, hands over the new queue size and keeps the session running.
    Form->SetOptions(options);
    for (const char* name : {"tbPacketLoss", "tbDuplication", "tbReordering", "tbCorruption"})
        EXPECT_EQ(Find<QSlider>(name)->value(), 1) << name;
    const TEmulationSettings s = EngineSettings();
    EXPECT_EQ(s.LossValue, 1);
    EXPECT_EQ(s.DuplicationValue, 1);
    EXPECT_EQ(s.ReorderingShare, 1);
    EXPECT_EQ(s.CorruptionValue, 1);
    EXPECT_EQ(Engine->MaxQueueSize.load(), 500u);
    EXPECT_TRUE(Session->Running());
}

TEST_F(MainWindow, StepBackwardStopsAt1800)
{
    OpenWindow();
    QAction* back = Action("acGraphGoBack");
    QAction* forward = Action("acGraphGoForward");
    // Each step goes 60 back: 30 steps reach the limit of 1800. After 29 steps both directions are
    // still possible.
    for (int i = 0; i < 29; ++i)
        back->trigger();
    EXPECT_TRUE(back->isEnabled());
    EXPECT_TRUE(forward->isEnabled());
    back->trigger();
    EXPECT_EQ(Form->Graph().HistoryOffset(), 1800);
    EXPECT_FALSE(back->isEnabled());
    // Thirty steps forward return to offset 0, where forward is disabled again.
    for (int i = 0; i < 30; ++i)
        forward->trigger();
    EXPECT_EQ(Form->Graph().HistoryOffset(), 0);
    EXPECT_FALSE(forward->isEnabled());
}

TEST_F(MainWindow, StatusPanelsFollowTheirConditions)
{
    struct TCase {
        const char* Name;
        int Panel;
        std::function<void(WindowFixture&)> Act;
    } cases[] = {
        {"Filter", 0,
         [](WindowFixture& f) {
             // The filter scope is set straight in the engine, under its lock, since no control is
             // clicked for it.
             std::lock_guard lock(f.Engine->SettingsLock);
             f.Engine->Filter.Scope = fsMatching;
         }},
        {"Speed Limit", 1,
         [](WindowFixture& f) {
             auto* combo = f.Find<QComboBox>("cmbRates");
             const int i = combo->findText("64 Kbps (single channel ISDN)");
             combo->setCurrentIndex(i);
             emit combo->activated(i);
         }},
        {"Latency", 2, [](WindowFixture& f) { Click(f, "cbEnableLatency"); }},
        {"Packet Loss", 3, [](WindowFixture& f) { Click(f, "cbEnableLoss"); }},
        {"Duplication", 4, [](WindowFixture& f) { Click(f, "cbEnableDuplication"); }},
        {"Reordering", 5, [](WindowFixture& f) { Click(f, "cbEnableReordering"); }},
        {"Corruption", 6, [](WindowFixture& f) { Click(f, "cbCorruption"); }},
        {"Port Blocking", 7, [](WindowFixture& f) { Click(f, "cbBlocking"); }},
        {"Capture", 8, [](WindowFixture& f) { Click(f, "cbEnableCapture"); }},
    };
    OpenWindow();
    TStatusPanels& panels = Form->StatusPanels();
    // Each check is preceded by grab(), which renders the panels before Shown is read.
    panels.grab();
    for (bool shown : panels.Shown())
        EXPECT_FALSE(shown);
    TStatusConditions expected{};
    // The effects are switched on one after another, so the expected set grows case by case and
    // each case also checks that the earlier panels stay on.
    for (const auto& c : cases) {
        c.Act(*this);
        expected[c.Panel] = true;
        panels.grab();
        EXPECT_EQ(panels.Shown(), expected) << c.Name;
        EXPECT_STREQ(TStatusPanels::PanelText(c.Panel), c.Name);
    }
    // "Unlimited" clears the orange once it is handed over.
    auto* combo = Find<QComboBox>("cmbRates");
    const int unlimited = combo->findText("Unlimited");
    combo->setCurrentIndex(unlimited);
    // activated is emitted by hand, since setCurrentIndex does not emit it; the panel clears only
    // once the rate is handed over.
    emit combo->activated(unlimited);
    panels.grab();
    EXPECT_FALSE(panels.Shown()[1]);
}

TEST_F(MainWindow, TheTickFeedsTheSamplesAndTheCountersAndEndsARunTimeLimit)
{
    OpenWindow();
    // With a limit of 2, the second tick ends the run.
    Form->RunTimeLimit = 2;
    Action("acStartStop")->trigger();
    ASSERT_TRUE(Session->Running());
    Engine->TotalBytesIn += 1000;
    Engine->TotalBytesOut += 20;
    {
        std::lock_guard lock(Engine->ShaperLock);
        Engine->Counters.SentBytesIn = 1000;
        Engine->Counters.SentBytesOut = 999;
        Engine->Counters.DroppedIn = 2;
        Engine->Counters.DroppedOut = 3;
    }
    bool closed = false;
    QObject::connect(Form.get(), &TSimulatorForm::Closed, [&closed] { closed = true; });
    // The first tick records a sample of 1000 bytes in and 20 bytes out. The stats show 1000 /
    // 1024 ≈ 0.98 KB for bytes received, 999 bytes sent, and 2 + 3 = 5 dropped.
    Form->TimerTimer();
    ASSERT_EQ(Form->TimedData().size(), 1u);
    EXPECT_EQ(Form->TimedData()[0].BytesIn, 1000u);
    EXPECT_EQ(Form->TimedData()[0].BytesOut, 20u);
    auto* stats = Find<QTreeWidget>("ListViewStats");
    EXPECT_EQ(stats->topLevelItem(0)->text(0), "Bytes Received / Sent");
    EXPECT_EQ(stats->topLevelItem(0)->text(1), "0.98 KB / 999");
    EXPECT_EQ(stats->topLevelItem(1)->text(1), "5");
    EXPECT_TRUE(Session->Running());
    Form->TimerTimer();
    // Totals did not change between ticks, so the second sample holds 0: samples are differences
    // per tick.
    EXPECT_EQ(Form->TimedData()[1].BytesIn, 0u);
    EXPECT_FALSE(Session->Running());
    // Ending the run through the time limit emits Closed.
    EXPECT_TRUE(closed);
}

TEST_F(MainWindow, ClosingStoresWhatTheNextStartRestores)
{
    OpenWindow();
    TOptions options = Form->Options();
    options.GraphUnit = GraphUnitBytes;
    options.MaxQueueSize = 1234;
    Form->SetOptions(options);
    Action("acShowConnections")->trigger();
    // The bridge chosen in its dialog is stored; a bridge given for one run
    // (the command line's) is not.
    test::WhenModalShown([](QWidget* dialog) {
        dialog->findChild<QCheckBox*>("cbEnableBridge")->setChecked(true);
        dialog->findChild<QComboBox*>("cmbAdapterA")->setCurrentIndex(0);
        dialog->findChild<QComboBox*>("cmbAdapterB")->setCurrentIndex(1);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Action("acBridging")->trigger();
    ASSERT_TRUE(Session->BridgeSettings.Enabled);
    TBridgeSettings once;
    once.Enabled = true;
    once.Set("sim1", "ppp0");
    // The bridge given for this run replaces the active one but must not be stored.
    Form->UseBridgeForThisRun(once);
    Click(*this, "cbEnableLoss");
    Find<QSlider>("tbPacketLoss")->setValue(40);
    Find<QSpinBox>("udDelayFrom")->setValue(320);
    Form->setGeometry(40, 50, 800, 700);
    Action("acStartStop")->trigger();
    CloseWindow();  // stops the session first
    EXPECT_FALSE(Session->Running());

    // The in-memory state is cleared, so whatever comes back must come from what closing stored.
    Session->Controls = TEffectControls{};
    Session->BridgeSettings = TBridgeSettings{};
    OpenWindow();
    EXPECT_EQ(Form->Options().GraphUnit, GraphUnitBytes);
    EXPECT_EQ(Form->Options().MaxQueueSize, 1234);
    EXPECT_TRUE(Form->Options().DisplayConnections);
    EXPECT_TRUE(Action("acShowConnections")->isChecked());
    EXPECT_TRUE(Session->BridgeSettings.Enabled);
    // Combo positions 0 and 1 in the dialog come back as adapter indexes 1 and 2.
    EXPECT_EQ(FindAdapterByName(Session->Adapters, Session->BridgeSettings.AdapterA), 1);
    EXPECT_EQ(FindAdapterByName(Session->Adapters, Session->BridgeSettings.AdapterB), 2);
    EXPECT_TRUE(Find<QCheckBox>("cbEnableLoss")->isChecked());
    EXPECT_EQ(Find<QSlider>("tbPacketLoss")->value(), 40);
    EXPECT_EQ(Find<QSpinBox>("udDelayFrom")->value(), 320);
    EXPECT_TRUE(EngineSettings().LossEnabled);
    // Only the size is compared, not the position.
    EXPECT_EQ(Form->geometry().size(), QSize(800, 700));
}

TEST_F(MainWindow, TheCommandLineStartsTheFirstProfileThatLoads)
{
    OpenWindow();
    Click(*this, "cbEnableLatency");
    const auto profile = Folder / "latency.xml";
    SaveProfile(*Session, profile.string(), SettingsFile);
    CloseWindow();
    Session->Controls = TEffectControls{};
    // Malformed XML, so loading this profile fails with one error.
    std::ofstream((Folder / "broken.xml").string()) << "<nonsense";

    OpenWindow(
        {{false, 30, {}}, {true, 0, (Folder / "broken.xml").string()}, {true, 0, profile.string()}, {false, 99, {}}});
    EXPECT_TRUE(Session->Running());
    EXPECT_EQ(Form->RunTimeLimit, 30);
    EXPECT_TRUE(Find<QCheckBox>("cbEnableLatency")->isChecked());
    EXPECT_TRUE(EngineSettings().LatencyEnabled);
    ASSERT_EQ(Messages.Errors().size(), 1u);
    // Only the broken profile reports an error.
    EXPECT_EQ(Messages.Errors()[0].rfind("Unable to open the profile: ", 0), 0u);
}

TEST_F(MainWindow, WithoutAdaptersOnlyStartEffectChartAndBridgingAreDisabled)
{
    // Clearing the choices and the adapter list, and setting the index to -1, opens the window
    // with no adapter chosen.
    Choices.Labels.clear();
    Session->Adapters.Count = 0;
    Session->AdapterIndex = -1;
    OpenWindow();
    EXPECT_FALSE(Action("acStartStop")->isEnabled());
    EXPECT_FALSE(Action("acEffectView")->isEnabled());
    EXPECT_FALSE(Action("acBridging")->isEnabled());
    // Every other action stays usable without an adapter.
    for (const char* name : {"acLoadProfile", "acSaveProfile", "acFilter", "acGroups", "acOptions", "acPresetParams",
                             "acShowConnections", "acGraphSave", "acHelp", "acWebSite", "acAbout"})
        EXPECT_TRUE(Action(name)->isEnabled()) << name;
}

TEST_F(MainWindow, TheGraphsSamplesAreSavedAsText)
{
    OpenWindow();
    Action("acStartStop")->trigger();
    Engine->TotalBytesIn += 5;
    Form->TimerTimer();
    Engine->TotalBytesOut += 1234;
    Form->TimerTimer();
    const auto file = Folder / "samples.csv";
    Form->FileDialog = [&](const TSimulatorForm::TFileDialogRequest& request) {
        EXPECT_EQ(request.Filter, "CSV files (*.csv)|*.csv|BMP files (*.bmp)|*.bmp");
        EXPECT_EQ(request.DefaultSuffix, ".csv");
        return TSimulatorForm::TFileDialogAnswer{QString::fromStdString(file.string()), 0};
    };
    Action("acGraphSave")->trigger();
    QFile in(QString::fromStdString(file.string()));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const std::string text = in.readAll().toStdString();
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find(",5,0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",0,1234\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace lagforge::test

namespace lagforge::test {
namespace {

TEST_F(MainWindow, APresetWithoutLossLeavesTheLossSliderAtItsMinimum)
{
    OpenWindow();
    // A nonzero value first, so returning to the minimum of 1 can be seen.
    Find<QSlider>("tbPacketLoss")->setValue(30);
    test::WhenModalShown([](QWidget* dialog) {
        auto* list = dialog->findChild<QTreeWidget*>("lvPreset");
        list->setCurrentItem(list->topLevelItem(6));  // "WiFi, good signal": no latency, no loss
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Action("acPresetParams")->trigger();
    EXPECT_EQ(Find<QComboBox>("cmbRates")->currentText(), "WiFi, good signal");
    EXPECT_FALSE(Find<QCheckBox>("cbEnableLatency")->isChecked());
    EXPECT_EQ(Find<QSpinBox>("udDelayFrom")->value(), 0);
    EXPECT_FALSE(Find<QCheckBox>("cbEnableLoss")->isChecked());
    // The minimum reaches the widget, the record and the engine alike.
    EXPECT_EQ(Find<QSlider>("tbPacketLoss")->value(), 1);
    EXPECT_EQ(Session->Controls.tbPacketLoss, 1);
    EXPECT_EQ(EngineSettings().LossValue, 1);
    // The preset's rates arrive in bytes per second: 45000000 / 8 and 40000000 / 8.
    EXPECT_EQ(EngineRates(), std::make_pair(45000000 / 8, 40000000 / 8));
}

TEST_F(MainWindow, TheTabOrderFollowsTheLayout)
{
    OpenWindow();
    Form->show();
    QApplication::setActiveWindow(Form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Find<QComboBox>("cmbInterface")->setFocus();
    QStringList order;
    // Records the focus owner before each of twelve Tab presses.
    for (int i = 0; i < 12; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const QStringList expected{"cmbInterface", "btStart", "cmbRates", "btEditRates"};
    qsizetype at = -1;
    for (const QString& name : expected) {
        const qsizetype next = order.indexOf(name);
        // A name missing from the order gives -1, which is never greater than the previous
        // position, so a missing name fails as well.
        EXPECT_GT(next, at) << name.toStdString() << " in " << order.join(", ").toStdString();
        at = next;
    }
}

}  // namespace
}  // namespace lagforge::test

namespace lagforge::test {
namespace {

// Pictures of every tab for reviewers: build/ui-pictures/window-tab-*.png,
// at the window's minimum size with each tab's effect switched on.
TEST_F(MainWindow, PicturesOfEveryTab)
{
    OpenWindow();
    for (const char* check : {"cbEnableLatency", "cbEnableLoss", "cbEnableDuplication", "cbEnableReordering",
                              "cbCorruption", "cbBlocking", "cbEnableCapture"})
        Click(*this, check);
    ClickRadio(*this, "rgDelaySettings", LatencyRandom);
    Form->resize(Form->minimumSize());
    Form->show();
    auto* tabs = Find<QTabWidget>("PageControl");
    // The output folder comes from the LAGFORGE_UI_PICTURES macro and is created if needed.
    QDir().mkpath(QStringLiteral(LAGFORGE_UI_PICTURES));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // One picture for each tab index, after switching to that tab.
        EXPECT_TRUE(Form->grab().save(QStringLiteral(LAGFORGE_UI_PICTURES "/window-tab-%1.png").arg(i)));
    }
}

}  // namespace
}  // namespace lagforge::test

namespace lagforge::test {
namespace {

TEST_F(MainWindow, FileDialogsUseTheirFiltersAndFillWhatWasClicked)
{
    OpenWindow();
    Click(*this, "cbEnableCapture");
    std::vector<TSimulatorForm::TFileDialogRequest> asked;
    const auto profile = Folder / "saved.xml";
    // Answers profile requests (suffix ".xml") with the profile path and every other request with
    // a capture path, and records each request.
    Form->FileDialog = [&](const TSimulatorForm::TFileDialogRequest& request) {
        asked.push_back(request);
        if (request.DefaultSuffix == ".xml")
            return TSimulatorForm::TFileDialogAnswer{QString::fromStdString(profile.string()), 0};
        return TSimulatorForm::TFileDialogAnswer{"/tmp/after.pcap", 0};
    };
    Click(*this, "beCaptureAfterButton");
    // The chosen path fills only the after-capture edit and the record, not the before-capture
    // edit.
    EXPECT_EQ(Find<QLineEdit>("beCaptureAfter")->text(), "/tmp/after.pcap");
    EXPECT_EQ(Find<QLineEdit>("beCaptureBefore")->text(), "");
    EXPECT_EQ(Session->Controls.beCaptureAfter, "/tmp/after.pcap");
    Action("acSaveProfile")->trigger();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].Save);
    EXPECT_EQ(asked[0].Filter, "Libpcap|*.pcap");
    EXPECT_EQ(asked[0].DefaultSuffix, ".pcap");
    EXPECT_TRUE(asked[1].Save);
    // The save dialog's filter for profiles differs from the load dialog's "Profiles
    // (*.xml)|*.xml".
    EXPECT_EQ(asked[1].Filter, "Profiles|*.xml");
    EXPECT_TRUE(std::filesystem::exists(profile));
    EXPECT_TRUE(Messages.Errors().empty());
}

}  // namespace
}  // namespace lagforge::test

namespace lagforge::test {
namespace {

// A profile may name an adapter the list had left out; the load puts it into
// the session's list and the choices, and the adapter box shows it chosen.
TEST_F(MainWindow, AnAdapterAProfileAddsByNameShowsInTheAdapterBox)
{
    // Adds only "far0": it copies entry 1's name bytes and handle into a new slot, adds a label,
    // and returns the new index. Any other name gives -1.
    Choices.AddByName = [this](const std::string& name) {
        if (name != "far0")
            return -1;
        TAdapterList& list = Session->Adapters;
        // The post-increment returns the old count, which becomes the new entry's index.
        const std::uint32_t at = list.Count++;
        std::memcpy(list.Names[at], list.Names[1], AdapterNameSize);
        list.Handles[at] = list.Handles[1];
        Choices.Labels.push_back(name);
        return static_cast<int>(at);
    };
    TSimulatorForm& form = OpenWindow();
    auto* box = Find<QComboBox>("cmbInterface");
    const int before = box->count();

    const std::filesystem::path profile = Folder / "far.xml";
    // A profile whose general section names only the adapter "far0".
    std::ofstream(profile) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<simulator-profile>\n"
                           << "  <general><cardindex>far0</cardindex></general>\n</simulator-profile>\n";
    form.LoadProfileFile(profile.string());

    // The load adds exactly one entry and makes it current, and the session's index points at it.
    ASSERT_EQ(box->count(), before + 1);
    EXPECT_EQ(box->currentIndex(), before);
    EXPECT_EQ(box->currentText(), "far0");
    EXPECT_EQ(Session->AdapterIndex, before);
}

}  // namespace
}  // namespace lagforge::test
