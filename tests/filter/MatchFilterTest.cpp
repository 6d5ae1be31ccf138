/*
 * Tests MatchFilter against crafted Ethernet frames, plus the filter model's reset, captions and
 * list positions. The fixture keeps a filter, a group list and a local address list with its
 * recursive mutex, and passes them with a "both" flag to MatchFilter. Each call gets an exact-size
 * copy of the frame, so sanitizer builds catch reads past the end. The fixture's fields persist
 * within a test, so each case sets only what it varies. The "both" flag adds a reverse test with
 * source and destination swapped, which the address, MAC and port tests show.
 */
#include "filter/Filter.h"
#include "filter/Groups.h"
#include "tests/filter/FilterFrames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lagforge::test {
namespace {

class MatchFilterTest : public ::testing::Test {
protected:
    bool Match(const TBytes& frame, bool both = false)
    {
        // An exact-size copy: a read past the frame is a read past the
        // allocation, which the sanitizer builds catch.
        const TBytes copy(frame);
        // The arguments are, in order, the filter, the groups, the reverse-test flag, the lock and
        // the local address list.
        return MatchFilter({Filter, Groups, both, LocalLock, Local}, copy.data(),
                           static_cast<std::uint32_t>(copy.size()));
    }

    TTrafficFilter Filter;
    TGroupList Groups;
    std::recursive_mutex LocalLock;
    TIPAddrList Local;
};

// Each frame is tried against every protocol value from 0 to 255, so values outside the
// enumeration must match nothing. ICMP carried in IPv6 counts as IPv6 ICMP, while SCTP fits only
// the catch-all classes.
TEST_F(MatchFilterTest, ProtocolClasses)
{
    const std::set<int> ipv4Tcp = {fpAny, fpIPv4Tcp, fpIPv4TcpUdp, fpIPv4Any};
    const std::set<int> ipv6Tcp = {fpAny, fpIPv6Tcp, fpIPv6TcpUdp, fpIPv6Any};
    struct {
        const char* Name;
        TBytes Frame;
        std::set<int> Matching;
    } cases[] = {
        {"IPv4 TCP", IpFrame({.Protocol = 6}), ipv4Tcp},
        {"IPv4 UDP", IpFrame({.Protocol = 17}), {fpAny, fpIPv4Udp, fpIPv4TcpUdp, fpIPv4Any}},
        {"IPv4 ICMP", IpFrame({.Protocol = 1}), {fpAny, fpIPv4Icmp, fpIPv4Any}},
        {"IPv4 GRE", IpFrame({.Protocol = 47}), {fpAny, fpIPv4Gre, fpIPv4Any}},
        {"IPv4 ESP", IpFrame({.Protocol = 50}), {fpAny, fpIPv4AhEsp, fpIPv4Any}},
        {"IPv4 AH", IpFrame({.Protocol = 51}), {fpAny, fpIPv4AhEsp, fpIPv4Any}},
        {"IPv4 SCTP", IpFrame({.Protocol = 132}), {fpAny, fpIPv4Any}},
        {"IPv4 TCP, VLAN 100", IpFrame({.Protocol = 6, .Tags = {100}}), ipv4Tcp},
        {"IPv6 TCP", IpFrame({.Src = "fe80::1", .Dst = "fe80::2", .Protocol = 6}), ipv6Tcp},
        {"IPv6 UDP",
         IpFrame({.Src = "fe80::1", .Dst = "fe80::2", .Protocol = 17}),
         {fpAny, fpIPv6Udp, fpIPv6TcpUdp, fpIPv6Any}},
        {"ICMPv6", IpFrame({.Src = "fe80::1", .Dst = "fe80::2", .Protocol = 58}), {fpAny, fpIPv6Icmp, fpIPv6Any}},
        {"IPv6 with ICMP",
         IpFrame({.Src = "fe80::1", .Dst = "fe80::2", .Protocol = 1}),
         {fpAny, fpIPv6Icmp, fpIPv6Any}},
        {"IPv6 AH", IpFrame({.Src = "fe80::1", .Dst = "fe80::2", .Protocol = 51}), {fpAny, fpIPv6AhEsp, fpIPv6Any}},
        {"IPv6 GRE", IpFrame({.Src = "fe80::1", .Dst = "fe80::2", .Protocol = 47}), {fpAny, fpIPv6Gre, fpIPv6Any}},
        // Extension headers are not followed.
        {"IPv6 hop-by-hop, TCP",
         IpFrame({.Src = "fe80::1", .Dst = "fe80::2", .Protocol = 6, .Ipv6Extension = 0}),
         {fpAny, fpIPv6Any}},
        {"IPv6 fragment, TCP",
         IpFrame({.Src = "fe80::1", .Dst = "fe80::2", .Protocol = 6, .Ipv6Extension = 44}),
         {fpAny, fpIPv6Any}},
        {"IPv6 TCP, VLAN 7", IpFrame({.Src = "::1", .Dst = "::2", .Protocol = 6, .Tags = {7}}), ipv6Tcp},
        {"ARP", ArpFrame(), {fpAny, fpArp}},
        {"PPPoE discovery", OtherFrame(0x8863), {fpAny, fpPppoe}},
        {"PPPoE session", OtherFrame(0x8864), {fpAny, fpPppoe}},
        {"PPPoE, VLAN 5", OtherFrame(0x8864, {5}), {fpAny, fpPppoe}},
        {"LLDP", OtherFrame(0x88CC), {fpAny}},
        // Only the outer 0x8100 tag is known: behind a second tag, or an
        // 88A8 tag, the EtherType is that of the tag.
        {"IPv4 TCP tagged twice", IpFrame({.Protocol = 6, .Tags = {100, 200}}), {fpAny}},
        {"88A8 tag", OtherFrame(0x88A8), {fpAny}},
    };
    for (const auto& c : cases) {
        for (int p = 0; p <= 255; ++p) {
            Filter.Protocol = static_cast<TFilterProtocol>(p);
            // count(p) == 1 is true only for the values listed in the case's set.
            EXPECT_EQ(Match(c.Frame), c.Matching.count(p) == 1) << c.Name << ", protocol " << p;
        }
    }
}

// A VLAN id of 0 accepts every frame. Otherwise only the low 12 bits of the outer tag count:
// 0xE064 carries priority bits over 0x064 = 100 and still matches.
TEST_F(MatchFilterTest, VlanIdNeedsTheTagOfThatVlan)
{
    struct {
        const char* Name;
        TBytes Frame;
        bool WithVlan100;
    } cases[] = {
        {"VLAN 100", IpFrame({.Tags = {100}}), true},
        {"VLAN 100 with priority bits", IpFrame({.Tags = {0xE064}}), true},
        {"VLAN 101", IpFrame({.Tags = {101}}), false},
        {"untagged", IpFrame({}), false},
        {"outer tag 100", IpFrame({.Tags = {100, 101}}), true},
        {"outer tag 101", IpFrame({.Tags = {101, 100}}), false},
        {"ARP, untagged", ArpFrame(), false},
    };
    for (const auto& c : cases) {
        Filter.VlanId = 0;
        EXPECT_TRUE(Match(c.Frame)) << c.Name << " with VLAN id 0";
        Filter.VlanId = 100;
        EXPECT_EQ(Match(c.Frame), c.WithVlan100) << c.Name;
    }
    // The tag moves the addresses: they are still found.
    Filter.Protocol = fpIPv4Tcp;
    Filter.Source.AddrKind = akSingle;
    Filter.Source.Addr1 = Addr("10.0.0.1");
    // The tag pushes the IPv4 header 4 octets further, and the source address is still read at the
    // moved offset.
    EXPECT_TRUE(Match(IpFrame({.Src = "10.0.0.1", .Tags = {100}})));
    EXPECT_FALSE(Match(IpFrame({.Src = "10.0.0.3", .Tags = {100}})));
}

// A local-host source is tested against the Local list. The reply has source and destination
// swapped, so it only matches through the reverse test that the "both" flag enables.
TEST_F(MatchFilterTest, LocalHostAndTheReverseTestUnderBoth)
{
    Local.Add(Addr("192.168.1.2"));
    Local.Add(Addr("fd00::2"));
    Filter.Protocol = fpIPv4Any;
    Filter.Source.AddrKind = akLocalHost;
    Filter.Destination.AddrKind = akSingle;
    Filter.Destination.Addr1 = Addr("10.0.0.5");

    const TBytes request = IpFrame({.Src = "192.168.1.2", .Dst = "10.0.0.5"});
    const TBytes reply = IpFrame({.Src = "10.0.0.5", .Dst = "192.168.1.2"});
    EXPECT_TRUE(Match(request));
    EXPECT_TRUE(Match(request, true));
    EXPECT_FALSE(Match(reply)) << "the reverse test runs only under \"Both\"";
    EXPECT_TRUE(Match(reply, true));
    EXPECT_FALSE(Match(IpFrame({.Src = "192.168.1.3", .Dst = "10.0.0.5"}), true));

    // An address ending in 255 counts as local, whatever the list holds.
    Filter.Source.AddrKind = akAny;
    Filter.Destination.AddrKind = akLocalHost;
    Local.Clear();
    // With the list cleared, a last octet of 255 still counts as local; 254 does not.
    EXPECT_TRUE(Match(IpFrame({.Src = "10.0.0.5", .Dst = "192.168.1.255"})));
    EXPECT_TRUE(Match(IpFrame({.Src = "10.0.0.5", .Dst = "255.255.255.255"})));
    EXPECT_FALSE(Match(IpFrame({.Src = "10.0.0.5", .Dst = "192.168.1.254"})));

    Local.Add(Addr("fd00::2"));
    Filter.Protocol = fpIPv6Any;
    // For IPv6 only membership in the list counts: fd00::ff has no broadcast rule and is not
    // listed.
    EXPECT_TRUE(Match(IpFrame({.Src = "fd00::9", .Dst = "fd00::2"})));
    EXPECT_FALSE(Match(IpFrame({.Src = "fd00::9", .Dst = "fd00::ff"})));
}

TEST_F(MatchFilterTest, AddressKinds)
{
    const int g0 = Groups.Add("servers");
    Groups.GetAddrList(g0).Add(Addr("10.0.0.1"));
    Groups.GetAddrList(g0).Add(Addr("::1"));
    // Both groups share a name; the spec selects a group by position, so group 1 finds only
    // 10.0.0.2.
    const int g1 = Groups.Add("servers");  // same name, told apart by position
    Groups.GetAddrList(g1).Add(Addr("10.0.0.2"));

    TEndpointSpec range;
    range.AddrKind = akRange;
    range.Addr1 = Addr("10.0.0.1");
    range.Addr2 = Addr("10.0.0.9");
    TEndpointSpec range6 = range;
    range6.Addr1 = Addr("fe80::1");
    range6.Addr2 = Addr("fe80::9");
    TEndpointSpec single;
    single.AddrKind = akSingle;
    single.Addr1 = Addr("10.0.0.1");
    TEndpointSpec single6 = single;
    single6.Addr1 = Addr("fe80::1");
    TEndpointSpec mac;
    mac.AddrKind = akMac;
    mac.HWAddr = THWAddr(MacA);
    TEndpointSpec group0;
    group0.AddrKind = akGroup;
    group0.GroupId = 0;
    TEndpointSpec group1 = group0;
    group1.GroupId = 1;
    TEndpointSpec group2 = group0;
    group2.GroupId = 2;
    TEndpointSpec noGroup = group0;
    noGroup.GroupId = -1;
    TEndpointSpec unknownKind;
    unknownKind.AddrKind = static_cast<TAddrKind>(9);

    struct {
        const char* Name;
        TFilterProtocol Protocol;
        TEndpointSpec Source;
        const char* From;
        bool Expected;
    } cases[] = {
        {"range, first", fpIPv4Any, range, "10.0.0.1", true},
        {"range, last", fpIPv4Any, range, "10.0.0.9", true},
        {"range, below", fpIPv4Any, range, "10.0.0.0", false},
        {"range, above", fpIPv4Any, range, "10.0.0.10", false},
        {"IPv4 range, IPv6 packet", fpIPv6Any, range, "::a:0:5", false},
        {"IPv6 range", fpIPv6Any, range6, "fe80::9", true},
        {"IPv6 range, above", fpIPv6Any, range6, "fe80::a", false},
        {"single", fpIPv4Any, single, "10.0.0.1", true},
        {"single, other", fpIPv4Any, single, "10.0.0.2", false},
        {"single IPv6", fpIPv6Any, single6, "fe80::1", true},
        {"single IPv4, IPv6 packet", fpIPv6Any, single, "::a00:1", false},
        {"source MAC", fpIPv4Any, mac, "10.0.0.1", true},
        {"group 0, IPv4", fpIPv4Any, group0, "10.0.0.1", true},
        {"group 0, IPv6", fpIPv6Any, group0, "::1", true},
        {"group 0, other", fpIPv4Any, group0, "10.0.0.2", false},
        {"group 1", fpIPv4Any, group1, "10.0.0.2", true},
        {"group past the end", fpIPv4Any, group2, "10.0.0.1", false},
        {"no group", fpIPv4Any, noGroup, "10.0.0.1", false},
        {"unknown kind", fpIPv4Any, unknownKind, "10.0.0.1", false},
        // MAC, address and port specs apply only to the IP protocols.
        {"protocol Any ignores the specs", fpAny, noGroup, "10.0.0.1", true},
    };
    for (const auto& c : cases) {
        Filter.Protocol = c.Protocol;
        Filter.Source = c.Source;
        // The destination is picked in the source's family, so each frame is a valid IPv4 or IPv6
        // packet.
        const char* to = Addr(c.From).Ver == atIPv4 ? "172.16.0.1" : "fd00::1";
        EXPECT_EQ(Match(IpFrame({.Src = c.From, .Dst = to})), c.Expected) << c.Name;
    }

    // The destination side is tested against the destination MAC address.
    Filter.Protocol = fpIPv4Any;
    Filter.Source = TEndpointSpec{};
    Filter.Destination = mac;
    // The destination MAC spec is compared with the frame's destination MAC; under the reverse
    // test the swapped source MAC matches instead.
    EXPECT_FALSE(Match(IpFrame({.SrcMac = MacA, .DstMac = MacB})));
    EXPECT_TRUE(Match(IpFrame({.SrcMac = MacB, .DstMac = MacA})));
    EXPECT_TRUE(Match(IpFrame({.SrcMac = MacA, .DstMac = MacB}), true)) << "reverse test";
}

TEST_F(MatchFilterTest, PortKinds)
{
    const auto ports = [](TPortKind kind, std::vector<std::uint16_t> list) {
        TEndpointSpec spec;
        spec.PortKind = kind;
        spec.Ports = std::move(list);
        return spec;
    };
    struct {
        const char* Name;
        TFilterProtocol Protocol;
        TEndpointSpec Destination;
        std::uint16_t DstPort;
        bool Expected;
    } cases[] = {
        {"single", fpIPv4Udp, ports(pkSingle, {53}), 53, true},
        {"single, other", fpIPv4Udp, ports(pkSingle, {53}), 54, false},
        {"range, first", fpIPv4Udp, ports(pkRange, {1000, 2000}), 1000, true},
        {"range, last", fpIPv4Udp, ports(pkRange, {1000, 2000}), 2000, true},
        {"range, below", fpIPv4Udp, ports(pkRange, {1000, 2000}), 999, false},
        {"range, above", fpIPv4Udp, ports(pkRange, {1000, 2000}), 2001, false},
        {"list", fpIPv4TcpUdp, ports(pkList, {80, 443, 8080}), 443, true},
        {"list, other", fpIPv4TcpUdp, ports(pkList, {80, 443, 8080}), 444, false},
        {"IPv6 list", fpIPv6Udp, ports(pkList, {53}), 53, true},
        {"any", fpIPv4Udp, ports(pkAny, {}), 7, true},
        // Ports are examined only for the TCP and UDP choices.
        {"not a port protocol", fpIPv4Any, ports(pkSingle, {53}), 80, true},
        // Lists that break the invariant of their kind match nothing.
        {"single without a port", fpIPv4Udp, ports(pkSingle, {}), 0, false},
        {"single with two ports", fpIPv4Udp, ports(pkSingle, {53, 54}), 53, false},
        {"range with one port", fpIPv4Udp, ports(pkRange, {53}), 53, false},
        {"range with three ports", fpIPv4Udp, ports(pkRange, {1, 100, 200}), 50, false},
        {"empty list", fpIPv4Udp, ports(pkList, {}), 0, false},
        {"unknown kind", fpIPv4Udp, ports(static_cast<TPortKind>(4), {53}), 53, false},
        {"any with ports left", fpIPv4Udp, ports(pkAny, {53}), 80, true},
    };
    // Every frame is UDP from port 40000, so only the destination port decides; the protocol
    // choice decides IPv4 or IPv6 addresses.
    for (const auto& c : cases) {
        Filter.Protocol = c.Protocol;
        Filter.Destination = c.Destination;
        const bool v6 = IsIPv6Protocol(c.Protocol);
        const TBytes frame = IpFrame({.Src = v6 ? "::1" : "10.0.0.1",
                                      .Dst = v6 ? "::2" : "10.0.0.2",
                                      .Protocol = 17,
                                      .SrcPort = 40000,
                                      .DstPort = c.DstPort});
        EXPECT_EQ(Match(frame), c.Expected) << c.Name;
    }
}

TEST_F(MatchFilterTest, AnswerToAPortMatchesOnlyUnderBoth)
{
    Filter.Protocol = fpIPv4Udp;
    Filter.Destination.PortKind = pkSingle;
    Filter.Destination.Ports = {53};
    const TBytes query = IpFrame({.Protocol = 17, .SrcPort = 5000, .DstPort = 53});
    const TBytes reply =
        IpFrame({.Src = "10.0.0.2", .Dst = "10.0.0.1", .Protocol = 17, .SrcPort = 53, .DstPort = 5000});
    EXPECT_TRUE(Match(query));
    EXPECT_FALSE(Match(reply));
    // The reply's source port is 53, which matches only when the reverse test swaps the ports.
    EXPECT_TRUE(Match(reply, true));
    // A reply whose ports do not fit either way still fails.
    EXPECT_FALSE(Match(IpFrame({.Protocol = 17, .SrcPort = 54, .DstPort = 5000}), true));
}

TEST_F(MatchFilterTest, PortsFollowIPv4Options)
{
    Filter.Protocol = fpIPv4Tcp;
    Filter.Destination.PortKind = pkSingle;
    Filter.Destination.Ports = {443};
    // The port offset follows the header length field: with Ihl 15 the ports start 60 octets into
    // the IPv4 header, after a tag in the second frame.
    EXPECT_TRUE(Match(IpFrame({.DstPort = 443, .Ihl = 6})));
    EXPECT_TRUE(Match(IpFrame({.DstPort = 443, .Tags = {9}, .Ihl = 15})));
    EXPECT_FALSE(Match(IpFrame({.DstPort = 80, .Ihl = 15})));
}

// Every prefix of a frame that stops before a field the match reads fails;
// the rest behave like the whole frame. The copies are exactly as long as
// the prefix, so a read past it would show under AddressSanitizer.
TEST_F(MatchFilterTest, TruncatedFramesNeverMatch)
{
    // Each case starts from a fresh filter with a destination port spec, so port protocols read
    // the ports and others skip them.
    const auto setPorts = [this](TFilterProtocol protocol) {
        Filter = TTrafficFilter{};
        Filter.Protocol = protocol;
        Filter.Destination.PortKind = pkSingle;
        Filter.Destination.Ports = {80};
    };
    struct {
        const char* Name;
        TFilterProtocol Protocol;
        TBytes Frame;
        std::size_t Needed;  // octets the match reads
    } cases[] = {
        {"IPv4 TCP", fpIPv4Tcp, IpFrame({}), 14 + 20 + 4},
        {"IPv4 TCP, options", fpIPv4Tcp, IpFrame({.Ihl = 8}), 14 + 32 + 4},
        {"IPv4, no ports", fpIPv4Any, IpFrame({}), 14 + 20},
        {"IPv4 TCP, VLAN", fpIPv4Tcp, IpFrame({.Tags = {1}}), 18 + 20 + 4},
        {"IPv6 TCP", fpIPv6Tcp, IpFrame({.Src = "::1", .Dst = "::2"}), 14 + 40 + 4},
        {"IPv6, no ports", fpIPv6Any, IpFrame({.Src = "::1", .Dst = "::2"}), 14 + 40},
        {"ARP", fpArp, ArpFrame(), 14},
        {"any, untagged", fpAny, IpFrame({}), 14},
        {"any, tagged", fpAny, IpFrame({.Tags = {1}}), 18},
    };
    for (const auto& c : cases) {
        setPorts(c.Protocol);
        // The whole frame must match first, so that each prefix is measured against a frame that
        // passes.
        ASSERT_TRUE(Match(c.Frame)) << c.Name;
        for (std::size_t n = 0; n < c.Frame.size(); ++n) {
            const TBytes prefix(c.Frame.begin(), c.Frame.begin() + static_cast<std::ptrdiff_t>(n));
            // Prefixes are matched with the reverse test on, so both directions must stop reading
            // at the frame's end.
            EXPECT_EQ(Match(prefix, true), n >= c.Needed) << c.Name << ", " << n << " octets";
        }
    }
}

TEST(FilterModelTest, ResetFilterRestoresTheDefaultsButKeepsTheVlanId)
{
    TTrafficFilter f;
    f.Scope = fsNotMatching;
    f.Protocol = fpArp;
    f.VlanId = 42;
    for (TEndpointSpec* s : {&f.Source, &f.Destination}) {
        s->AddrKind = akGroup;
        s->Addr1 = Addr("fe80::1");
        s->Addr2 = Addr("10.1.1.1");
        s->HWAddr = THWAddr(MacA);
        s->GroupId = 3;
        s->PortKind = pkList;
        s->Ports = {1, 2, 3};
    }
    // ResetFilter returns every field to its default except VlanId; the cleared address is IPv4
    // and the group id goes back to -1.
    f.ResetFilter();
    TTrafficFilter expected;
    expected.VlanId = 42;
    EXPECT_EQ(f, expected);
    EXPECT_EQ(f.Source.Addr1, TIPAddr());
    EXPECT_EQ(f.Source.Addr1.Ver, atIPv4);
    EXPECT_EQ(f.Destination.GroupId, -1);
}

TEST(FilterModelTest, CaptionsAndListPositions)
{
    EXPECT_STREQ(FilterScopeCaptions[fsMatching], "Only connections matching the filter");
    EXPECT_STREQ(AddrKindCaptions[akRange], "Whole IP range");
    EXPECT_STREQ(PortKindCaptions[pkList], "Port list");
    EXPECT_STREQ(FilterProtocols[fpIPv6Icmp].Caption, "IPv6 ICMP");
    // The list shows every protocol once, "Any IPv4" right after "Any".
    std::set<int> positions;
    for (int v = 0; v < FilterProtocolCount; ++v) {
        positions.insert(FilterProtocols[v].ListPosition);
        EXPECT_EQ(ProtocolAtListPosition(FilterProtocols[v].ListPosition), v);
    }
    EXPECT_EQ(positions.size(), FilterProtocolCount);
    EXPECT_EQ(ProtocolAtListPosition(1), fpIPv4Any);
    EXPECT_EQ(ProtocolAtListPosition(8), fpIPv6Any);
    EXPECT_EQ(ProtocolAtListPosition(7), fpIPv4Gre);
    // Port protocols by value: 1, 2, 3, 8, 9, 10.
    std::string portProtocols;
    // IsPortProtocol is checked for every value in order; the string collects the values that take
    // ports.
    for (int v = 0; v < FilterProtocolCount; ++v) {
        if (IsPortProtocol(static_cast<TFilterProtocol>(v)))
            portProtocols += std::to_string(v) + ' ';
    }
    EXPECT_EQ(portProtocols, "1 2 3 8 9 10 ");
}

}  // namespace
}  // namespace lagforge::test
