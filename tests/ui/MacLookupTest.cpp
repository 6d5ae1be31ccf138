/*
 * Tests the MAC lookup dialog with a resolver passed into its constructor, which the dialog runs
 * off the main thread. Each test opens the dialog through the fixture's Open, sets an address and
 * clicks Lookup, then waits on the LookupFinished signal with a QSignalSpy and checks the busy
 * state, the dialog's result and the hardware address it holds. Resolvers that block on a shared
 * future let a test look at the dialog during a lookup or cancel it. Failure messages are caught
 * by ReadBox, which is armed before the click that shows the box. The last test uses a real veth
 * pair and skips without privileges.
 */
#include "ui/MacLookup.h"

#include "tests/linux/TestNetwork.h"
#include "tests/ui/UiTest.h"
#include "ui/IPEdit.h"
#include "ui_MacLookup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <future>
#include <memory>

namespace lagforge {
namespace {

// Reads the next message box and closes it.
void ReadBox(QString& text)
{
    // Call this before the action that shows the box, so the handler is already in place when the
    // modal appears.
    test::WhenModalShown(
        [&text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // An ASSERT inside this void lambda only leaves the lambda, so text stays unchanged
            // and the caller's later equality check is the one that fails.
            ASSERT_NE(box, nullptr);
            text = box->text();
            // Accepting closes the box, which lets the dialog go on after the failure.
            box->accept();
        },
        15000);
}

// Keeps the dialog in a member so it outlives each Open call and a test can destroy it early.
class MacLookupTest : public ::testing::Test {
protected:
    TfmMacLookup& Open(TfmMacLookup::TResolver resolver)
    {
        // Assigning a new dialog destroys any earlier one. Tests pass {} when they want the
        // dialog's own resolution; the real-neighbour test relies on that.
        Dialog = std::make_unique<TfmMacLookup>(nullptr, std::move(resolver));
        Dialog->show();
        Dialog->activateWindow();
        // Focus and mouse checks need an active window, so the test waits for activation.
        EXPECT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
        return *Dialog;
    }

    // Types the address and presses "Lookup".
    void Lookup(std::uint32_t addr)
    {
        // The address is a host-order integer: 0xC0A80107 comes back as FromOctets(192, 168, 1,
        // 7).
        Dialog->IpAddr()->SetAddr(addr);
        QTest::mouseClick(Dialog->Form().btnOk, Qt::LeftButton);
    }

    // Reset by hand in the cancel test to check that an answer arriving after destruction is
    // dropped.
    std::unique_ptr<TfmMacLookup> Dialog;
};

TEST_F(MacLookupTest, FocusIsInTheBoxAndTheButtonsAreLookupAndCancel)
{
    TfmMacLookup& dialog = Open({});
    EXPECT_EQ(dialog.windowTitle(), "MAC Address Lookup");
    EXPECT_EQ(dialog.Form().gbIpAddr->title(), "Please enter an IP Address");
    EXPECT_EQ(dialog.Form().btnOk->text(), "Lookup");
    EXPECT_EQ(dialog.Form().btnCancel->text(), "Cancel");
    // Focus starts in the address edit, not on a button.
    EXPECT_TRUE(dialog.IpAddr()->HasFocus());
}

TEST_F(MacLookupTest, LookupRunsOffTheMainThreadWhileTheDialogShowsItIsBusy)
{
    // The resolver blocks on this future until the test calls set_value, so the lookup stays in
    // flight while the busy state is checked.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // Written on the lookup thread and read only after LookupFinished has been waited for.
    TIPAddr asked;
    TfmMacLookup& dialog = Open([released, &asked](const TIPAddr& addr, THWAddr& hw) {
        released.wait();
        asked = addr;
        hw = THWAddr::Create("02000A0B0C0D");
        return true;
    });
    QSignalSpy finished(&dialog, &TfmMacLookup::LookupFinished);
    Lookup(0xC0A80107);  // 192.168.1.7

    // The main thread goes on: events are handled while the lookup waits.
    QTest::qWait(50);
    // While the resolver waits, the dialog reports Busy, shows the progress bar and disables
    // Lookup, yet stays open.
    EXPECT_TRUE(dialog.Busy());
    EXPECT_TRUE(dialog.Form().pbBusy->isVisible());
    EXPECT_FALSE(dialog.Form().btnOk->isEnabled());
    EXPECT_TRUE(dialog.isVisible());

    // Releasing the resolver lets it return true with a known address, and the dialog then
    // accepts.
    release->set_value();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(asked, TIPAddr::FromOctets(192, 168, 1, 7));
    EXPECT_EQ(dialog.HWAddr(), THWAddr::Create("02000A0B0C0D"));
    EXPECT_FALSE(dialog.Busy());
}

TEST_F(MacLookupTest, FailureShowsTheMessageAndTheDialogStaysOpen)
{
    // Atomic because the resolver increments it on the lookup thread while the test reads it on
    // the main thread.
    std::atomic<int> calls{0};
    TfmMacLookup& dialog = Open([&calls](const TIPAddr&, THWAddr&) {
        ++calls;
        return false;
    });
    QSignalSpy finished(&dialog, &TfmMacLookup::LookupFinished);
    QString message;
    ReadBox(message);
    Lookup(0x0A000063);
    ASSERT_TRUE(finished.wait(5000));
    // Gives the box handler time to run after the finished signal, before the message is compared.
    QTest::qWait(100);
    EXPECT_EQ(message, "Unable to convert the IP address to a MAC address");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.Form().btnOk->isEnabled());
    // A failed lookup leaves the dialog open with Lookup enabled again, after exactly one resolver
    // call.
    EXPECT_EQ(calls, 1);

    message.clear();
    ReadBox(message);
    Lookup(0);  // 0.0.0.0 has no host; nothing to ask
    EXPECT_EQ(message, "Unable to convert the IP address to a MAC address");
    // The count stays 1 because the dialog refuses 0 without asking the resolver. No wait comes
    // before these checks, so the box has already been handled by the time the click returns.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(MacLookupTest, CancelWhileBusyClosesAtOnceAndTheLateAnswerIsDropped)
{
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // Shared so the resolver's copy stays valid after the dialog, and the lambda it holds, are
    // destroyed.
    auto done = std::make_shared<std::atomic<bool>>(false);
    TfmMacLookup& dialog = Open([released, done](const TIPAddr&, THWAddr& hw) {
        released.wait();
        hw = THWAddr::Create("020000000001");
        *done = true;
        return true;
    });
    QSignalSpy finished(&dialog, &TfmMacLookup::LookupFinished);
    Lookup(0x0A000001);
    // Cancel during a lookup hides the dialog at once, with Rejected as its result.
    QTest::mouseClick(dialog.Form().btnCancel, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    release->set_value();
    // Waits until the resolver has really returned, so the dropped answer is the one being tested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->load(); }, 5000));
    QTest::qWait(50);  // the answer's post is handled
    // The late answer emits no LookupFinished and leaves HWAddr at its default value.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(dialog.HWAddr(), THWAddr());

    Dialog.reset();  // an answer after the dialog is gone is dropped as well
}

// The kernel's neighbour table of a namespace of the test's own: a veth pair
// whose far end has a MAC address we know.
TEST_F(MacLookupTest, FindsTheMacAddressOfARealNeighbourAndNotOfAnAbsentHost)
{
    // Namespaces and veth pairs need privileges; the returned text says which ones are missing.
    const std::string missing = test::MissingPrivileges();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    test::TNamespace near("m");
    test::TNamespace far("n");
    // The far end's address and MAC come back in link.Second and are used below as the expected
    // answer.
    const test::TVethPair link = test::MakeVethPair(near, far, 1);
    test::TNamespaceEntry inside(near);  // the lookup thread starts in here too

    TfmMacLookup& dialog = Open({});
    QSignalSpy finished(&dialog, &TfmMacLookup::LookupFinished);
    std::uint32_t peer = 0;
    // The far end's dotted address is parsed into the integer form that Lookup takes.
    ASSERT_TRUE(TIPv4Edit::ParseDotted(QString::fromStdString(link.Second.Ipv4), peer));
    Lookup(peer);
    ASSERT_TRUE(finished.wait(10000));
    // The signal's first argument carries the success flag.
    EXPECT_EQ(finished.front().front().toBool(), true);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.HWAddr(), THWAddr::Create(link.Second.Mac));

    // Opening again destroys the first dialog, so a new spy is made on the new one.
    Open({});
    QSignalSpy again(Dialog.get(), &TfmMacLookup::LookupFinished);
    QString message;
    ReadBox(message);
    Lookup(peer + 50);  // nobody answers there
    // Waits longer than for the neighbour, since nobody answers at this address.
    ASSERT_TRUE(again.wait(15000));
    QTest::qWait(100);
    EXPECT_EQ(message, "Unable to convert the IP address to a MAC address");
    EXPECT_TRUE(Dialog->isVisible());
}

}  // namespace
}  // namespace lagforge
