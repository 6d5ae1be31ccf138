/*
 * Tests TConnectionsView against a fixture that feeds it a list owned by the test, and that
 * records or refuses terminations by local port. Entry builds rows with ports in network byte
 * order, and RefreshView pulls the list. The terminate actions call back into the fixture, and
 * TBoxCloser answers the message boxes they raise.
 */
#include "ui/ConnectionsView.h"

#include "common/Errors.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>

namespace lagforge {
namespace {

TNetStatEntry Entry(const char* local, std::uint16_t localPort, const char* remote, std::uint16_t remotePort,
                    std::uint32_t pid, const char* name)
{
    TNetStatEntry e;
    // A colon selects IPv6 parsing and anything else is parsed as IPv4; inet_pton writes the
    // address in network byte order.
    const auto address = [](const char* text) {
        TIPAddr a;
        if (std::string_view(text).find(':') != std::string_view::npos) {
            TIn6_addr v6{};
            ::inet_pton(AF_INET6, text, v6.Bytes);
            a = TIPAddr::Create(v6);
        } else {
            std::uint32_t v4 = 0;
            ::inet_pton(AF_INET, text, &v4);
            a = TIPAddr::Create(v4);
        }
        return a;
    };
    e.LocalAddress = address(local);
    e.RemoteAddress = address(remote);
    // Ports are stored in network byte order, for example htons(40000); the fixture's terminate
    // callback turns them back with ntohs.
    e.LocalPort = htons(localPort);
    e.RemotePort = htons(remotePort);
    e.State = tsEstablished;
    e.PID = pid;
    e.ProcessName = name;
    return e;
}

// Collects the text of every column of one top-level row, so a whole row can be compared at once.
QStringList RowTexts(const QTreeWidget* view, int row)
{
    QStringList texts;
    for (int c = 0; c < view->columnCount(); ++c)
        texts << view->topLevelItem(row)->text(c);
    return texts;
}

// Closes every message box that opens while it lives, keeping the texts.
class TBoxCloser {
public:
    TBoxCloser()
    {
        // The timer fires only while events are processed, so boxes are caught from inside the
        // event loop that runs while they are shown. Each box's text is kept in order before the
        // box is accepted.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Texts << box->text();
                box->accept();
            }
        });
        FTimer.start(5);
    }
    QStringList Texts;

private:
    QTimer FTimer;
};

class ConnectionsViewTest : public ::testing::Test {
protected:
    ConnectionsViewTest()
    {
        // The first function hands the view a copy of Connections at each refresh. The second
        // records the port of the terminated row, or throws the system error for FailingPort.
        View.SetSource({[this] { return Connections; },
                        [this](const TNetStatEntry& e) {
                            if (e.LocalPort == htons(FailingPort))
                                throw EOSError(EPERM, SystemErrorMessage(EPERM));
                            Terminated.push_back(ntohs(e.LocalPort));
                        }});
    }

    TConnectionsView View;
    std::vector<TNetStatEntry> Connections;
    std::vector<int> Terminated;
    // htons turns -1 into 65535, a port that no row here uses, so no termination fails until a
    // test sets a port.
    int FailingPort = -1;
};

TEST_F(ConnectionsViewTest, ColumnsAndTexts)
{
    const QTreeWidget* lv = View.lvConnections;
    ASSERT_EQ(lv->columnCount(), 5);
    const QStringList headers = {"Process", "Protocol", "Local Address", "Remote Address", "State"};
    const int widths[] = {100, 62, 140, 140, 110};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(lv->headerItem()->text(c), headers[c]);
        EXPECT_EQ(lv->columnWidth(c), widths[c]);
    }
    EXPECT_EQ(lv->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(View.acTerminateConnection->text(), "Terminate Selected");
    EXPECT_EQ(View.acTerminateAll->text(), "Terminate All");

    Connections = {Entry("10.0.0.5", 40000, "93.184.216.34", 443, 812, "firefox"),
                   Entry("2001:db8::5", 50000, "2001:db8::9", 22, 0, ""),
                   Entry("10.0.0.5", 40001, "10.0.0.9", 80, 4711, "")};
    View.RefreshView();
    ASSERT_EQ(lv->topLevelItemCount(), 3);
    EXPECT_EQ(RowTexts(lv, 0),
              QStringList({"firefox", "TCP", "10.0.0.5 : 40000", "93.184.216.34 : 443", "ESTABLISHED"}));
    // PID 0 without a name shows as System; a nonzero PID without a name shows as PID and the
    // number.
    EXPECT_EQ(RowTexts(lv, 1).at(0), "System");
    EXPECT_EQ(RowTexts(lv, 1).at(2), "2001:db8::5 : 50000");
    EXPECT_EQ(RowTexts(lv, 2).at(0), "PID 4711");
    EXPECT_FALSE(lv->topLevelItem(0)->icon(0).isNull()) << "a generic icon at least";
}

// A connection that stays keeps its row and its selection; ended ones go,
// new ones come at the bottom; an empty list empties the view.
TEST_F(ConnectionsViewTest, RefreshKeepsRowsAndTheirSelection)
{
    QTreeWidget* lv = View.lvConnections;
    const TNetStatEntry a = Entry("10.0.0.5", 1001, "10.0.0.9", 80, 10, "a");
    const TNetStatEntry b = Entry("10.0.0.5", 1002, "10.0.0.9", 80, 20, "b");
    const TNetStatEntry c = Entry("10.0.0.5", 1003, "10.0.0.9", 80, 30, "c");
    const TNetStatEntry d = Entry("10.0.0.5", 1000, "10.0.0.9", 80, 5, "d");
    Connections = {a, b, c};
    View.RefreshView();
    // The item pointer is kept so the test can show later that the refresh reuses this same item.
    QTreeWidgetItem* rowC = lv->topLevelItem(2);
    rowC->setSelected(true);

    Connections = {d, a, c};  // b ended, d is new (and sorts first)
    View.RefreshView();
    ASSERT_EQ(lv->topLevelItemCount(), 3);
    // Rows that stay keep their order, and d is added after them even though it has the lowest
    // port.
    EXPECT_EQ(lv->topLevelItem(0)->text(0), "a");
    EXPECT_EQ(lv->topLevelItem(1), rowC);
    EXPECT_TRUE(rowC->isSelected());
    EXPECT_EQ(lv->topLevelItem(2)->text(0), "d");

    Connections.clear();
    View.RefreshView();
    EXPECT_EQ(lv->topLevelItemCount(), 0);
}

TEST_F(ConnectionsViewTest, TerminateEndsIPv4RowsAndSaysWhyNotForIPv6Ones)
{
    Connections = {
        Entry("10.0.0.5", 1001, "10.0.0.9", 80, 10, "a"), Entry("2001:db8::5", 1002, "2001:db8::9", 80, 10, "a"),
        Entry("10.0.0.5", 1003, "10.0.0.9", 80, 10, "a"), Entry("2001:db8::5", 1004, "2001:db8::9", 80, 10, "a")};
    View.RefreshView();
    {
        // Only the selected rows, from the last to the first.
        View.lvConnections->topLevelItem(0)->setSelected(true);
        View.lvConnections->topLevelItem(1)->setSelected(true);
        TBoxCloser boxes;
        // Walking from the last selected row: 1002 is IPv6 and raises a box, then 1001 is
        // terminated.
        View.acTerminateConnection->trigger();
        EXPECT_EQ(Terminated, std::vector<int>({1001}));
        EXPECT_EQ(boxes.Texts, QStringList({"IPv6 connections cannot be terminated"}));
    }
    Terminated.clear();
    {
        TBoxCloser boxes;
        View.acTerminateAll->trigger();
        // All four rows, from last to first: 1004 raises a box, 1003 is ended, 1002 raises a box,
        // 1001 is ended.
        EXPECT_EQ(Terminated, std::vector<int>({1003, 1001}));
        EXPECT_EQ(boxes.Texts,
                  QStringList({"IPv6 connections cannot be terminated", "IPv6 connections cannot be terminated"}));
    }
    // A failure shows the system's message and ends the walk.
    Terminated.clear();
    FailingPort = 1003;
    {
        TBoxCloser boxes;
        View.acTerminateAll->trigger();
        EXPECT_TRUE(Terminated.empty());
        // 1004 raises the IPv6 box, then 1003 throws; its system message becomes the second box,
        // and 1001 is never reached.
        ASSERT_EQ(boxes.Texts.size(), 2);
        EXPECT_EQ(boxes.Texts[1], QString::fromStdString(SystemErrorMessage(EPERM)));
    }
}

TEST_F(ConnectionsViewTest, TheTerminateActionsNeedDisplayConnectionsAndRows)
{
    Connections = {Entry("10.0.0.5", 1001, "10.0.0.9", 80, 10, "a")};
    View.RefreshView();
    View.SetDisplayConnections(false);
    EXPECT_FALSE(View.acTerminateConnection->isEnabled());
    EXPECT_FALSE(View.acTerminateAll->isEnabled());
    EXPECT_EQ(View.lvConnections->topLevelItemCount(), 0);
    // Turning the display back on does not refill the list; only the next RefreshView does, and
    // that refresh enables Terminate All.
    View.SetDisplayConnections(true);
    EXPECT_FALSE(View.acTerminateAll->isEnabled()) << "the list is empty";
    View.RefreshView();
    EXPECT_TRUE(View.acTerminateAll->isEnabled());
    EXPECT_FALSE(View.acTerminateConnection->isEnabled()) << "no row is selected";
    // Terminate Selected follows the selection at once, without a refresh.
    View.lvConnections->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(View.acTerminateConnection->isEnabled());
    View.Clear();
    EXPECT_FALSE(View.acTerminateConnection->isEnabled());
    EXPECT_FALSE(View.acTerminateAll->isEnabled());
}

}  // namespace
}  // namespace lagforge
