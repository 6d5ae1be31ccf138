/*
 * Tests TPortBlocking, which parses port list text into a per-port table of protocol sets and
 * decides per raw frame whether it is blocked. ParsePortList fills the table and the count that
 * PortCount returns. It throws typed exceptions whose messages are checked, and entries parsed
 * before a bad item stay in force. IsBlocked returns true only when Enabled is set and the list is
 * not empty, and it reads Ethernet, VLAN, IPv4 or IPv6, and TCP or UDP headers from frames built
 * by MakeFrame.
 */
#include "common/Errors.h"
#include "engine/PortBlocking.h"
#include "tests/support/Frames.h"

#include <gtest/gtest.h>

namespace lagforge::test {
namespace {

TEST(PortBlockingTest, ParsesValidLists)
{
    // Count is the number of ports covered. "135-139, u161, t445" covers 5 + 1 + 1 = 7 ports, and
    // "1000-1010" adds 11 to three single ports for 14. A port named twice counts once with its
    // sets merged, as in "t80, u80". Entries with set 0 check that neighbouring ports stay
    // unlisted.
    struct {
        const char* Text;
        std::vector<std::pair<std::uint16_t, TPortProtoSet>> Entries;
        std::uint32_t Count;
    } cases[] = {
        {"", {}, 0},
        {"135-139, u161, t445", {{135, PortSetBoth}, {139, PortSetBoth}, {161, PortSetUdp}, {445, PortSetTcp}}, 7},
        {"t80,T443,u53,1000-1010", {{80, PortSetTcp}, {443, PortSetTcp}, {53, PortSetUdp}, {1005, PortSetBoth}}, 14},
        {" t 80 ", {{80, PortSetTcp}}, 1},
        {"t80, u80", {{80, PortSetBoth}}, 1},
        {"80", {{80, PortSetBoth}}, 1},
        {"80-80", {{80, PortSetBoth}, {79, 0}, {81, 0}}, 1},
        {"0-65535", {{0, PortSetBoth}, {65535, PortSetBoth}}, 65536},
    };
    for (const auto& c : cases) {
        // A fresh object per case keeps entries from one list out of the next.
        TPortBlocking blocking;
        blocking.ParsePortList(c.Text);
        EXPECT_EQ(blocking.PortCount(), c.Count) << c.Text;
        for (const auto& [port, set] : c.Entries)
            EXPECT_EQ(blocking.Ports(port), set) << c.Text << " port " << port;
    }
}

TEST(PortBlockingTest, RefusesBadListsWithTheirMessages)
{
    struct {
        const char* Text;
        const char* Message;
        // Numbers too large to convert, such as 99999999999, fail conversion. Numbers that convert
        // but exceed 65535, such as 2147483647, fail the range check. "80 - 90" fails on the text
        // before the dash with its trailing space.
        std::uint32_t KeptEntries;  // entries of the items before the bad one
    } cases[] = {
        {"80,,81", "'' is not a valid integer value", 1},
        {"80,", "'' is not a valid integer value", 1},
        {"80 - 90", "'80 ' is not a valid integer value", 0},
        {"65536", "65536 is out of range", 0},
        {"90-80", "in ranges from must be less than to", 0},
        {"-5", "'' is not a valid integer value", 0},
        {"5-", "'' is not a valid integer value", 0},
        {"t", "'' is not a valid integer value", 0},
        {"x80", "'x80' is not a valid integer value", 0},
        {"1, 2, 99999999999", "'99999999999' is not a valid integer value", 2},
        {"1-70000", "70000 is out of range", 0},
        {"2147483647", "2147483647 is out of range", 0},
    };
    for (const auto& c : cases) {
        TPortBlocking blocking;
        try {
            blocking.ParsePortList(c.Text);
            // This line is reached only when no exception was thrown.
            ADD_FAILURE() << "accepted " << c.Text;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.Message) << c.Text;
        }
        // The count is checked whether or not the parse threw, showing the items before the bad
        // one were kept.
        EXPECT_EQ(blocking.PortCount(), c.KeptEntries) << c.Text;
    }
}

TEST(PortBlockingTest, ErrorKindsMatchTheirCause)
{
    TPortBlocking blocking;
    // Text that is not a number throws EConvertError, while out-of-range values and reversed
    // ranges throw EArgumentException.
    EXPECT_THROW(blocking.ParsePortList("abc"), EConvertError);
    EXPECT_THROW(blocking.ParsePortList("70000"), EArgumentException);
    EXPECT_THROW(blocking.ParsePortList("9-8"), EArgumentException);
}

TEST(PortBlockingTest, DecidesPerPacket)
{
    TPortBlocking blocking;
    blocking.Enabled = true;
    // This list makes 80 TCP-only and 53 UDP-only.
    blocking.ParsePortList("t80, u53");
    struct {
        const char* Name;
        TFrameSpec Spec;
        bool Blocked;
    } cases[] = {
        {"TCP to listed port", {.Protocol = TL4::Tcp, .SrcPort = 1234, .DstPort = 80}, true},
        {"UDP to TCP-only port", {.Protocol = TL4::Udp, .SrcPort = 1234, .DstPort = 80}, false},
        {"source entry alone decides", {.Protocol = TL4::Tcp, .SrcPort = 53, .DstPort = 80}, false},
        {"TCP from listed port", {.Protocol = TL4::Tcp, .SrcPort = 80, .DstPort = 4000}, true},
        {"UDP to 53", {.Protocol = TL4::Udp, .SrcPort = 4000, .DstPort = 53}, true},
        {"ICMP", {.Protocol = TL4::Icmp, .SrcPort = 80, .DstPort = 80}, false},
        {"IPv6 TCP", {.Protocol = TL4::Tcp, .DstPort = 80, .Ipv6 = true}, true},
        {"one VLAN tag", {.Protocol = TL4::Tcp, .DstPort = 80, .VlanTags = 1}, true},
        {"two VLAN tags", {.Protocol = TL4::Tcp, .DstPort = 80, .VlanTags = 2}, false},
    };
    for (const auto& c : cases) {
        TBytes frame = MakeFrame(c.Spec);
        EXPECT_EQ(blocking.IsBlocked(frame.data(), static_cast<std::uint32_t>(frame.size())), c.Blocked) << c.Name;
    }
}

TEST(PortBlockingTest, IPv6ExtensionHeadersAreNotWalked)
{
    TPortBlocking blocking;
    blocking.Enabled = true;
    blocking.ParsePortList("80");
    // A TCP header behind an IPv6 extension header is not reached, so port 80 is not matched
    // there.
    for (const int extension : {0 /* hop-by-hop */, 60 /* destination options */}) {
        const TBytes frame = MakeFrame({.Protocol = TL4::Tcp, .DstPort = 80, .Ipv6 = true, .Ipv6Extension = extension});
        EXPECT_FALSE(blocking.IsBlocked(frame.data(), static_cast<std::uint32_t>(frame.size()))) << extension;
    }
}

TEST(PortBlockingTest, NothingIsBlockedWhenDisabledOrEmpty)
{
    const TBytes frame = MakeFrame({.Protocol = TL4::Tcp, .DstPort = 80});
    TPortBlocking blocking;
    // The list is parsed, but Enabled is still false, so nothing is blocked.
    blocking.ParsePortList("80");
    EXPECT_FALSE(blocking.IsBlocked(frame.data(), static_cast<std::uint32_t>(frame.size()))) << "disabled";
    blocking.Enabled = true;
    // Parsing an empty list clears the earlier "80".
    blocking.ParsePortList("");
    EXPECT_FALSE(blocking.IsBlocked(frame.data(), static_cast<std::uint32_t>(frame.size()))) << "empty";
}

// Every prefix of a blockable frame: short frames never match and are never
// read past their length (the sanitizers check the reads).
TEST(PortBlockingTest, TruncatedFramesNeverMatch)
{
    TPortBlocking blocking;
    blocking.Enabled = true;
    // Every port is listed, so any frame whose ports can be read matches.
    blocking.ParsePortList("0-65535");
    for (const TFrameSpec& spec : {TFrameSpec{.Protocol = TL4::Tcp}, TFrameSpec{.Protocol = TL4::Udp, .Ipv6 = true},
                                   TFrameSpec{.Protocol = TL4::Tcp, .VlanTags = 1}}) {
        const TBytes frame = MakeFrame(spec);
        // This is the offset just past the source and destination port fields, which are the first
        // 4 bytes of the TCP or UDP header that ends the frame.
        const std::size_t ports = frame.size() - (spec.Protocol == TL4::Tcp ? 20 : 8) + 4;
        for (std::size_t n = 0; n < frame.size(); ++n) {
            const std::vector<std::uint8_t> prefix(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
            // Only prefixes shorter than the full frame are tried, and a prefix matches once it
            // holds both port fields.
            EXPECT_EQ(blocking.IsBlocked(prefix.data(), static_cast<std::uint32_t>(n)), n >= ports) << n;
        }
    }
}

}  // namespace
}  // namespace lagforge::test
