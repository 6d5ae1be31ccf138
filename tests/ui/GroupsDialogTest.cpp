/*
 * Checks the groups dialog, in which address groups are named, added, deleted and filled with IPv4
 * and IPv6 addresses, and then checks the address editor it opens. Each test loads a fixed list of
 * three groups into a new dialog. Every modal window is answered by a callback that
 * test::WhenModalShown registers before the click or action that opens it, because the modal's own
 * event loop blocks until it closes. The checks read the dialog's two tree views, its actions and
 * its group list. They also read the filter's source and destination group positions, which have
 * to follow the groups as deletions shift them.
 */
#include "ui/GroupsDialog.h"

#include "filter/Filter.h"
#include "tests/ui/UiTest.h"
#include "ui/IPEdit.h"
#include "ui/IPEditor.h"
#include "ui_GroupsDialog.h"
#include "ui_IPEditor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace lagforge {
namespace {

// Shorthand for an IPv4 address given as four octets, first octet first.
TIPAddr V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return TIPAddr::FromOctets(a, b, c, d);
}

TIPAddr V6(const char* text)
{
    TIn6_addr addr{};
    // A parse failure is recorded against the test, but the function still returns, with whatever
    // the zero-initialised addr holds.
    EXPECT_TRUE(StrToIn6Addr(text, addr)) << text;
    return TIPAddr::Create(addr);
}

// Types into the next input query and confirms it.
void AnswerQuery(const QString& text, QString* caption = nullptr, QString* start = nullptr)
{
    // Only the caller's pointers are captured by value, so the caption and start text land in the
    // test's own strings once the query has been shown. The title and label are joined so that one
    // comparison checks both.
    test::WhenModalShown([=](QWidget* modal) {
        auto* query = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(query, nullptr);
        if (caption)
            *caption = query->windowTitle() + " / " + query->labelText();
        if (start)
            *start = query->textValue();
        query->setTextValue(text);
        query->accept();
    });
}

// Answers the next address editor: sets its box (unless null) and presses OK.
void AnswerAddressEditor(const TIPAddr* addr, QString* caption = nullptr)
{
    // With a null addr the editor keeps the address it opened with, and OK accepts that address
    // unchanged.
    test::WhenModalShown([=](QWidget* modal) {
        auto* editor = qobject_cast<TfmIPEditor*>(modal);
        ASSERT_NE(editor, nullptr);
        if (caption)
            *caption = editor->windowTitle();
        if (addr)
            editor->Box()->SetEditAddr(*addr);
        editor->accept();
    });
}

// A user's double click on a row (press, release, then the second click).
void DoubleClickRow(QTreeView* view, int row)
{
    // Clicks land at the centre of the row's first column, so the dialog must already be shown and
    // laid out for visualRect to hit the row.
    const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Collects the display text of column 0 for each top-level row, in model order.
QStringList Rows(QTreeView* view)
{
    QStringList rows;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        rows << view->model()->index(row, 0).data().toString();
    return rows;
}

class GroupsDialogTest : public ::testing::Test {
protected:
    // Group 0 holds one IPv4 and one IPv6 address, group 1 is empty and group 2 holds one IPv4
    // address. The indexes matter more than the names.
    void SetUp() override
    {
        Source.Add("web");
        Source.GetAddrList(0).Add(V4(10, 0, 0, 1));
        Source.GetAddrList(0).Add(V6("::1"));
        Source.Add("resolvers");
        Source.Add("web");  // names need not be unique
        Source.GetAddrList(2).Add(V4(10, 0, 0, 9));
    }

    // Each call replaces any earlier dialog. The group positions given to SetFilterGroups mark the
    // groups the filter uses, and -1 marks none. Waiting until the window is exposed lets the
    // later mouse clicks reach real rows.
    TfmGroups& Open(int sourceGroup, int destinationGroup)
    {
        Dialog = std::make_unique<TfmGroups>();
        Dialog->Groups().Assign(Source);
        Dialog->SetFilterGroups(sourceGroup, destinationGroup);
        Dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Dialog.get()));
        return *Dialog;
    }

    QTreeView* GroupView() { return Dialog->Form().lvGroups; }
    QTreeView* AddressView() { return Dialog->Form().lvAddresses; }

    TGroupList Source;
    // Owned by the fixture, so the dialog stays alive across modal callbacks and is destroyed at
    // teardown.
    std::unique_ptr<TfmGroups> Dialog;
};

TEST_F(GroupsDialogTest, ListsShowTheGroupsAndTheSelectedGroupsAddresses)
{
    // Before any group is selected, the address list is empty.
    TfmGroups& dialog = Open(-1, -1);
    EXPECT_EQ(dialog.windowTitle(), "Groups");
    EXPECT_EQ(Rows(GroupView()), QStringList({"web", "resolvers", "web"}));
    EXPECT_EQ(GroupView()->model()->headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(AddressView()->model()->headerData(0, Qt::Horizontal).toString(), "IP address");
    EXPECT_EQ(Rows(AddressView()), QStringList());

    dialog.SelectGroup(0);
    // Addresses are listed in the order they were added to the group.
    EXPECT_EQ(Rows(AddressView()), QStringList({"10.0.0.1", "::1"}));
    dialog.SelectGroup(2);
    EXPECT_EQ(Rows(AddressView()), QStringList({"10.0.0.9"}));
}

TEST_F(GroupsDialogTest, ActionsAreEnabledByTheSelection)
{
    TfmGroups& dialog = Open(-1, -1);
    // The vector's order is fixed: new, edit and delete group, then new IPv4, new IPv6, edit
    // address and delete address.
    auto enabled = [&] {
        return std::vector<bool>{dialog.acNewGroup->isEnabled(),  dialog.acEditGroup->isEnabled(),
                                 dialog.acDelGroup->isEnabled(),  dialog.acNewIPv4->isEnabled(),
                                 dialog.acNewIPv6->isEnabled(),   dialog.acEditAddress->isEnabled(),
                                 dialog.acDelAddress->isEnabled()};
    };
    // Only a new group can be made with nothing selected. Group edits and address additions need a
    // selected group, and address edits and deletions need a selected address.
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false, false, false, false}));
    dialog.SelectGroup(0);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true, false, false}));
    EXPECT_TRUE(dialog.Form().btDelGroup->isEnabled());
    EXPECT_FALSE(dialog.Form().btDelAddr->isEnabled());
    dialog.SelectAddress(1);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true, true, true}));
    EXPECT_TRUE(dialog.Form().btDelAddr->isEnabled());
    // Selecting another group drops the address selection, so the two address actions turn off
    // again.
    dialog.SelectGroup(1);  // another group: no address selected
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true, false, false}));
}

TEST_F(GroupsDialogTest, NewAndEditGroupAskForANameAndIgnoreAnEmptyOne)
{
    TfmGroups& dialog = Open(-1, -1);
    QString asked;
    AnswerQuery("mail", &asked);
    // The group is created through the button here and through the action below, which covers both
    // routes.
    QTest::mouseClick(dialog.Form().btNewGroup, Qt::LeftButton);
    EXPECT_EQ(asked, "New Group / Group Name");
    EXPECT_EQ(Rows(GroupView()), QStringList({"web", "resolvers", "web", "mail"}));
    // The new group is appended, becomes the selected group and starts with no addresses.
    EXPECT_EQ(dialog.SelectedGroup(), 3);
    EXPECT_EQ(Rows(AddressView()), QStringList());

    AnswerQuery("");
    dialog.acNewGroup->trigger();
    // An empty answer leaves the count at 4, so no nameless group is added.
    EXPECT_EQ(dialog.Groups().Count(), 4);

    dialog.SelectGroup(1);
    QString start;
    AnswerQuery("dns", &asked, &start);
    // A double click on a group row opens the edit query, pre-filled with the group's current
    // name.
    DoubleClickRow(GroupView(), 1);
    EXPECT_EQ(asked, "Edit Group / Group Name");
    EXPECT_EQ(start, "resolvers");
    EXPECT_EQ(Rows(GroupView()), QStringList({"web", "dns", "web", "mail"}));

    AnswerQuery("");
    dialog.acEditGroup->trigger();
    // An empty answer to the edit query keeps the old name.
    EXPECT_EQ(dialog.Groups().Name(1), "dns");
}

TEST_F(GroupsDialogTest, GroupTheFilterUsesCannotBeDeletedAndOthersMoveThePositionsUp)
{
    // Group 2 is the filter's source group, so the dialog must refuse to delete it.
    TfmGroups& dialog = Open(/*source*/ 2, /*destination*/ -1);
    dialog.SelectGroup(2);
    QString message;
    test::WhenModalShown([&message](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        message = box->text();
        box->accept();
    });
    QTest::mouseClick(dialog.Form().btDelGroup, Qt::LeftButton);
    // The refusal is shown in a message box, and the group count stays at 3.
    EXPECT_EQ(message, "This group is being used in the filter and cannot be deleted");
    EXPECT_EQ(dialog.Groups().Count(), 3);

    dialog.SelectGroup(0);
    // Deleting group 0 moves the later groups up by one. The protected group goes from 2 to 1, and
    // SourceGroupId follows it.
    dialog.acDelGroup->trigger();
    EXPECT_EQ(Rows(GroupView()), QStringList({"resolvers", "web"}));
    EXPECT_EQ(dialog.SourceGroupId(), 1) << "the used group moved up, and its position with it";
    // After a deletion nothing is selected, so the address list is empty and the add-address
    // actions turn off.
    EXPECT_EQ(dialog.SelectedGroup(), -1);
    EXPECT_EQ(Rows(AddressView()), QStringList());
    EXPECT_FALSE(dialog.acNewIPv4->isEnabled());

    dialog.SelectGroup(1);  // still protected at its new position
    message.clear();
    test::WhenModalShown([&message](QWidget* modal) {
        // This callback does not check the cast, so the next modal here must be the message box.
        message = qobject_cast<QMessageBox*>(modal)->text();
        qobject_cast<QMessageBox*>(modal)->accept();
    });
    dialog.acDelGroup->trigger();
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(dialog.Groups().Count(), 2);
}

TEST_F(GroupsDialogTest, AddressesAreAddedEditedAndDeletedThroughTheAddressEditor)
{
    TfmGroups& dialog = Open(-1, -1);
    // Group 1 starts empty, so the address list shows exactly the addresses added below.
    dialog.SelectGroup(1);

    QString caption;
    const TIPAddr v4 = V4(192, 168, 7, 1);
    AnswerAddressEditor(&v4, &caption);
    // The IPv4 and IPv6 additions go through their own buttons, each with its own caption.
    QTest::mouseClick(dialog.Form().btAddIPv4, Qt::LeftButton);
    EXPECT_EQ(caption, "Add an IPv4 address");

    const TIPAddr v6 = V6("fe80::7");
    AnswerAddressEditor(&v6, &caption);
    QTest::mouseClick(dialog.Form().bnAddIPv6, Qt::LeftButton);
    EXPECT_EQ(caption, "Add an IPv6 address");
    EXPECT_EQ(Rows(AddressView()), QStringList({"192.168.7.1", "fe80::7"}));

    dialog.SelectAddress(0);
    const TIPAddr edited = V4(192, 168, 7, 2);
    AnswerAddressEditor(&edited, &caption);
    // A double click on an address row opens the editor for that address, and the answer replaces
    // the address in place.
    DoubleClickRow(AddressView(), 0);
    EXPECT_EQ(caption, "Add an IPv4 address");  // the same caption when editing
    EXPECT_EQ(Rows(AddressView()), QStringList({"192.168.7.2", "fe80::7"}));

    dialog.SelectAddress(0);
    // Both addresses are deleted, the first through the button and the second through the action,
    // with row 0 selected before each.
    QTest::mouseClick(dialog.Form().btDelAddr, Qt::LeftButton);
    dialog.SelectAddress(0);
    dialog.acDelAddress->trigger();
    EXPECT_EQ(Rows(AddressView()), QStringList());
    // Removing the last address leaves an empty group behind.
    EXPECT_EQ(dialog.Groups().Count(), 3) << "an empty group stays";
    EXPECT_EQ(dialog.Groups().GetAddrList(1).Count(), 0u);
}

TEST_F(GroupsDialogTest, ExecuteCopiesTheGroupsInAndBackHoweverTheDialogCloses)
{
    // The filter uses group 2 as its source and group 1 as its destination, so both positions must
    // move when group 0 goes.
    TTrafficFilter filter;
    filter.Source.GroupId = 2;
    filter.Destination.GroupId = 1;
    std::recursive_mutex lock;
    // The callback deletes group 0 and then rejects the dialog, to show that the changes are
    // written back even without OK.
    test::WhenModalShown([](QWidget* modal) {
        auto* dialog = qobject_cast<TfmGroups*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->SelectGroup(0);
        dialog->acDelGroup->trigger();
        dialog->reject();  // closed by the window's close button or Escape
    });
    // Execute loads Source and the filter's group positions into the dialog, runs it modally and
    // then writes both back.
    TfmGroups::Execute(Source, filter, lock, nullptr);

    ASSERT_EQ(Source.Count(), 2);
    EXPECT_EQ(Source.Name(0), "resolvers");
    EXPECT_EQ(Source.GetAddrList(1)[0], V4(10, 0, 0, 9));
    // The source position goes from 2 to 1 and the destination position from 1 to 0, because both
    // groups moved up when group 0 was deleted.
    EXPECT_EQ(filter.Source.GroupId, 1);
    EXPECT_EQ(filter.Destination.GroupId, 0);
}

// --- the address editor ---

TEST(IPEditor, EmptyOrUnusableAddressIsRefusedAndTheEditorStaysOpen)
{
    // The loop makes two passes. The IPv4 pass starts from a default address and the IPv6 pass
    // from an all-zero IPv6 address, so the editor opens the box for that family.
    for (bool v6 : {false, true}) {
        TIPAddr addr = v6 ? TIPAddr::Create(TIn6_addr{}) : TIPAddr();
        const TIPAddr before = addr;
        QString message;
        bool stayedOpen = false;
        test::WhenModalShown([&](QWidget* modal) {
            auto* editor = qobject_cast<TfmIPEditor*>(modal);
            ASSERT_NE(editor, nullptr);
            if (v6)
                static_cast<TIPv6Edit*>(editor->Box())->setText("1:2:3:4:5:6:7:8:9");
            // This inner callback is registered before OK is clicked, so it answers the message
            // box that the refusal opens on top of the editor.
            test::WhenModalShown([&message](QWidget* box) {
                message = qobject_cast<QMessageBox*>(box)->text();
                qobject_cast<QMessageBox*>(box)->accept();
            });
            QTest::mouseClick(editor->Form().mcOKCancel->button(QDialogButtonBox::Ok), Qt::LeftButton);
            // The editor is still visible once the message box has closed, so it stays open for
            // another try.
            stayedOpen = editor->isVisible();
            // Rejecting makes Execute return false, and addr must then equal its starting value.
            editor->reject();
        });
        EXPECT_FALSE(TfmIPEditor::Execute(addr, nullptr));
        EXPECT_EQ(message, "Incorrect address") << (v6 ? "IPv6" : "IPv4");
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(addr, before);
    }
}

TEST(IPEditor, OkHandsBackTheTypedAddressAndCancelKeepsTheOldOne)
{
    TIPAddr addr = TIPAddr::FromOctets(10, 0, 0, 1);
    test::WhenModalShown([](QWidget* modal) {
        auto* editor = qobject_cast<TfmIPEditor*>(modal);
        ASSERT_NE(editor, nullptr);
        auto* box = static_cast<TIPv4Edit*>(editor->Box());
        EXPECT_EQ(box->Addr(), 0x0A000001u);
        // Field 3 is the fourth octet, because fields are counted from zero.
        box->Field(3)->setText("77");
        QTest::mouseClick(editor->Form().mcOKCancel->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_TRUE(TfmIPEditor::Execute(addr, nullptr));
    EXPECT_EQ(addr, TIPAddr::FromOctets(10, 0, 0, 77));

    test::WhenModalShown([](QWidget* modal) {
        auto* editor = qobject_cast<TfmIPEditor*>(modal);
        static_cast<TIPv4Edit*>(editor->Box())->Field(3)->setText("99");
        // Cancel throws away the typed 99, and the address keeps the 77 set by the OK pass above.
        QTest::mouseClick(editor->Form().mcOKCancel->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    EXPECT_FALSE(TfmIPEditor::Execute(addr, nullptr));
    EXPECT_EQ(addr, TIPAddr::FromOctets(10, 0, 0, 77));
}

}  // namespace
}  // namespace lagforge
