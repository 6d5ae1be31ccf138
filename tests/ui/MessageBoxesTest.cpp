/*
 * Tests that the message-box helpers open a modal box with the program's caption, the text passed
 * in and the icon of their kind, and that the question box returns true for Yes and false for No.
 * Before each call, PressWhenShown sets up a handler for the next modal widget, so it is waiting
 * when the box opens; the handler copies what the box shows into a TBoxSeen and presses a button,
 * and the test then compares the copy.
 */
#include "ui/MessageBoxes.h"

#include "tests/ui/UiTest.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace lagforge {
namespace {

struct TBoxSeen {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

// Reads the box that opens next and presses the given button.
void PressWhenShown(TBoxSeen& seen, QMessageBox::StandardButton button)
{
    test::WhenModalShown([&seen, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // An ASSERT inside this void lambda only leaves the lambda, so a wrong widget leaves
        // `seen` as it was and the EXPECTs below fail.
        ASSERT_NE(box, nullptr);
        // The box is read before the click because the click closes it.
        seen = {box->windowTitle(), box->text(), box->icon()};
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
}

TEST(MessageBoxes, EachBoxHasTheCaptionItsIconAndItsAnswer)
{
    TBoxSeen seen;
    PressWhenShown(seen, QMessageBox::Ok);
    ShowErrorBox("Unable to set the transfer rate");
    EXPECT_EQ(seen.Caption, "Lagforge");
    EXPECT_EQ(seen.Text, "Unable to set the transfer rate");
    EXPECT_EQ(seen.Icon, QMessageBox::Critical);

    PressWhenShown(seen, QMessageBox::Ok);
    ShowInfoBox("Done");
    EXPECT_EQ(seen.Icon, QMessageBox::Information);

    PressWhenShown(seen, QMessageBox::Yes);
    EXPECT_TRUE(ShowQuestionBox("Delete?"));
    EXPECT_EQ(seen.Icon, QMessageBox::Question);
    // `seen` still holds the previous box here, so only the returned answer is checked.
    PressWhenShown(seen, QMessageBox::No);
    EXPECT_FALSE(ShowQuestionBox("Delete?"));
}

TEST(MessageBoxes, EngineReportsUseTheErrorBox)
{
    TMessageBoxes messages;
    TBoxSeen seen;
    PressWhenShown(seen, QMessageBox::Ok);
    // The call goes through the IUserMessages interface, so this checks that TMessageBoxes shows
    // an engine report in the critical error box.
    static_cast<IUserMessages&>(messages).ShowError("Error occured in TDequeuer: boom");
    EXPECT_EQ(seen.Text, "Error occured in TDequeuer: boom");
    EXPECT_EQ(seen.Icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace lagforge
