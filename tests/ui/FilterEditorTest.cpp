/*
 * Drives TfmEditFilter through its controls as a user would and checks the filter it stores. Each
 * test opens a fresh dialog over the fixture's Filter, Groups and Lock; pressing OK either shows
 * an error box, answered by a handler registered with test::WhenModalShown before the click, or
 * closes the dialog and writes Filter. The check table pairs each refusal with the message, tab
 * and focused control it must produce, and further tests cover enabling and visibility per
 * protocol and address kind, round trips, out-of-range values, the settings lock, the port list
 * and the MAC lookup.
 */
#include "ui/FilterEditor.h"

#include "tests/ui/UiTest.h"
#include "ui/IPEdit.h"
#include "ui/MacLookup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

namespace lagforge {
namespace {

using TSide = TfmEditFilter::TSide;

// A text that does not parse is reported as a test failure, and the address is then built from the
// value left at zero.
TIPAddr V4(const char* text)
{
    std::uint32_t wire = 0;
    EXPECT_TRUE(StrToIPv4(text, wire)) << text;
    return TIPAddr::Create(wire);
}

// Same pattern for IPv6: a failed parse fails the test and leaves the all-zero address.
TIPAddr V6(const char* text)
{
    TIn6_addr addr{};
    EXPECT_TRUE(StrToIn6Addr(text, addr)) << text;
    return TIPAddr::Create(addr);
}

THWAddr Mac(const char* text)
{
    return THWAddr::Create(text);
}

// Answers the next modal box with OK and returns its text (empty when none
// appeared while `act` ran).
QString BoxTextDuring(const std::function<void()>& act)
{
    // If no message box is shown while act runs, this marker is returned, so a refusal that never
    // happened fails any comparison with a message.
    QString text = QStringLiteral("<no box>");
    // Registered before act so the handler is in place when the box's modal loop starts; modals
    // other than a QMessageBox are left alone.
    test::WhenModalShown([&text](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            text = box->text();
            box->accept();
        }
    });
    act();
    return text;
}

// Types `text` into the next input query and confirms it (or cancels).
void AnswerInputQuery(const QString& text, bool confirm = true, QString* caption = nullptr, QString* prompt = nullptr)
{
    // Captures by value; the caption and prompt pointers must still be valid when the query
    // appears, and a failed ASSERT only leaves this handler.
    test::WhenModalShown([=](QWidget* modal) {
        auto* query = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(query, nullptr);
        if (caption)
            *caption = query->windowTitle();
        if (prompt)
            *prompt = query->labelText();
        query->setTextValue(text);
        if (confirm)
            query->accept();
        else
            query->reject();
    });
}

// The fixture's Filter is what the dialog loads and, on OK, overwrites; the two groups give the
// group combos indices 0 and 1.
class FilterEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Groups.Add("web servers");
        Groups.Add("resolvers");
    }

    // Replaces and thereby destroys any dialog from an earlier iteration, then waits for
    // activation so clicks, key presses and focus checks reach it.
    TfmEditFilter& Open()
    {
        Dialog = std::make_unique<TfmEditFilter>(Filter, Groups, Lock);
        Dialog->show();
        Dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
        return *Dialog;
    }

    // Combo positions differ from the enum values; FilterProtocols maps each protocol to its list
    // position.
    void SetProtocol(TFilterProtocol protocol)
    {
        Dialog->cmbProtocol->setCurrentIndex(FilterProtocols[protocol].ListPosition);
    }

    // Presses OK expecting the check to refuse; the error box's text.
    QString OkRefused()
    {
        // The box handler answers the error with OK, which returns control to the dialog so the
        // caller can inspect tab and focus.
        return BoxTextDuring([this] { QTest::mouseClick(Dialog->btOK, Qt::LeftButton); });
    }

    // Presses OK expecting it to pass: the dialog closes and stores.
    void OkAccepted()
    {
        // An unexpected error box is read and closed instead of blocking.
        auto unexpected = std::make_shared<QString>();
        // Fires 50 ms after the click, inside any modal loop a box started; if the dialog closed
        // instead, it finds no box and leaves the text empty.
        QTimer::singleShot(50, [unexpected] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *unexpected = box->text();
                box->accept();
            }
        });
        QTest::mouseClick(Dialog->btOK, Qt::LeftButton);
        // 60 ms outlasts the 50 ms timer, so the text has been read before it is checked.
        QTest::qWait(60);
        EXPECT_EQ(*unexpected, "");
        EXPECT_FALSE(Dialog->isVisible()) << "the dialog stayed open";
        EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    }

    TTrafficFilter Filter;
    TGroupList Groups;
    std::recursive_mutex Lock;
    std::unique_ptr<TfmEditFilter> Dialog;
};

// --- the checks ---

struct TCheckCase {
    int Check;
    TFilterProtocol Protocol;
    std::function<void(TfmEditFilter&)> Setup;
    const char* Message;
    std::function<QWidget*(TfmEditFilter&)> Control;
};

void Kinds(TfmEditFilter& d, TAddrKind src, TAddrKind dst)
{
    d.Src.rbAddr[src]->setChecked(true);
    d.Dst.rbAddr[dst]->setChecked(true);
}

// Only the single and range kinds have text fields; list and any only select their button.
void Ports(TSide& side, TPortKind kind, const char* a = "", const char* b = "")
{
    side.rbPort[kind]->setChecked(true);
    if (kind == pkSingle)
        side.edPortSingle->setText(a);
    if (kind == pkRange) {
        side.lePortFrom->setText(a);
        side.lePortTo->setText(b);
    }
}

void Range4(TSide& side, const char* from, const char* to)
{
    side.IPv4Box[0]->SetEditAddr(V4(from));
    side.IPv4Box[1]->SetEditAddr(V4(to));
}

// Checks run from 1 to 24 in the order the dialog applies them; rows numbered 21 and 23 cover
// several messages of one destination check.
const TCheckCase CheckCases[] = {
    {1, fpIPv4Tcp, [](TfmEditFilter& d) { Kinds(d, akLocalHost, akLocalHost); },
     "Please select another source or destination IP address",
     [](TfmEditFilter& d) { return d.Src.rbAddr[akLocalHost]; }},
    {2, fpIPv4Any,
     [](TfmEditFilter& d) {
         Kinds(d, akMac, akAny);
         // "GG" is not hexadecimal, although the length of twelve is right.
         d.Src.edMac->setText("00112233GG55");
     },
     "Please specify a correct source MAC address", [](TfmEditFilter& d) -> QWidget* { return d.Src.edMac; }},
    {3, fpIPv6Any,
     [](TfmEditFilter& d) {
         Kinds(d, akGroup, akAny);
         // Index -1 leaves no group selected even though two exist.
         d.Src.cmbGroup->setCurrentIndex(-1);
     },
     "Please choose a group. See Tools - Groups to define a group.",
     [](TfmEditFilter& d) -> QWidget* { return d.Src.cmbGroup; }},
    {4, fpIPv4Udp, [](TfmEditFilter& d) { Kinds(d, akSingle, akAny); }, "Please specify a source IPv4 address",
     [](TfmEditFilter& d) -> QWidget* { return d.Src.IPv4Box[0]; }},
    {5, fpIPv6Tcp, [](TfmEditFilter& d) { Kinds(d, akSingle, akAny); }, "Please specify a source IPv6 address",
     [](TfmEditFilter& d) -> QWidget* { return d.Src.IPv6Box[0]; }},
    {6, fpIPv4Gre,
     [](TfmEditFilter& d) {
         Kinds(d, akRange, akAny);
         d.Src.IPv4Box[1]->SetEditAddr(V4("10.0.0.9"));
     },
     "Please specify a from IPv4 address", [](TfmEditFilter& d) -> QWidget* { return d.Src.IPv4Box[0]; }},
    {7, fpIPv4Icmp,
     [](TfmEditFilter& d) {
         Kinds(d, akRange, akAny);
         d.Src.IPv4Box[0]->SetEditAddr(V4("10.0.0.1"));
     },
     "Please specify a to IPv4 address", [](TfmEditFilter& d) -> QWidget* { return d.Src.IPv4Box[1]; }},
    {8, fpIPv4Any,
     [](TfmEditFilter& d) {
         Kinds(d, akRange, akAny);
         Range4(d.Src, "10.0.0.5", "10.0.0.5");  // equal ends are no range
     },
     "Please specify a correct IPv4 range", [](TfmEditFilter& d) -> QWidget* { return d.Src.IPv4Box[0]; }},
    {9, fpIPv6Gre,
     [](TfmEditFilter& d) {
         Kinds(d, akRange, akAny);
         d.Src.IPv6Box[1]->setText("fe80::9");
     },
     "Please specify a from IPv6 address", [](TfmEditFilter& d) -> QWidget* { return d.Src.IPv6Box[0]; }},
    {10, fpIPv6AhEsp,
     [](TfmEditFilter& d) {
         Kinds(d, akRange, akAny);
         d.Src.IPv6Box[0]->setText("fe80::1");
         d.Src.IPv6Box[1]->setText("1:2:3:4:5:6:7:8:9");  // unusable counts as empty
     },
     "Please specify a to IPv6 address", [](TfmEditFilter& d) -> QWidget* { return d.Src.IPv6Box[1]; }},
    {11, fpIPv6Any,
     [](TfmEditFilter& d) {
         Kinds(d, akRange, akAny);
         d.Src.IPv6Box[0]->setText("fe80::1:0");  // numerically above the end
         d.Src.IPv6Box[1]->setText("fe80::ffff");
     },
     "Please specify a correct IPv6 range", [](TfmEditFilter& d) -> QWidget* { return d.Src.IPv6Box[0]; }},
    {12, fpIPv4Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         // A service name is not a port number.
         Ports(d.Src, pkSingle, "http");
     },
     "Please specify a source port number", [](TfmEditFilter& d) -> QWidget* { return d.Src.edPortSingle; }},
    {13, fpIPv4Udp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         Ports(d.Src, pkRange, "", "90");
     },
     "Please specify a from port number", [](TfmEditFilter& d) -> QWidget* { return d.Src.lePortFrom; }},
    {14, fpIPv4TcpUdp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         // 65536 is one above the largest port.
         Ports(d.Src, pkRange, "80", "65536");
     },
     "Please specify a to port number", [](TfmEditFilter& d) -> QWidget* { return d.Src.lePortTo; }},
    {15, fpIPv6Udp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         Ports(d.Src, pkRange, "80", "80");
     },
     "Please specify a correct port range", [](TfmEditFilter& d) -> QWidget* { return d.Src.lePortFrom; }},
    {16, fpIPv6TcpUdp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         // A list with no ports in it; the focus goes to the add button.
         Ports(d.Src, pkList);
     },
     "Please specify at least one source port", [](TfmEditFilter& d) -> QWidget* { return d.Src.btAddPort; }},
    {17, fpIPv4Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akMac);
         // Ten hex digits instead of twelve.
         d.Dst.edMac->setText("0011223344");
     },
     "Please specify a correct destination MAC address", [](TfmEditFilter& d) -> QWidget* { return d.Dst.edMac; }},
    {18, fpIPv4Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akGroup);
         d.Dst.cmbGroup->setCurrentIndex(-1);
     },
     "Please choose a group. See Tools - Groups to define a group.",
     [](TfmEditFilter& d) -> QWidget* { return d.Dst.cmbGroup; }},
    {19, fpIPv4Any, [](TfmEditFilter& d) { Kinds(d, akLocalHost, akSingle); },
     "Please specify a destination IPv4 address", [](TfmEditFilter& d) -> QWidget* { return d.Dst.IPv4Box[0]; }},
    {20, fpIPv6Icmp,
     [](TfmEditFilter& d) {
         Kinds(d, akLocalHost, akSingle);
         d.Dst.IPv6Box[0]->setText("::");  // the all-zero address counts as empty
     },
     "Please specify a destination IPv6 address", [](TfmEditFilter& d) -> QWidget* { return d.Dst.IPv6Box[0]; }},
    {21, fpIPv4Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akRange);
         d.Dst.IPv4Box[1]->SetEditAddr(V4("10.0.0.9"));
     },
     "Please specify a from IPv4 address", [](TfmEditFilter& d) -> QWidget* { return d.Dst.IPv4Box[0]; }},
    {21, fpIPv4Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akRange);
         d.Dst.IPv4Box[0]->SetEditAddr(V4("10.0.0.9"));
     },
     "Please specify a to IPv4 address", [](TfmEditFilter& d) -> QWidget* { return d.Dst.IPv4Box[1]; }},
    {21, fpIPv4Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akRange);
         // From above to, the reverse of a valid range.
         Range4(d.Dst, "10.0.0.9", "10.0.0.1");
     },
     "Please specify a correct IPv4 range", [](TfmEditFilter& d) -> QWidget* { return d.Dst.IPv4Box[0]; }},
    {21, fpIPv6Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akRange);
         d.Dst.IPv6Box[1]->setText("fe80::9");
     },
     "Please specify a from IPv6 address", [](TfmEditFilter& d) -> QWidget* { return d.Dst.IPv6Box[0]; }},
    {21, fpIPv6Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akRange);
         d.Dst.IPv6Box[0]->setText("fe80::9");
     },
     "Please specify a to IPv6 address", [](TfmEditFilter& d) -> QWidget* { return d.Dst.IPv6Box[1]; }},
    {21, fpIPv6Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akRange);
         d.Dst.IPv6Box[0]->setText("fe80::9");
         d.Dst.IPv6Box[1]->setText("fe80::9");
     },
     "Please specify a correct IPv6 range", [](TfmEditFilter& d) -> QWidget* { return d.Dst.IPv6Box[0]; }},
    {22, fpIPv6Tcp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         // 65536 is out of range for a destination port as well.
         Ports(d.Dst, pkSingle, "65536");
     },
     "Please specify a destination port number", [](TfmEditFilter& d) -> QWidget* { return d.Dst.edPortSingle; }},
    {23, fpIPv4Udp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         // A negative port is refused as the from end.
         Ports(d.Dst, pkRange, "-1", "80");
     },
     "Please specify a from port number", [](TfmEditFilter& d) -> QWidget* { return d.Dst.lePortFrom; }},
    {23, fpIPv4Udp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         Ports(d.Dst, pkRange, "80", "");
     },
     "Please specify a to port number", [](TfmEditFilter& d) -> QWidget* { return d.Dst.lePortTo; }},
    {23, fpIPv4Udp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         Ports(d.Dst, pkRange, "90", "80");
     },
     "Please specify a correct port range", [](TfmEditFilter& d) -> QWidget* { return d.Dst.lePortFrom; }},
    {24, fpIPv6Udp,
     [](TfmEditFilter& d) {
         Kinds(d, akAny, akAny);
         Ports(d.Dst, pkList);
     },
     "Please specify at least one destination port", [](TfmEditFilter& d) -> QWidget* { return d.Dst.btAddPort; }},
};

TEST_F(FilterEditorTest, EachCheckNamesItsFaultOnItsTabAtItsControlAndChangesNothing)
{
    Filter.Protocol = fpIPv4Tcp;
    Filter.Source.HWAddr = Mac("020000000001");
    // A copy to prove after each refusal that nothing was written back to Filter.
    const TTrafficFilter before = Filter;
    for (const TCheckCase& c : CheckCases) {
        SCOPED_TRACE("check " + std::to_string(c.Check) + ": " + c.Message);
        TfmEditFilter& dialog = Open();
        SetProtocol(c.Protocol);
        c.Setup(dialog);
        // Starting on the general tab proves the refusal itself switches to the tab holding the
        // faulty control.
        dialog.Pages->setCurrentWidget(dialog.tsGeneral);

        EXPECT_EQ(OkRefused(), c.Message);
        QWidget* control = c.Control(dialog);
        EXPECT_TRUE(dialog.isVisible()) << "the dialog closed";
        EXPECT_TRUE(dialog.Pages->currentWidget()->isAncestorOf(control)) << "not on the control's tab";
        // The control the dialog gives the focus back to once the box is gone.
        QWidget* focus = dialog.focusWidget();
        EXPECT_TRUE(focus == control || control->isAncestorOf(focus))
            << "focus is on " << (focus ? focus->objectName().toStdString() : "nothing");
        EXPECT_EQ(Filter, before);
        // Closing without OK, so the next iteration begins from the unchanged Filter.
        dialog.reject();
    }
}

TEST_F(FilterEditorTest, AcceptedCasesNextToTheChecks)
{
    struct TCase {
        const char* Name;
        TFilterProtocol Protocol;
        std::function<void(TfmEditFilter&)> Setup;
    };
    // Each row sits just outside one refusal: local hosts on both sides under a protocol without
    // addresses, a one-step range, the port bounds 0 and 65535, bad port fields under ICMP, and
    // mixed-case hex.
    const TCase cases[] = {
        {"both local hosts without an IP protocol", fpAny,
         [](TfmEditFilter& d) { Kinds(d, akLocalHost, akLocalHost); }},
        {"a range of one step", fpIPv4Tcp,
         [](TfmEditFilter& d) {
             Kinds(d, akRange, akAny);
             Range4(d.Src, "10.0.0.5", "10.0.0.6");
         }},
        {"ports 0 and 65535", fpIPv4Udp,
         [](TfmEditFilter& d) {
             Kinds(d, akAny, akAny);
             Ports(d.Src, pkRange, "0", "65535");
         }},
        {"bad port fields with a protocol without ports", fpIPv4Icmp,
         [](TfmEditFilter& d) {
             Kinds(d, akAny, akAny);
             Ports(d.Src, pkSingle, "x");
             Ports(d.Dst, pkList);
         }},
        {"a MAC address in mixed case", fpIPv6Any,
         [](TfmEditFilter& d) {
             Kinds(d, akMac, akAny);
             d.Src.edMac->setText("001a2B3c4D5e");
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Open();
        SetProtocol(c.Protocol);
        c.Setup(*Dialog);
        OkAccepted();
    }
}

// --- enabling and visibility ---

TEST_F(FilterEditorTest, EnablingAndVisibilityFollowTheProtocolAndTheAddressKind)
{
    TfmEditFilter& dialog = Open();
    // Combo positions 1 to 7 are the IPv4 protocols, 8 to 14 the IPv6 ones, and 2 to 4 and 9 to 11
    // those with ports; position 0 and positions 15 and 16 have neither addresses nor ports.
    const std::set<int> v4Positions = {1, 2, 3, 4, 5, 6, 7};
    const std::set<int> v6Positions = {8, 9, 10, 11, 12, 13, 14};
    const std::set<int> portPositions = {2, 3, 4, 9, 10, 11};
    for (int position = 0; position < 17; ++position) {
        dialog.cmbProtocol->setCurrentIndex(position);
        const bool v4 = v4Positions.count(position) > 0;
        const bool v6 = v6Positions.count(position) > 0;
        for (TSide* side : {&dialog.Src, &dialog.Dst}) {
            const bool source = side == &dialog.Src;
            // isVisible is only true on the page being shown, so each side's page is brought to
            // the front first.
            dialog.Pages->setCurrentWidget(side->Page);
            for (int kind = 0; kind < AddrKindCount; ++kind) {
                SCOPED_TRACE("position " + std::to_string(position) + (source ? " source" : " destination") + " kind " +
                             std::to_string(kind));
                side->rbAddr[kind]->setChecked(true);  // also while disabled
                EXPECT_EQ(side->gbAddr->isEnabled(), v4 || v6);
                EXPECT_EQ(side->rbAddr[kind]->isEnabled(), v4 || v6);
                EXPECT_EQ(side->btMacLookup->isEnabled(), v4 || v6);
                EXPECT_EQ(side->gbPort->isEnabled(), portPositions.count(position) > 0);
                EXPECT_EQ(side->edPortSingle->isEnabled(), portPositions.count(position) > 0);
                EXPECT_EQ(side->btAddPort->isEnabled(), portPositions.count(position) > 0);

                // Local host and any show none of these widgets, and single or range shows none
                // when the protocol has no addresses; the MAC edit and group combo appear whatever
                // the protocol.
                std::set<QWidget*> expected;
                if (kind == akMac)
                    expected = {side->edMac, side->btMacLookup};
                if (kind == akSingle && v4)
                    expected = {side->IPv4Box[0]};
                if (kind == akSingle && v6)
                    expected = {side->IPv6Box[0]};
                if (kind == akRange && v4)
                    expected = {side->lbFrom, side->lbTo, side->IPv4Box[0], side->IPv4Box[1]};
                if (kind == akRange && v6)
                    expected = {side->lbFrom, side->lbTo, side->IPv6Box[0], side->IPv6Box[1]};
                if (kind == akGroup)
                    expected = {side->cmbGroup};
                QWidget* made[] = {side->lbFrom,      side->lbTo,       side->edMac,
                                   side->btMacLookup, side->IPv4Box[0], side->IPv4Box[1],
                                   side->IPv6Box[0],  side->IPv6Box[1], side->cmbGroup};
                for (QWidget* widget : made)
                    EXPECT_EQ(widget->isVisible(), expected.count(widget) > 0) << widget->objectName().toStdString();
            }
        }
    }
}

TEST_F(FilterEditorTest, PortButtonsShowTheirPageAndFocusTheFirstField)
{
    TfmEditFilter& dialog = Open();
    SetProtocol(fpIPv4Tcp);
    dialog.Pages->setCurrentWidget(dialog.Dst.Page);
    const struct {
        TPortKind Kind;
        const char* Page;
        QWidget* Focus;
    } cases[] = {
        {pkSingle, "SINGLE", dialog.Dst.edPortSingle},
        {pkRange, "RANGE", dialog.Dst.lePortFrom},
        {pkList, "LIST", nullptr},
        {pkAny, "EMPTY", nullptr},
    };
    for (const auto& c : cases) {
        // click rather than setChecked, so the button's clicked handler runs and switches the
        // page.
        dialog.Dst.rbPort[c.Kind]->click();
        EXPECT_EQ(dialog.Dst.nbPort->currentWidget()->objectName(), c.Page);
        // List and any have no text field to focus, so only the page is checked for them.
        if (c.Focus) {
            EXPECT_EQ(QApplication::focusWidget(), c.Focus) << c.Page;
        }
    }
}

// --- load and store ---

TTrafficFilter FullIPv6Filter()
{
    // Every field is set to a non-default value, so a round trip that drops or alters any one
    // shows up.
    TTrafficFilter f;
    f.Scope = fsNotMatching;
    f.Protocol = fpIPv6Udp;
    f.VlanId = 4095;
    f.Source.AddrKind = akRange;
    f.Source.Addr1 = V6("fe80::1");
    f.Source.Addr2 = V6("fe80::9");
    f.Source.HWAddr = Mac("001A2B3C4D5E");
    f.Source.GroupId = 1;
    f.Source.PortKind = pkRange;
    f.Source.Ports = {1000, 2000};
    // The destination group hides the address, MAC and port controls, yet their loaded values must
    // be stored unchanged.
    f.Destination.AddrKind = akGroup;  // every other field hidden but kept
    f.Destination.Addr1 = V6("2001:db8::5");
    f.Destination.Addr2 = V6("2001:db8::6");
    f.Destination.HWAddr = Mac("0200000000FF");
    f.Destination.GroupId = 0;
    f.Destination.PortKind = pkList;
    // Duplicates and both port bounds in the list are kept as loaded, in order.
    f.Destination.Ports = {53, 0, 53, 65535};
    return f;
}

TTrafficFilter FullIPv4Filter()
{
    TTrafficFilter f;
    f.Scope = fsMatching;
    f.Protocol = fpIPv4TcpUdp;
    f.VlanId = 100;
    f.Source.AddrKind = akLocalHost;
    f.Source.Addr1 = V4("10.0.0.1");
    f.Source.Addr2 = V4("10.0.0.9");
    f.Source.HWAddr = Mac("001A2B3C4D5E");
    f.Source.GroupId = 1;
    f.Source.PortKind = pkSingle;
    f.Source.Ports = {80};
    f.Destination.AddrKind = akMac;
    f.Destination.Addr1 = V4("192.168.1.1");
    f.Destination.HWAddr = Mac("0A0B0C0D0E0F");
    // -1 means no group here, and must come back as -1.
    f.Destination.GroupId = -1;
    return f;
}

TEST_F(FilterEditorTest, OkWithoutChangesStoresEveryFieldAsLoaded)
{
    for (const TTrafficFilter& original : {FullIPv6Filter(), FullIPv4Filter()}) {
        SCOPED_TRACE(FilterProtocols[original.Protocol].Caption);
        Filter = original;
        Open();
        // OK without any edit must store a filter equal to the loaded one, hidden fields included.
        OkAccepted();
        EXPECT_EQ(Filter, original);
    }
}

TEST_F(FilterEditorTest, ProtocolWithoutAddressesClearsTheAddressesAndKeepsTheRest)
{
    Filter = FullIPv4Filter();
    TfmEditFilter& dialog = Open();
    // ARP has no addresses, so the address box is disabled and both addresses are cleared on
    // store; the MAC, group and ports are kept.
    SetProtocol(fpArp);
    EXPECT_FALSE(dialog.Src.gbAddr->isEnabled());
    OkAccepted();

    TTrafficFilter expected = FullIPv4Filter();
    expected.Protocol = fpArp;
    for (TEndpointSpec* spec : {&expected.Source, &expected.Destination}) {
        spec->Addr1.Clear();
        spec->Addr2.Clear();
    }
    EXPECT_EQ(Filter, expected);
}

TEST_F(FilterEditorTest, MacTypedBeforeSwitchingToLocalHostStaysInTheFilter)
{
    TfmEditFilter& dialog = Open();
    SetProtocol(fpIPv4Any);
    dialog.Src.rbAddr[akMac]->click();
    dialog.Pages->setCurrentWidget(dialog.Src.Page);
    dialog.Src.edMac->clear();
    QTest::keyClicks(dialog.Src.edMac, "00:11:22:aa:bb:cc");
    // The edit holds at most 12 characters, so typing with colons stops at "00:11:22:aa:", 2 + 1 +
    // 2 + 1 + 2 + 1 + 2 + 1 = 12.
    EXPECT_EQ(dialog.Src.edMac->text(), "00:11:22:aa:");  // at most 12 characters
    dialog.Src.edMac->setText("001122aabbcc");
    // Switching to local host hides the MAC edit, but what it holds is still stored, compared with
    // its upper-case form.
    dialog.Src.rbAddr[akLocalHost]->click();
    OkAccepted();
    EXPECT_EQ(Filter.Source.AddrKind, akLocalHost);
    EXPECT_EQ(Filter.Source.HWAddr, Mac("001122AABBCC"));
}

TEST_F(FilterEditorTest, PortFieldsThatDoNotConvertUnderAProtocolWithoutPortsAreStoredAsAny)
{
    struct TCase {
        TPortKind Kind;
        const char* A;
        const char* B;
        TPortKind Stored;
        std::vector<std::uint16_t> StoredPorts;
    } cases[] = {
        {pkSingle, "", "", pkAny, {}},
        {pkSingle, "70000", "", pkAny, {}},
        {pkRange, "80", "x", pkAny, {}},
        {pkList, "", "", pkAny, {}},
        {pkSingle, "8080", "", pkSingle, {8080}},
        {pkRange, "90", "80", pkRange, {90, 80}},  // unchecked here; checked once ports count
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(PortKindCaptions[c.Kind]) + " " + c.A + " " + c.B);
        TfmEditFilter& dialog = Open();
        SetProtocol(fpIPv6Icmp);
        Ports(dialog.Src, c.Kind, c.A, c.B);
        OkAccepted();
        EXPECT_EQ(Filter.Source.PortKind, c.Stored);
        EXPECT_EQ(Filter.Source.Ports, c.StoredPorts);
    }
}

TEST_F(FilterEditorTest, ValuesOutsideTheControlsShowAsWhatTheyMeanAndFieldsLeftEmptyAreAskedFor)
{
    // Values outside every control: scope 7 shows as everything, protocol 40 as position 0, VLAN
    // 5000 as 4095, address kind 9 as any, group 7 of two as no selection, and port kind 8 as any.
    Filter.Scope = static_cast<TFilterScope>(7);
    Filter.Protocol = static_cast<TFilterProtocol>(40);
    Filter.VlanId = 5000;
    Filter.Source.AddrKind = static_cast<TAddrKind>(9);
    Filter.Source.GroupId = 7;
    Filter.Source.PortKind = pkRange;
    // The range's single port fills the from field and leaves the to field empty.
    Filter.Source.Ports = {1000};  // a range without its end
    Filter.Destination.PortKind = static_cast<TPortKind>(8);
    Filter.Destination.Ports = {1, 2, 3};
    TfmEditFilter& dialog = Open();

    EXPECT_TRUE(dialog.rbScope[fsEverything]->isChecked());
    EXPECT_EQ(dialog.cmbProtocol->currentIndex(), 0);
    EXPECT_EQ(dialog.udVID->value(), 4095);
    EXPECT_TRUE(dialog.Src.rbAddr[akAny]->isChecked());
    EXPECT_EQ(dialog.Src.cmbGroup->currentIndex(), -1);
    EXPECT_TRUE(dialog.Src.rbPort[pkRange]->isChecked());
    EXPECT_EQ(dialog.Src.lePortFrom->text(), "1000");
    EXPECT_EQ(dialog.Src.lePortTo->text(), "");
    EXPECT_TRUE(dialog.Dst.rbPort[pkAny]->isChecked());

    // Under TCP the ports count, so the empty to field loaded above is refused.
    SetProtocol(fpIPv4Tcp);
    EXPECT_EQ(OkRefused(), "Please specify a to port number");
}

// --- the lock ---

// Reading and writing wait for a packet thread that holds the settings lock,
// so neither sees nor leaves a filter half read or half written.
TEST_F(FilterEditorTest, LoadAndStoreWaitForTheSettingsLock)
{
    TfmEditFilter& dialog = Open();
    for (bool store : {false, true}) {
        // held makes sure the packet thread owns the lock before LoadFilter or StoreFilter is
        // called.
        std::promise<void> held;
        std::atomic<bool> released{false};
        std::thread packetThread([&] {
            std::lock_guard lock(Lock);
            held.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Set just before the lock is released, so a call that waited for the lock must see it
            // true.
            released = true;
        });
        held.get_future().wait();
        if (store)
            dialog.StoreFilter();
        else
            dialog.LoadFilter();
        EXPECT_TRUE(released.load()) << (store ? "StoreFilter" : "LoadFilter") << " ran while the lock was held";
        packetThread.join();
    }
}

// --- ports ---

TEST_F(FilterEditorTest, AddingAPortTakesNumbersFrom0To65535AsTypedAndRemoveDeletesTheSelection)
{
    TfmEditFilter& dialog = Open();
    SetProtocol(fpIPv4Udp);
    dialog.Src.rbPort[pkList]->click();
    dialog.Pages->setCurrentWidget(dialog.Src.Page);

    QString caption;
    QString prompt;
    // The first answer also records the query's caption and prompt.
    AnswerInputQuery("53", true, &caption, &prompt);
    QTest::mouseClick(dialog.Src.btAddPort, Qt::LeftButton);
    EXPECT_EQ(caption, "Add port");
    EXPECT_EQ(prompt, "Enter a port number");
    // 65536, "http" and -1 are refused; 0 and a second 53 are accepted, duplicates included.
    for (const char* typed : {"65536", "0", "http", "53", "-1", "443"}) {
        AnswerInputQuery(typed);
        QTest::mouseClick(dialog.Src.btAddPort, Qt::LeftButton);
    }
    // Cancelling adds nothing, so the list ends as 53, 0, 53, 443.
    AnswerInputQuery("8080", false);  // cancelled
    QTest::mouseClick(dialog.Src.btAddPort, Qt::LeftButton);

    QStringList entries;
    for (int i = 0; i < dialog.Src.lbPortList->count(); ++i)
        entries << dialog.Src.lbPortList->item(i)->text();
    EXPECT_EQ(entries, QStringList({"53", "0", "53", "443"}));

    // Removing entries 0 and 3, the first 53 and 443, leaves 0 and 53 in list order, which is what
    // is stored.
    dialog.Src.lbPortList->item(0)->setSelected(true);
    dialog.Src.lbPortList->item(3)->setSelected(true);
    QTest::mouseClick(dialog.Src.btDelPort, Qt::LeftButton);
    OkAccepted();
    EXPECT_EQ(Filter.Source.PortKind, pkList);
    EXPECT_EQ(Filter.Source.Ports, (std::vector<std::uint16_t>{0, 53}));
}

// --- the MAC lookup from "..." ---

TEST_F(FilterEditorTest, FoundMacAddressGoesToTheSideWhoseButtonWasPressed)
{
    TfmEditFilter& dialog = Open();
    TIPAddr asked;
    // Replaces the resolver, recording the address it was asked for and answering with a fixed
    // MAC.
    dialog.MacResolver = [&asked](const TIPAddr& addr, THWAddr& hw) {
        asked = addr;
        hw = THWAddr::Create("02AB00CD00EF");
        return true;
    };
    SetProtocol(fpIPv4Any);
    dialog.Dst.rbAddr[akMac]->click();
    dialog.Pages->setCurrentWidget(dialog.Dst.Page);
    // The tag property tells the shared handler which side pressed its button: 0 for the source, 1
    // for the destination.
    EXPECT_EQ(dialog.Dst.btMacLookup->property("tag").toInt(), 1);
    EXPECT_EQ(dialog.Src.btMacLookup->property("tag").toInt(), 0);
    const QString sourceMac = dialog.Src.edMac->text();

    // Fills the lookup's address and presses Return in its last field to confirm, before the modal
    // dialog blocks the click below.
    test::WhenModalShown([](QWidget* modal) {
        auto* lookup = qobject_cast<TfmMacLookup*>(modal);
        ASSERT_NE(lookup, nullptr);
        lookup->IpAddr()->SetAddr(0x0A000105);  // 10.0.1.5
        QTest::keyClick(lookup->IpAddr()->Field(3), Qt::Key_Return);
    });
    QTest::mouseClick(dialog.Dst.btMacLookup, Qt::LeftButton);

    // The resolver got the address typed into the lookup, and only the destination MAC edit
    // changed.
    EXPECT_EQ(asked, V4("10.0.1.5"));
    EXPECT_EQ(dialog.Dst.edMac->text(), "02AB00CD00EF");
    EXPECT_EQ(dialog.Src.edMac->text(), sourceMac);
}

}  // namespace
}  // namespace lagforge
