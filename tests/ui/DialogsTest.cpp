/*
 * Drives the program's dialogs through their named child widgets and checks what they show and
 * return. AnswerNextBox is called before the step that raises a message box, and it reads and
 * answers that box through test::WhenModalShown. Adapters builds the driver's adapter list for the
 * bridge dialog. A last test saves a picture of each dialog into the folder that
 * LAGFORGE_UI_PICTURES names.
 */
#include "config/Presets.h"
#include "config/Rates.h"
#include "engine/Adapters.h"
#include "tests/ui/UiTest.h"
#include "ui/AboutDialog.h"
#include "ui/BridgeDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/PresetsDialog.h"
#include "ui/RatesDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <cstring>

namespace lagforge {
namespace {

// Reads the next message box's text and icon and presses its first button.
struct TBoxSeen {
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Caption;
    // Stays false when no box came, so a test can tell a silent accept from an answered box.
    bool Seen = false;
};
void AnswerNextBox(TBoxSeen& seen, QMessageBox::StandardButton button = QMessageBox::Ok)
{
    // seen is captured by reference, so it must outlive the box. A modal window that is not a
    // message box is closed and leaves seen untouched.
    test::WhenModalShown([&seen, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        seen = {box->text(), box->icon(), box->windowTitle(), true};
        // The chosen button, Ok by default, is the answer, for example No or Yes for a question
        // box.
        box->button(button)->click();
    });
}

TEST(OptionsDialog, ScaleLabelAndFixedEditFollowTheChoicesAtOnce)
{
    TfmOptions dialog;
    TOptions options;
    options.AutoScaleValue = 5000;
    // This stored code is expected back as Ctrl+K in the hotkey editor, and unchanged from
    // ReadOptions.
    options.Hotkey = 0x4000 | 'K';
    dialog.SetOptions(options);
    auto* label = dialog.findChild<QLabel*>("leScaleLabel");
    auto* scale = dialog.findChild<QLineEdit*>("leScale");
    EXPECT_EQ(label->text(), "Max Rate (Bit/s)");
    EXPECT_FALSE(scale->isEnabled());
    EXPECT_EQ(scale->text(), "5000");
    // The Byte/s choice is found by its position among the dialog's radio buttons, so their order
    // matters here.
    QTest::mouseClick(dialog.findChildren<QRadioButton*>()[1], Qt::LeftButton);  // "Byte/s"
    EXPECT_EQ(label->text(), "Max Rate (Byte/s)");
    dialog.findChild<QRadioButton*>("rbScaleFixed")->click();
    EXPECT_TRUE(scale->isEnabled());
    auto* queue = dialog.findChild<QSpinBox*>("udMaxQueueSize");
    EXPECT_EQ(queue->minimum(), 10);
    EXPECT_EQ(queue->maximum(), 10000);
    EXPECT_EQ(queue->singleStep(), 100);
    EXPECT_EQ(dialog.findChild<QKeySequenceEdit*>("hkHotKey")->keySequence(), QKeySequence("Ctrl+K"));

    // An empty scale edit reads back as 0 instead of keeping the earlier 5000.
    scale->setText("");
    const TOptions read = dialog.ReadOptions(options);
    EXPECT_EQ(read.GraphUnit, GraphUnitBytes);
    EXPECT_FALSE(read.GraphAutoScale);
    EXPECT_EQ(read.AutoScaleValue, 0);
    EXPECT_EQ(read.Hotkey, 0x4000 | 'K');
}

TEST(OptionsDialog, HotkeysRoundTripThroughTheStoredCode)
{
    for (const char* keys : {"Ctrl+Alt+S", "Shift+F12", "Alt+Home", "Ctrl+5"}) {
        const QKeySequence sequence(keys);
        const int code = ShortcutFromKeySequence(sequence);
        EXPECT_NE(code, 0) << keys;
        // Each code must be nonzero, fit in 16 bits, and turn back into the same key sequence.
        EXPECT_LT(code, 0x10000) << keys;
        EXPECT_EQ(KeySequenceFromShortcut(code), sequence) << keys;
    }
    // The empty sequence and code 0 map to each other in both directions.
    EXPECT_EQ(ShortcutFromKeySequence(QKeySequence()), 0);
    EXPECT_EQ(KeySequenceFromShortcut(0), QKeySequence());
}

// Adapters as the driver lists them; medium 0 is Ethernet.
TAdapterList Adapters(std::initializer_list<std::pair<const char*, std::uint32_t>> entries)
{
    // The list is value-initialized, so every name buffer starts zeroed, and the strncpy limit of
    // AdapterNameSize - 1 keeps each name terminated.
    TAdapterList list{};
    for (const auto& [name, medium] : entries) {
        std::strncpy(reinterpret_cast<char*>(list.Names[list.Count]), name, AdapterNameSize - 1);
        // Handles count from 1, so eth0 gets 1, eth1 gets 2 and wan0 gets 3.
        list.Handles[list.Count] = list.Count + 1;
        list.Media[list.Count] = medium;
        ++list.Count;
    }
    return list;
}

TEST(BridgeDialog, EveryCheckOfTheChoice)
{
    const TAdapterList adapters = Adapters({{"eth0", 0}, {"eth1", 0}, {"wan0", 3}});
    const std::vector<std::string> labels{"eth0", "eth1", "wan0"};
    struct TCase {
        const char* A;
        const char* B;
        const char* Message;
    } cases[] = {
        {"eth0", "eth1", ""},
        {"eth0", "eth0", ""},  // the same adapter twice is not refused
        {"eth0", "gone", BridgeAdaptersMissing},
        {"", "", BridgeAdaptersMissing},
        {"wan0", "eth1", BridgeAdaptersNotEthernet},
        {"eth1", "wan0", BridgeAdaptersNotEthernet},
    };
    // An empty message means CheckChoice accepts the pair. An unknown or empty name is reported as
    // missing, and a non-Ethernet adapter on either side is reported as not Ethernet.
    for (const auto& c : cases) {
        // A fresh dialog per case, so no choice carries over from the case before.
        TfmBridging dialog(adapters, labels);
        TBridgeSettings remembered;
        remembered.Set(c.A, c.B);
        dialog.SetBridge(remembered);
        EXPECT_EQ(dialog.CheckChoice(), c.Message) << c.A << "," << c.B;
    }
}

TEST(BridgeDialog, ARefusedChoiceKeepsTheDialogOpenAndOkRemembersTheChoice)
{
    const TAdapterList adapters = Adapters({{"eth0", 0}, {"eth1", 0}});
    TfmBridging dialog(adapters, {"eth0", "eth1"});
    // Default settings name no adapters, so the first Ok is refused with BridgeAdaptersMissing.
    dialog.SetBridge(TBridgeSettings{});
    dialog.show();
    TBoxSeen seen;
    AnswerNextBox(seen);
    dialog.findChild<QDialogButtonBox*>("mcOKCancel")->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(seen.Seen);
    EXPECT_EQ(seen.Text, BridgeAdaptersMissing);
    EXPECT_EQ(seen.Caption, "Lagforge");
    EXPECT_EQ(seen.Icon, QMessageBox::Critical);
    EXPECT_TRUE(dialog.isVisible());
    // result() is still 0 because the refused Ok neither accepted nor rejected the dialog.
    EXPECT_EQ(dialog.result(), 0);

    // Index 1 of A and index 0 of B give A eth1 and B eth0, so the combo boxes list the adapters
    // in the labels' order.
    dialog.findChild<QComboBox*>("cmbAdapterA")->setCurrentIndex(1);
    dialog.findChild<QComboBox*>("cmbAdapterB")->setCurrentIndex(0);
    dialog.findChild<QCheckBox*>("cbEnableBridge")->setChecked(true);
    dialog.findChild<QDialogButtonBox*>("mcOKCancel")->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const TBridgeSettings bridge = dialog.Bridge();
    EXPECT_TRUE(bridge.Enabled);
    EXPECT_STREQ(reinterpret_cast<const char*>(bridge.AdapterA), "eth1");
    EXPECT_STREQ(reinterpret_cast<const char*>(bridge.AdapterB), "eth0");
}

TEST(RatesEditDialog, EveryValidationKeepsTheDialogOpenOnTheOffendingEdit)
{
    struct TCase {
        const char* Name;
        const char* Speed;
        const char* Message;  // empty: accepted
        const char* Focus;
    } cases[] = {
        {"  ", "7000", RateNameMissing, "leAlias"},
        {"Mine", " ", RateSpeedMissing, "leSpeed"},
        {"Mine", "abc:7000", "Invalid rate format: abc:7000", "leSpeed"},
        {"Mine", "1199", "Invalid rate value: 1199. Must be between 1200 and 1000000000.", "leSpeed"},
        {"Mine", "64k", "Invalid rate format: 64k", "leSpeed"},
        {" Mine ", "30000 : unlimited", "", ""},
    };
    for (const auto& c : cases) {
        TfmRatesEdit dialog("New");
        EXPECT_EQ(dialog.windowTitle(), "New Transfer Rate");
        dialog.SetFields(c.Name, c.Speed);
        dialog.show();
        TBoxSeen seen;
        // A box is expected only for refused cases, so an accepted case also checks that no box
        // appeared.
        if (*c.Message)
            AnswerNextBox(seen);
        // accept() is called directly, so the dialog's own checks decide whether it closes.
        dialog.accept();
        if (*c.Message) {
            EXPECT_EQ(seen.Text, c.Message) << c.Speed;
            EXPECT_EQ(seen.Icon, QMessageBox::Critical);
            EXPECT_TRUE(dialog.isVisible());
            // After a refusal, the focus must be on the edit at fault: leAlias for the name,
            // leSpeed for the rate.
            EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QLineEdit*>(c.Focus)) << c.Focus;
        } else {
            EXPECT_FALSE(seen.Seen);
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // The name is kept untrimmed, and unlimited after the colon gives SpeedOut 0.
            EXPECT_EQ(dialog.Entry().Name, " Mine ");
            EXPECT_EQ(dialog.Entry().SpeedIn, 30000);
            EXPECT_EQ(dialog.Entry().SpeedOut, 0);
        }
    }
}

TEST(RatesDialog, UnlimitedCannotBeEditedOrRemovedAndRemovalAsks)
{
    TShapingRateTable rates;
    LoadDefaultRates(rates);
    rates.Add(MakeShapingRate("it's mine", "30000:60000"));
    TfmRates dialog(rates);
    auto* list = dialog.findChild<QTreeWidget*>("lvRates");
    ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(rates.Count()));
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Unlimited");  // sum 0 sorts first
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Unlimited");
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_FALSE(dialog.findChild<QAction*>("acEdit")->isEnabled());
    EXPECT_FALSE(dialog.findChild<QAction*>("acRemove")->isEnabled());
    EXPECT_TRUE(dialog.findChild<QAction*>("acNew")->isEnabled());

    const auto found = list->findItems("it's mine", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    list->setCurrentItem(found[0]);
    EXPECT_EQ(found[0]->text(1), "30.0 kbit/s : 60.0 kbit/s");
    EXPECT_TRUE(dialog.findChild<QAction*>("acRemove")->isEnabled());
    TBoxSeen seen;
    AnswerNextBox(seen, QMessageBox::No);
    dialog.findChild<QAction*>("acRemove")->trigger();
    // The apostrophe appears doubled in the question text, and the No answer leaves the table as
    // it was.
    EXPECT_EQ(seen.Text, "Remove 'it''s mine' ?");
    EXPECT_EQ(seen.Icon, QMessageBox::Question);
    EXPECT_EQ(rates.IndexOfName("it's mine") >= 0, true);
    // seen is reused and the next box overwrites it; Yes removes the rate from the table and its
    // row from the list.
    AnswerNextBox(seen, QMessageBox::Yes);
    dialog.findChild<QAction*>("acRemove")->trigger();
    EXPECT_EQ(rates.IndexOfName("it's mine"), -1);
    EXPECT_EQ(list->topLevelItemCount(), static_cast<int>(rates.Count()));
}

TEST(PresetsDialog, ColumnsAndTheMessageWithoutASelection)
{
    TfmPresets dialog;
    auto* list = dialog.findChild<QTreeWidget*>("lvPreset");
    ASSERT_EQ(list->topLevelItemCount(), 9);
    QStringList headers;
    for (int c = 0; c < list->columnCount(); ++c)
        headers << list->headerItem()->text(c);
    EXPECT_EQ(headers, QStringList({"Preset Name", "Speed Limit In", "Speed Limit Out", "Latency, ms", "Loss, %"}));
    EXPECT_EQ(list->topLevelItem(0)->text(1), "850 kbit/s");
    EXPECT_EQ(list->topLevelItem(6)->text(1), "45.0 Mbit/s");
    dialog.show();
    TBoxSeen seen;
    AnswerNextBox(seen);
    // Apply without a selection only shows information and leaves the dialog open.
    dialog.findChild<QPushButton*>("btApply")->click();
    EXPECT_EQ(seen.Text, "Please select a preset configuration");
    EXPECT_EQ(seen.Icon, QMessageBox::Information);
    EXPECT_TRUE(dialog.isVisible());
    // Row 2 must be the preset named 3G, lossy conditions.
    list->setCurrentItem(list->topLevelItem(2));
    dialog.findChild<QPushButton*>("btApply")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result().Name, "3G, lossy conditions");
}

TEST(AboutDialog, CaptionNameAndVersion)
{
    TfmAbout dialog;
    EXPECT_EQ(dialog.windowTitle(), "About Kovrilo Lagforge");
    EXPECT_EQ(dialog.findChild<QLabel*>("lbProdName")->text(), "Kovrilo Lagforge");
    // The version label starts with VersionText, which must read like Version 1.2.3 64-bit.
    EXPECT_TRUE(dialog.findChild<QLabel*>("lbVerInfo")->text().startsWith(VersionText()));
    EXPECT_TRUE(VersionText().contains(QRegularExpression("^Version \\d+\\.\\d+\\.\\d+ 64-bit$")))
        << VersionText().toStdString();
    EXPECT_TRUE(dialog.findChild<QLabel*>("lbWebSite")->text().contains("Web-site"));
    EXPECT_TRUE(dialog.findChild<QLabel*>("lbContact")->text().contains("Contact us"));
}

}  // namespace
}  // namespace lagforge

namespace lagforge {
namespace {

// Pictures of the dialogs for reviewers: build/ui-pictures/dialog-*.png.
TEST(DialogPictures, EachDialogAtItsSize)
{
    // mkpath also creates missing parent folders and succeeds when the folder already exists.
    QDir().mkpath(QStringLiteral(LAGFORGE_UI_PICTURES));
    auto save = [](QWidget& dialog, const char* name) {
        // Dialogs that choose their own first size keep it.
        if (!dialog.testAttribute(Qt::WA_Resized))
            dialog.adjustSize();
        // grab() renders the dialog into a pixmap, which is saved as dialog-NAME.png; each save
        // must succeed.
        EXPECT_TRUE(dialog.grab().save(QStringLiteral(LAGFORGE_UI_PICTURES "/dialog-") + name + ".png")) << name;
    };
    // Each dialog gets the same kind of input as in the tests above, for example default options
    // and two Ethernet adapters.
    TfmOptions options;
    options.SetOptions(TOptions{});
    save(options, "options");
    const TAdapterList adapters = Adapters({{"eth0", 0}, {"eth1", 0}});
    TfmBridging bridge(adapters, {"eth0", "eth1"});
    save(bridge, "bridge");
    TfmAbout about;
    save(about, "about");
    TShapingRateTable rates;
    LoadDefaultRates(rates);
    TfmRates ratesDialog(rates);
    save(ratesDialog, "rates");
    TfmRatesEdit edit("Edit");
    edit.SetFields("2 Mbps (DSL, cable modem)", "2000000");
    save(edit, "rates-edit");
    TfmPresets presets;
    save(presets, "presets");
}

}  // namespace
}  // namespace lagforge
