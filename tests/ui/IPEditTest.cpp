/*
 * Tests two address boxes by sending them keys and clipboard pastes. The IPv6 box is a single line
 * edit that filters typed characters, lowercases hex, limits length and only accepts a whole valid
 * address on paste. It emits Refused for each rejection. The IPv4 box splits the address into four
 * octet fields and moves the focus on after three digits, a dot or Tab. It packs the octets into a
 * 32-bit value with the first octet highest. Both boxes convert to and from TIPAddr and throw
 * std::logic_error when given the other family.
 */
#include "ui/IPEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>

namespace lagforge {
namespace {

// --- IPv6 ---

TEST(IPv6Edit, TypingTakesHexDigitsAndColonsInLowerCaseAndBeepsAtTheRest)
{
    const struct {
        const char* Typed;
        const char* Shown;
        int Refused;
    } cases[] = {
        {"fe80::1", "fe80::1", 0},
        {"FE80::ABCD", "fe80::abcd", 0},
        {"A", "a", 0},
        {"g", "", 1},
        {"12g3", "123", 1},
        {"10.0.0.1", "10001", 3},
        {"1 2", "12", 1},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff:1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 0},  // 39 at most
    };
    for (const auto& c : cases) {
        TIPv6Edit box;
        QSignalSpy refused(&box, &TIPv6Edit::Refused);
        QTest::keyClicks(&box, c.Typed);
        EXPECT_EQ(box.text().toStdString(), c.Shown) << c.Typed;
        EXPECT_EQ(refused.count(), c.Refused) << c.Typed;
    }
}

TEST(IPv6Edit, EditingKeysPass)
{
    TIPv6Edit box;
    // Backspace removes the final "2", Home moves to the start and Delete removes the "f", which
    // leaves "e80::1".
    QTest::keyClicks(&box, "fe80::12");
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClick(&box, Qt::Key_Home);
    QTest::keyClick(&box, Qt::Key_Delete);
    EXPECT_EQ(box.text(), "e80::1");
}

TEST(IPv6Edit, PasteReplacesTheTextWithAValidAddressOnly)
{
    const struct {
        const char* Clipboard;
        const char* Shown;
        bool Refused;
    } cases[] = {
        {"  fe80::1 ", "fe80::1", false},
        {"FE80::ABCD", "fe80::abcd", false},
        {"1:2:3:4:5:6:7:8:9", "2001:db8::1", true},
        {"10.0.0.1", "2001:db8::1", true},
        {"fe80:: 1", "2001:db8::1", true},  // the parser skips the blank; the box never holds one
        {"", "2001:db8::1", true},
        {"1234:5678:9abc:def0:1234:5678:9abc:def0 ", "1234:5678:9abc:def0:1234:5678:9abc:def0", false},
    };
    for (const auto& c : cases) {
        TIPv6Edit box;
        box.setText("2001:db8::1");
        QSignalSpy refused(&box, &TIPv6Edit::Refused);
        QApplication::clipboard()->setText(c.Clipboard);
        QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(box.text().toStdString(), c.Shown) << c.Clipboard;
        EXPECT_EQ(refused.count(), c.Refused ? 1 : 0) << c.Clipboard;
    }
}

TEST(IPv6Edit, EmptyMeansNoUsableAddress)
{
    const struct {
        const char* Text;
        bool Empty;
    } cases[] = {
        {"", true},         {"1:2:3:4:5:6:7:8:9", true}, {"::", true},   {"0:0::0", true},
        {"12345::1", true}, {"fe80::1", false},          {"::1", false},
    };
    for (const auto& c : cases) {
        TIPv6Edit box;
        box.setText(c.Text);
        EXPECT_EQ(box.IsEmpty(), c.Empty) << c.Text;
    }
}

TEST(IPv6Edit, AddressRoundTripAndFamilyRule)
{
    TIPv6Edit box;
    TIn6_addr addr{};
    ASSERT_TRUE(StrToIn6Addr("2001:db8::1:0:0:1", addr));
    // The address is shown in its compressed text form and read back as the same address.
    box.SetEditAddr(TIPAddr::Create(addr));
    EXPECT_EQ(box.text(), "2001:db8::1:0:0:1");
    EXPECT_EQ(box.EditAddr(), TIPAddr::Create(addr));
    box.setText("nonsense");
    EXPECT_EQ(box.EditAddr(), TIPAddr::Create(TIn6_addr{}));  // all zero when not valid
    EXPECT_THROW(box.SetEditAddr(TIPAddr::FromOctets(10, 0, 0, 1)), std::logic_error);
}

// --- IPv4 ---

// Shown in a window of its own, so that typed keys follow the focus.
class IPv4EditTest : public ::testing::Test {
protected:
    // Next stands after the box in the layout, so Tab has a widget to move to. The window must be
    // active before keys typed at the focus widget reach the box.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&Window);
        Box = new TIPv4Edit(&Window);
        Next = new QLineEdit(&Window);
        layout->addWidget(Box);
        layout->addWidget(Next);
        Window.show();
        Window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
        Box->FocusBox();
    }

    // Types into whatever has the focus, key by key, as a user does.
    void Type(const QString& text)
    {
        // Tab and Backspace are sent as key presses, not as characters, so that the box's own
        // focus handling sees them.
        for (const QChar c : text) {
            if (c == QLatin1Char('\t'))
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            else if (c == QLatin1Char('\b'))
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
            else
                QTest::keyClicks(QApplication::focusWidget(), QString(c));
        }
    }

    QWidget Window;
    TIPv4Edit* Box = nullptr;
    QLineEdit* Next = nullptr;
};

TEST_F(IPv4EditTest, TypingFillsTheFieldsAndMovesOnAfterThreeDigitsADotOrTab)
{
    const struct {
        const char* Typed;
        std::uint32_t Addr;
    } cases[] = {
        {"10.1.2.3", 0x0A010203},       {"192168001002", 0xC0A80102},
        {"10\t20\t30\t40", 0x0A141E28}, {"10..5", 0x0A050000},  // a dot in an empty field stays there
        {"300.1", 0xFF010000},                                  // a field holds at most 255
        {"1a2.3", 0x0C030000},                                  // only digits
        {"10.20\b\b\b\b7", 0x11000000},                         // Backspace at a field's start goes back
    };
    for (const auto& c : cases) {
        Box->ClearAddr();
        Box->FocusBox();
        Type(c.Typed);
        EXPECT_EQ(Box->Addr(), c.Addr) << c.Typed;
    }
    Box->ClearAddr();
    Box->FocusBox();
    // A Tab after the fourth field leaves the box.
    Type("1\t2\t3\t4\t");
    EXPECT_EQ(QApplication::focusWidget(), Next) << "Tab leaves the box after the last field";
}

TEST_F(IPv4EditTest, PastingADottedAddressFillsAllFields)
{
    const struct {
        const char* Clipboard;
        std::uint32_t Addr;
    } cases[] = {
        {"10.0.0.7", 0x0A000007},
        {" 192.168.1.20 ", 0xC0A80114},
        {"256.1.1.1", 0x01000000},  // not an address: nothing changes
        {"fe80::1", 0x01000000},
    };
    for (const auto& c : cases) {
        Box->SetAddr(0x01000000);
        Box->FocusBox();
        QApplication::clipboard()->setText(c.Clipboard);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(Box->Addr(), c.Addr) << c.Clipboard;
    }
}

TEST_F(IPv4EditTest, ValueIsTheAddressWithTheFirstOctetHighestAnd0000IsEmpty)
{
    Type("10.0.0.1");
    EXPECT_EQ(Box->Addr(), 0x0A000001u);
    EXPECT_EQ(Box->EditAddr(), TIPAddr::FromOctets(10, 0, 0, 1));
    EXPECT_FALSE(Box->IsEmpty());

    Box->ClearAddr();
    EXPECT_TRUE(Box->IsEmpty());
    Box->FocusBox();
    // Typing all zeros counts as empty, the same as a cleared box.
    Type("0.0.0.0");
    EXPECT_TRUE(Box->IsEmpty());

    Box->SetEditAddr(TIPAddr::FromOctets(172, 16, 254, 3));
    // Field 2 is the third octet, because fields are counted from zero.
    EXPECT_EQ(Box->Field(2)->text(), "254");
    EXPECT_THROW(Box->SetEditAddr(TIPAddr::Create(TIn6_addr{})), std::logic_error);
}

TEST_F(IPv4EditTest, OnlyAShownBoxTakesTheFocus)
{
    // CanFocus is true only for a box that is currently shown. A hidden box and one that was never
    // shown both give false.
    EXPECT_TRUE(Box->CanFocus());
    Box->hide();
    EXPECT_FALSE(Box->CanFocus());
    TIPv4Edit never;
    EXPECT_FALSE(never.CanFocus());
}

}  // namespace
}  // namespace lagforge
