/*
 * Checks the address helpers of common/IPUtil.h: parsing and printing of IPv6, IPv4 and MAC texts,
 * including what a failed parse still writes to its output; ordering, equality and range tests of
 * TIPAddr across the two families; the logic_error raised for an unknown family; the VLAN tag
 * readers; and TIPAddrList's indexed access. Table-driven cases print the failing input with each
 * failed expectation.
 */
#include "common/IPUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace lagforge {
namespace {

// Builds an IPv4 TIPAddr from text; a literal that does not parse is reported as a non-fatal
// failure, and the result is whatever StrToIPv4 left in value.
TIPAddr V4(const char* text)
{
    std::uint32_t value = 0;
    EXPECT_TRUE(StrToIPv4(text, value)) << text;
    return TIPAddr::Create(value);
}

// IPv6 counterpart of V4, with the same reporting.
TIPAddr V6(const char* text)
{
    TIn6_addr value;
    EXPECT_TRUE(StrToIn6Addr(text, value)) << text;
    return TIPAddr::Create(value);
}

TEST(IPUtilTest, IPv6TextsParseAndPrintAsTheirCanonicalForm)
{
    struct {
        const char* Text;
        bool Valid;
        const char* Printed;  // the address read, valid or not
    } cases[] = {
        {"::", true, "::"},
        {"::1", true, "::1"},
        {"1::", true, "1::"},
        {"fe80::1", true, "fe80::1"},
        {"fe80::1:2", true, "fe80::1:2"},
        {"FE80::ABCD", true, "fe80::abcd"},
        {"2001:db8:0:0:1:0:0:1", true, "2001:db8::1:0:0:1"},
        {"1:0:2:3:4:5:6:7", true, "1::2:3:4:5:6:7"},
        {"1:2:3:4:5:6:7:8", true, "1:2:3:4:5:6:7:8"},
        {"0:0:0:0:0:0:0:1", true, "::1"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", true, "2001:db8::1"},
        // The forward walk stops at the first empty piece, the backward fill
        // at the second.
        {"1::2::3", true, "1::3"},
        // Without "::" the pieces fill groups from 0 and the rest stay zero.
        {"1:2", true, "1:2::"},
        // Blanks end a piece and are dropped.
        {" fe80 :: 1 ", true, "fe80::1"},
        {"1:2:3:4:5:6:7:8:9", false, "::"},  // nine pieces: nothing is read
        {"::1:2:3:4:5:6:7", false, "::"},
        {"1:2:3:4:5:6:7::", false, "::"},
        {"", false, "::"},
        {"   ", false, "::"},
        {"12345::1", false, "::"},
        {"::ffff:1.2.3.4", false, "::"},
        // Groups read before the bad piece keep their values.
        {"fe80:1::g", false, "fe80:1::"},
        {"fe80::g:1", false, "fe80::1"},
        {"fe80::1%eth0", false, "fe80::"},
    };
    for (const auto& c : cases) {
        TIn6_addr addr;
        // Filling with 0xEE before each parse exposes which bytes the parser writes; the Printed
        // column shows that every case, valid or not, leaves all sixteen bytes either zeroed or
        // read.
        std::memset(&addr, 0xEE, sizeof addr);
        EXPECT_EQ(StrToIn6Addr(c.Text, addr), c.Valid) << '"' << c.Text << '"';
        EXPECT_EQ(In6AddrToStr(addr), c.Printed) << '"' << c.Text << '"';
    }
    // A NUL ends the text as it ends a C string.
    TIn6_addr addr;
    // The view is 12 bytes long with a NUL after "fe80::1"; parsing must stop there and ignore
    // "junk".
    EXPECT_TRUE(StrToIn6Addr(std::string_view("fe80::1\0junk", 12), addr));
    EXPECT_EQ(In6AddrToStr(addr), "fe80::1");
}

TEST(IPUtilTest, IPv6PrintingCompressesTheFirstLongestZeroRun)
{
    struct {
        std::uint16_t Groups[8];
        const char* Printed;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
        {{0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}, "2001:db8:0:1::1"},
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1::2:3:4:5:6:7"},
        // A single zero group at an end is not compressed: "::" there would
        // make a text that does not read back.
        {{1, 2, 3, 4, 5, 6, 7, 0}, "1:2:3:4:5:6:7:0"},
        {{0, 2, 3, 4, 5, 6, 7, 8}, "0:2:3:4:5:6:7:8"},
        {{0, 1, 0, 2, 3, 4, 5, 6}, "0:1::2:3:4:5:6"},
        {{0, 0, 3, 4, 5, 6, 7, 8}, "::3:4:5:6:7:8"},
        {{1, 2, 3, 4, 5, 6, 0, 0}, "1:2:3:4:5:6::"},
        {{0xffff, 0xabc, 0x10, 1, 2, 3, 4, 5}, "ffff:abc:10:1:2:3:4:5"},
    };
    // For 2001:db8:0:0:1:0:0:1, the zero runs at groups 2-3 and 5-6 both have length two, and the
    // first wins. For 0:1:0:2:3:4:5:6, the leading single zero is at an end and stays, but the
    // single zero at group 2 is compressed.
    for (const auto& c : cases) {
        TIn6_addr addr;
        // SetWord(i, …) fills group i; reading the printed text back must give the same bytes,
        // which shows that every printed form is parseable.
        for (int i = 0; i < 8; ++i)
            addr.SetWord(i, c.Groups[i]);
        const std::string text = In6AddrToStr(addr);
        EXPECT_EQ(text, c.Printed);
        TIn6_addr back;
        EXPECT_TRUE(StrToIn6Addr(text, back)) << text;
        EXPECT_EQ(back, addr) << text;
    }
}

TEST(IPUtilTest, IPv4TextsFollowInetAddrAndRefuseZeroAndAllOnes)
{
    struct {
        const char* Text;
        bool Valid;
        const char* Printed;
    } cases[] = {
        {"10.0.0.1", true, "10.0.0.1"},          {"10.1", true, "10.0.0.1"},
        {"10.1.65535", true, "10.1.255.255"},    {"167772161", true, "10.0.0.1"},
        {"0x0A.010.0.1", true, "10.8.0.1"},      {"192.168.001.002", true, "192.168.1.2"},
        {"0.0.0.0", false, "0.0.0.0"},           {"255.255.255.255", false, "255.255.255.255"},
        {"256.1.1.1", false, "255.255.255.255"}, {"1.2.3.4.5", false, "255.255.255.255"},
        {"fe80::1", false, "255.255.255.255"},   {"", false, "255.255.255.255"},
        {"abc", false, "255.255.255.255"},
    };
    for (const auto& c : cases) {
        std::uint32_t value = 12345;
        EXPECT_EQ(StrToIPv4(c.Text, value), c.Valid) << c.Text;
        EXPECT_EQ(IPAddrToStr(TIPAddr::Create(value)), c.Printed) << c.Text;
    }
}

TEST(IPUtilTest, ConstructorsClearAndKeepTheFamily)
{
    // A default TIPAddr is the IPv4 zero address.
    const TIPAddr cleared;
    EXPECT_EQ(cleared.Ver, atIPv4);
    EXPECT_EQ(IPAddrToStr(cleared), "0.0.0.0");
    const TIPAddr a = TIPAddr::FromOctets(192, 168, 1, 2);
    EXPECT_EQ(a.V4Number(), 0xC0A80102u);
    EXPECT_EQ(a, V4("192.168.1.2"));
    // The unused twelve bytes of an IPv4 address are zero.
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(a.V6Addr.Bytes[i], 0) << i;
    EXPECT_EQ(V6("::1").Ver, atIPv6);
    EXPECT_EQ(IPAddrToStr(V6("2001:DB8::1")), "2001:db8::1");
}

TEST(IPUtilTest, OrderIsNumericWithinAFamilyAndIPv4BeforeIPv6)
{
    struct {
        TIPAddr A;
        TIPAddr B;
        int Expected;
    } cases[] = {
        {V4("10.0.0.1"), V4("10.0.0.2"), -1},
        {V4("10.0.0.2"), V4("9.255.255.255"), 1},
        {V4("128.0.0.1"), V4("127.255.255.254"), 1},  // unsigned, octet a most significant
        {V4("10.0.0.1"), V4("10.0.0.1"), 0},
        {V4("254.255.255.255"), V6("::1"), -1},
        {V6("::1"), V4("1.1.1.1"), 1},
        {V6("fe80::1"), V6("fe80::2"), -1},
        {V6("8000::"), V6("7fff:ffff::"), 1},
        {V6("::"), V6("::"), 0},
        {TIPAddr(), V6("::"), -1},  // same bytes, different families
    };
    // CompareTo returns exactly -1, 0 or 1 here, and ==, < and > must agree with it. The last case
    // has all-zero bytes in both addresses; only the family decides, and IPv4 comes first.
    for (const auto& c : cases) {
        EXPECT_EQ(c.A.CompareTo(c.B), c.Expected) << IPAddrToStr(c.A) << " vs " << IPAddrToStr(c.B);
        EXPECT_EQ(c.A == c.B, c.Expected == 0);
        EXPECT_EQ(c.A < c.B, c.Expected < 0);
        EXPECT_EQ(c.A > c.B, c.Expected > 0);
    }

    std::uint32_t allOnes;
    StrToIPv4("255.255.255.255", allOnes);
    std::vector<TIPAddr> sorted = {V6("::1"), TIPAddr::Create(allOnes), V4("10.0.0.1")};
    // The highest IPv4 address still sorts before the lowest IPv6 one.
    std::sort(sorted.begin(), sorted.end(), [](const TIPAddr& x, const TIPAddr& y) { return x.CompareTo(y) < 0; });
    EXPECT_EQ(IPAddrToStr(sorted[0]), "10.0.0.1");
    EXPECT_EQ(IPAddrToStr(sorted[1]), "255.255.255.255");
    EXPECT_EQ(IPAddrToStr(sorted[2]), "::1");
}

TEST(IPUtilTest, RangesIncludeBothEndsAndNeverCrossFamilies)
{
    struct {
        TIPAddr Addr;
        TIPAddr Lo;
        TIPAddr Hi;
        bool Expected;
    } cases[] = {
        {V4("10.0.0.5"), V4("10.0.0.1"), V4("10.0.0.5"), true},
        {V4("10.0.0.1"), V4("10.0.0.1"), V4("10.0.0.5"), true},
        {V4("10.0.0.6"), V4("10.0.0.1"), V4("10.0.0.5"), false},
        {V4("10.0.0.5"), V4("10.0.0.9"), V4("10.0.0.1"), false},
        {V4("10.0.0.5"), V6("::"), V6("ffff::"), false},
        {V6("::a"), TIPAddr(), V4("255.255.255.254"), false},
        {V6("::a"), V4("0.0.0.1"), V6("::ff"), false},
        {V6("fe80::5"), V6("fe80::1"), V6("fe80::5"), true},
    };
    // Both ends are included; reversed bounds give an empty range; and any family mismatch among
    // the address and its bounds gives false.
    for (const auto& c : cases)
        EXPECT_EQ(c.Addr.InRange(c.Lo, c.Hi), c.Expected)
            << IPAddrToStr(c.Addr) << " in [" << IPAddrToStr(c.Lo) << ", " << IPAddrToStr(c.Hi) << "]";
}

TEST(IPUtilTest, BroadcastIsAnIPv4AddressEndingIn255)
{
    EXPECT_TRUE(V4("192.168.1.255").IsBroadcast());
    EXPECT_TRUE(V4("10.255.0.255").IsBroadcast());
    EXPECT_FALSE(V4("192.168.1.254").IsBroadcast());
    EXPECT_FALSE(V4("192.168.255.1").IsBroadcast());
    EXPECT_FALSE(V6("::ff").IsBroadcast());
    EXPECT_FALSE(V6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").IsBroadcast());
}

TEST(IPUtilTest, AnInvalidFamilyIsAnInternalError)
{
    TIPAddr bad = V4("10.0.0.1");
    // Forcing an unhandled family value makes compare, print and range check throw logic_error,
    // while == returns false instead of throwing.
    bad.Ver = static_cast<TAddrType>(7);
    EXPECT_THROW(bad.CompareTo(V4("10.0.0.1")), std::logic_error);
    EXPECT_THROW(IPAddrToStr(bad), std::logic_error);
    EXPECT_THROW(bad.InRange(bad, bad), std::logic_error);
    EXPECT_FALSE(bad == V4("10.0.0.1"));
}

TEST(IPUtilTest, MacTextsIgnoreSeparatorsAndStopAtTheFirstBadPair)
{
    struct {
        const char* Text;
        bool Valid;
        const char* Printed;
    } cases[] = {
        {"00-1a-2B-3c-4D-5e", true, "001A2B3C4D5E"},
        {"00:1A:2B:3C:4D:5E", true, "001A2B3C4D5E"},
        {"001a2b3c4d5e", true, "001A2B3C4D5E"},
        {"0-01a2b3c4d5e", true, "001A2B3C4D5E"},
        {"00:1a-2b3c:4d-5e", true, "001A2B3C4D5E"},
        {"ffffffffffff", true, "FFFFFFFFFFFF"},
        {"0011223344", false, "000000000000"},
        {"00112233445566", false, "000000000000"},
        {"", false, "000000000000"},
        {"00-11-22-33-44-GG", false, "001122334400"},
        {"0G-11-22-33-44-55", false, "000000000000"},
        {"00 11 22 33 44 55", false, "000000000000"},  // blanks are not separators
    };
    for (const auto& c : cases) {
        // Filling with 9s shows what a failed parse writes. A text that is too short or too long
        // zeroes all six bytes. A bad pair stops after the bytes already read: "00-11-22-33-44-GG"
        // keeps five bytes and leaves the sixth 0. Create(text) must give the same result as
        // StrToHWAddr.
        THWAddr addr(THWBytes{9, 9, 9, 9, 9, 9});
        EXPECT_EQ(StrToHWAddr(c.Text, addr), c.Valid) << c.Text;
        EXPECT_EQ(HWAddrToStr(addr), c.Printed) << c.Text;
        EXPECT_EQ(THWAddr::Create(c.Text), addr) << c.Text;
    }
    // The six bytes read as a 48-bit number, first byte most significant.
    EXPECT_EQ(HWAddrToNumber(THWAddr::Create("001A2B3C4D5E")), 0x001A2B3C4D5Eull);
    EXPECT_EQ(HWAddrToNumber(THWAddr::Create("FFFFFFFFFFFF")), 0xFFFFFFFFFFFFull);
    EXPECT_EQ(HWAddrToNumber(THWAddr()), 0u);
    // The printed form, uppercase without separators, parses back to the same address.
    EXPECT_EQ(THWAddr::Create(HWAddrToStr(THWAddr::Create("02:00:5e:10:00:01"))), THWAddr::Create("02-00-5E-10-00-01"));
}

TEST(IPUtilTest, VlanHelpersReadOnlyThe8100Tag)
{
    // Bytes 12-13 follow the two 6-byte MAC addresses and hold the type field; bytes 14-15 hold
    // the tag control bits.
    std::uint8_t frame[18] = {};
    frame[12] = 0x81;
    frame[13] = 0x00;
    // VlanId keeps the low 12 bits of 0xE064, which are 0x064 = 100, so the top nibble is ignored;
    // 0x0FFF gives 4095.
    frame[14] = 0xE0;
    frame[15] = 0x64;
    EXPECT_TRUE(IsVlanTagged(frame));
    EXPECT_EQ(VlanId(frame), 100);
    frame[14] = 0x0F;
    frame[15] = 0xFF;
    EXPECT_EQ(VlanId(frame), 4095);
    // Other values in the type field, such as 0x88A8 or 0x0800, are not treated as a tag.
    frame[12] = 0x88;
    frame[13] = 0xA8;
    EXPECT_FALSE(IsVlanTagged(frame));
    frame[12] = 0x08;
    frame[13] = 0x00;
    EXPECT_FALSE(IsVlanTagged(frame));
}

TEST(IPUtilTest, AddressListKeepsOrderAndDuplicates)
{
    TIPAddrList list;
    list.Add(V6("::1"));
    list.Add(V4("10.0.0.1"));
    // The duplicate is kept, so the count is three.
    list.Add(V6("::1"));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list[0], V6("::1"));
    EXPECT_EQ(list[1], V4("10.0.0.1"));
    EXPECT_TRUE(list.Contains(V4("10.0.0.1")));
    EXPECT_FALSE(list.Contains(V4("0.0.0.1")));
    // Deleting index 0 shifts the rest down. With two entries left, index 2 is out of range for
    // both Delete and operator[], and both throw std::out_of_range.
    list.Delete(0);
    EXPECT_EQ(list[0], V4("10.0.0.1"));
    EXPECT_THROW(list.Delete(2), std::out_of_range);
    EXPECT_THROW(list[2], std::out_of_range);
}

}  // namespace
}  // namespace lagforge
