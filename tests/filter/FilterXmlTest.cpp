/*
 * Tests reading and writing a traffic filter and its address groups as XML. The fixture wraps the
 * given elements in a simulator-profile root and passes it to ReadFilterXml with its own Filter
 * and Groups. LoadError turns an EConvertError into its message so that cases can compare texts.
 * Writing is checked against exact raw text. Reading is checked through a round trip, defaults for
 * missing values, how address, MAC and port texts are read, group order, and which values raise
 * and what stays read before the raise.
 */
#include "filter/FilterXml.h"

#include "common/Errors.h"
#include "filter/Filter.h"
#include "filter/Groups.h"
#include "tests/filter/FilterFrames.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lagforge::test {
namespace {

std::string Serialise(const pugi::xml_document& doc)
{
    // Raw format without a declaration puts no whitespace between elements, so the expected
    // strings below can be compared character for character.
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

class FilterXmlTest : public ::testing::Test {
protected:
    // Reads a profile whose root holds the given elements.
    void Load(const std::string& inner)
    {
        pugi::xml_document doc;
        // A failed fatal assertion returns only from Load, not from the test that called it, so
        // the test goes on with whatever Filter and Groups already held.
        ASSERT_TRUE(doc.load_string(("<simulator-profile>" + inner + "</simulator-profile>").c_str()));
        // Filter and Groups live in the fixture, so successive Load calls in one test read into
        // what the previous call left; several tests rely on this to show which fields a read
        // resets and which it keeps.
        ReadFilterXml(doc.document_element(), Filter, Groups);
    }

    // The message of the error a profile raises.
    std::string LoadError(const std::string& inner)
    {
        // Only EConvertError is caught; any other exception leaves the test and fails it.
        try {
            Load(inner);
        } catch (const EConvertError& e) {
            return e.what();
        }
        // A profile that reads without raising yields this text, so such a case fails as a visible
        // message mismatch rather than passing silently.
        return "(no error)";
    }

    TTrafficFilter Filter;
    TGroupList Groups;
};

// Groups are written before the filter, an ampersand in a name is escaped, and a group without
// items becomes a self-closing element; the untouched destination shows what a default endpoint
// writes.
TEST_F(FilterXmlTest, WritesEveryElementInOrder)
{
    Filter.Scope = fsMatching;
    Filter.Protocol = fpIPv4Udp;
    Filter.VlanId = 7;
    Filter.Source.AddrKind = akRange;
    Filter.Source.Addr1 = Addr("10.0.0.1");
    // Addr2 is written as IPv6 while Addr1 is IPv4: each address keeps its own family.
    Filter.Source.Addr2 = Addr("fe80::1");
    // The MAC is read from dash-separated text and written as twelve uppercase hex digits without
    // separators.
    Filter.Source.HWAddr = THWAddr::Create("00-1a-2b-3c-4d-5e");
    Filter.Source.PortKind = pkRange;
    Filter.Source.Ports = {1000, 2000};
    Groups.GetAddrList(Groups.Add("a & b")).Add(Addr("10.0.0.1"));
    Groups.Add("empty");

    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("simulator-profile");
    WriteFilterXml(Filter, Groups, root);
    EXPECT_EQ(Serialise(doc),
              "<simulator-profile>"
              "<groups><group name=\"a &amp; b\"><item>10.0.0.1</item></group><group name=\"empty\"/></groups>"
              "<filter><enabled>1</enabled><protocol>2</protocol><vlanid>7</vlanid>"
              "<source><address><type>2</type><address-1>10.0.0.1</address-1><address-2>fe80::1</address-2>"
              "<mac>001A2B3C4D5E</mac><groupid>-1</groupid></address>"
              "<port><type>2</type><items><item>1000</item><item>2000</item></items></port></source>"
              "<destination><address><type>3</type><address-1>0.0.0.0</address-1><address-2>0.0.0.0</address-2>"
              "<mac>000000000000</mac><groupid>-1</groupid></address>"
              "<port><type>0</type><items/></port></destination>"
              "</filter></simulator-profile>");

    TGroupList none;
    pugi::xml_document empty;
    WriteFilterXml(TTrafficFilter{}, none, empty.append_child("simulator-profile"));
    // rfind from position 0 is a prefix test: with no groups the groups element is still written,
    // empty, and a default filter writes enabled as 0.
    EXPECT_EQ(Serialise(empty).rfind("<simulator-profile><groups/><filter><enabled>0</enabled>", 0), 0u);
}

// Saved and loaded through text, a filter and its groups come back field by
// field, including values the chosen kinds do not use.
TEST_F(FilterXmlTest, RoundTripReproducesEveryField)
{
    // The source uses the group kind yet carries addresses and a MAC, and the destination uses the
    // MAC kind yet carries addresses; the round trip must keep these unused values too.
    TTrafficFilter saved;
    saved.Scope = fsNotMatching;
    saved.Protocol = fpIPv6TcpUdp;
    saved.VlanId = 4095;
    saved.Source = {
        akGroup, Addr("2001:db8::1:0:0:1"), Addr("1:2:3:4:5:6:7:0"), THWAddr::Create("02:00:5E:10:00:01"), 1,
        pkList,  {80, 443, 0, 65535}};
    saved.Destination = {akMac, Addr("0.0.0.1"), Addr("255.255.255.255"), THWAddr::Create("FFFFFFFFFFFF"), -1, pkSingle,
                         {53}};
    TGroupList savedGroups;
    // Duplicate names, a name with XML special characters and an empty name must all survive the
    // trip.
    const char* names[] = {"web", "web", "\xC3\xBC <\"quoted\"> & 'apos'", ""};
    for (const char* name : names)
        savedGroups.Add(name);
    // Group 1 holds duplicate addresses of both families; they are kept as written, not merged.
    for (const char* a : {"10.0.0.1", "::1", "10.0.0.1", "fe80::abcd", "0.0.0.0", "::", "255.255.255.255"})
        savedGroups.GetAddrList(1).Add(Addr(a));
    savedGroups.GetAddrList(3).Add(Addr("0:1::2:3:4:5:6"));

    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("simulator-profile");
    WriteFilterXml(saved, savedGroups, root);
    std::ostringstream text;
    // Unlike Serialise, this saves with indentation, so the reader must skip the whitespace text
    // between elements.
    doc.save(text, "  ", pugi::format_indent, pugi::encoding_utf8);

    pugi::xml_document loaded;
    ASSERT_TRUE(loaded.load_string(text.str().c_str()));
    // A group already present before reading has to be dropped: Groups must equal savedGroups
    // exactly afterwards.
    Groups.Add("replaced");
    ReadFilterXml(loaded.document_element(), Filter, Groups);
    EXPECT_EQ(Filter, saved);
    EXPECT_EQ(Groups, savedGroups);
    // The family of an address whose last group is zero is checked separately after the
    // comparison.
    EXPECT_EQ(Filter.Source.Addr2.Ver, atIPv6);
    EXPECT_EQ(Groups.Name(2), names[2]);
}

// The preset VlanId, ports and destination kind vanish, so a filter element resets the whole
// filter to its defaults before its children are applied; protocol 7 reads as fpIPv4Any.
TEST_F(FilterXmlTest, MissingValuesTakeTheirDefaults)
{
    Filter.VlanId = 9;
    Filter.Source.Ports = {1};
    Filter.Destination.AddrKind = akMac;
    Load("<filter><enabled>1</enabled><protocol>7</protocol></filter>");
    TTrafficFilter expected;
    expected.Scope = fsMatching;
    expected.Protocol = fpIPv4Any;
    EXPECT_EQ(Filter, expected);

    // Missing "address" and "port" parents, empty values and surrounding
    // blanks.
    Load("<filter><enabled> 2 </enabled><vlanid></vlanid><source><port><type>3</type></port></source>"
         "<destination><address><type>\n1\n</type><mac/></address></destination></filter>");
    // " 2 " with blanks around it still reads as 2, the not-matching scope.
    EXPECT_EQ(Filter.Scope, fsNotMatching);
    // With no protocol element the protocol falls back to fpAny.
    EXPECT_EQ(Filter.Protocol, fpAny);
    EXPECT_EQ(Filter.VlanId, 0);
    // The source has no address element at all, so its kind stays at the default.
    EXPECT_EQ(Filter.Source.AddrKind, akAny);
    // Port type 3 reads as the list kind even though no items element follows, leaving the list
    // empty.
    EXPECT_EQ(Filter.Source.PortKind, pkList);
    EXPECT_TRUE(Filter.Source.Ports.empty());
    // Newlines around the number are stripped as well; an empty mac element leaves the addresses
    // and group id at their defaults.
    EXPECT_EQ(Filter.Destination.AddrKind, akSingle);
    EXPECT_EQ(Filter.Destination.Addr1, TIPAddr());
    EXPECT_EQ(Filter.Destination.GroupId, -1);
}

// The profile has neither groups nor filter element: the groups are emptied regardless, while the
// filter keeps the values it had.
TEST_F(FilterXmlTest, AbsentElementsEmptyTheGroupsButKeepTheFilter)
{
    Filter.Protocol = fpArp;
    Groups.Add("old");
    Load("<blocking><enabled>true</enabled></blocking>");
    EXPECT_EQ(Groups.Count(), 0);
    EXPECT_EQ(Filter.Protocol, fpArp);
}

TEST_F(FilterXmlTest, AddressTextsByTheirCharacters)
{
    struct {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"10.0.0.7", "10.0.0.7"},
        {"fe80::1", "fe80::1"},
        {"16777226", "10.0.0.1"},
        {"-1", "255.255.255.255"},
        {"0", "0.0.0.0"},
        {"", "0.0.0.0"},
        {"10.1", "10.0.0.1"},
        {"bad.text", "255.255.255.255"},  // unreadable IPv4
        {"0.0.0.0", "0.0.0.0"},           // read, though not a valid address for the editor
        {"fe80:1::zz", "fe80:1::"},       // groups read before the parse stopped
        {"1:2:3:4:5:6:7:8:9", "::"},
        {"::ffff:1.2.3.4", "255.255.255.255"},  // "." comes first
    };
    for (const auto& c : cases) {
        Load(std::string("<filter><source><address><address-1>") + c.Text + "</address-1></address></source></filter>");
        EXPECT_EQ(IPAddrToStr(Filter.Source.Addr1), c.Expected) << '"' << c.Text << '"';
        // The expected family is derived from the expected text: a ':' in it means IPv6.
        EXPECT_EQ(Filter.Source.Addr1.Ver, std::string(c.Expected).find(':') == std::string::npos ? atIPv4 : atIPv6)
            << c.Text;
    }
}

// The last MAC pair holds no hex digits and reads as 00. Port items are cut to 16 bits: 70000 −
// 65536 = 4464 and -1 gives 65535. A non-numeric or empty item gives 0 instead of raising, unlike
// the filter's own integer fields.
TEST_F(FilterXmlTest, MacAndPortItems)
{
    Load("<filter><destination><address><mac>00-11-22-33-44-GG</mac></address>"
         "<port><type>3</type><items><item>70000</item><item>x</item><item>-1</item><item> 80 </item>"
         "<item/></items></port></destination></filter>");
    EXPECT_EQ(HWAddrToStr(Filter.Destination.HWAddr), "001122334400");
    EXPECT_EQ(Filter.Destination.Ports, (std::vector<std::uint16_t>{4464, 0, 65535, 80, 0}));

    // A list that breaks its kind's invariant is kept as read: the editor
    // stores such lists for protocols without ports.
    Load("<filter><source><port><type>1</type><items><item>1</item><item>2</item></items></port></source></filter>");
    // A single-port kind with two ports is stored as read; matching, not reading, treats such a
    // list as matching nothing.
    EXPECT_EQ(Filter.Source.PortKind, pkSingle);
    EXPECT_EQ(Filter.Source.Ports, (std::vector<std::uint16_t>{1, 2}));
    Load("<filter><source><port><type>2</type><items/></port></source></filter>");
    EXPECT_TRUE(Filter.Source.Ports.empty());
}

// Groups follow file order; an element with another name still counts as a group, the comment node
// does not, and only the first groups element is read.
TEST_F(FilterXmlTest, GroupsInFileOrder)
{
    Load("<groups>"
         "<group name=\"first\"><item>10.0.0.1</item><item>nothing</item><item>::1</item><item>bad.one</item></group>"
         "<group name=\"empty\"/>"
         "<other><item>10.0.0.2</item></other>"
         "<!-- a comment -->"
         "<group><item>fe80::zz</item></group>"
         "</groups>"
         "<groups><group name=\"ignored\"/></groups>");
    ASSERT_EQ(Groups.Count(), 4);
    EXPECT_EQ(Groups.Name(0), "first");
    const TIPAddrList& first = Groups.GetAddrList(0);
    // "nothing" has neither '.' nor ':' and is dropped, while "bad.one" has a '.' and is kept as
    // the unreadable IPv4 result.
    ASSERT_EQ(first.Count(), 3u) << "an item without '.' or ':' is dropped";
    EXPECT_EQ(IPAddrToStr(first[0]), "10.0.0.1");
    EXPECT_EQ(IPAddrToStr(first[1]), "::1");
    EXPECT_EQ(IPAddrToStr(first[2]), "255.255.255.255");
    EXPECT_TRUE(Groups.GetAddrList(1).Empty());
    EXPECT_EQ(Groups.Name(2), "") << "any element is a group, named by its attribute";
    EXPECT_EQ(Groups.GetAddrList(2).Count(), 1u);
    EXPECT_EQ(Groups.Name(3), "");
    // The item parses up to the unreadable group, giving the groups read so far.
    EXPECT_EQ(IPAddrToStr(Groups.GetAddrList(3)[0]), "fe80::");
}

// Groups are read before the filter, and enabled is applied before protocol raises, so a failure
// leaves earlier fields assigned; the protocol keeps its preset value because the bad text never
// reached it.
TEST_F(FilterXmlTest, BadValuesRaiseAndKeepWhatWasReadBefore)
{
    Filter.Protocol = fpArp;
    EXPECT_EQ(LoadError("<groups><group name=\"g\"/></groups><filter><enabled>1</enabled><protocol>tcp</protocol>"
                        "</filter>"),
              "'tcp' is not a valid integer value");
    EXPECT_EQ(Groups.Count(), 1);
    EXPECT_EQ(Filter.Scope, fsMatching);
    EXPECT_EQ(Filter.Protocol, fpArp);

    struct {
        const char* Filter;
        const char* Message;
    } cases[] = {
        {"<vlanid>0x10</vlanid>", "'0x10' is not a valid integer value"},
        {"<source><address><groupid>1.5</groupid></address></source>", "'1.5' is not a valid integer value"},
        {"<source><address><address-2>localhost</address-2></address></source>",
         "'localhost' is not a valid integer value"},
        {"<destination><port><type>any</type></port></destination>", "'any' is not a valid integer value"},
        // Values outside their enumerations.
        {"<enabled>3</enabled>", "'3' is not a valid value for \"enabled\""},
        {"<enabled>-1</enabled>", "'-1' is not a valid value for \"enabled\""},
        {"<enabled>256</enabled>", "'256' is not a valid value for \"enabled\""},
        {"<protocol>17</protocol>", "'17' is not a valid value for \"protocol\""},
        {"<source><address><type>6</type></address></source>", "'6' is not a valid value for \"source/address/type\""},
        {"<destination><port><type>4</type></port></destination>",
         "'4' is not a valid value for \"destination/port/type\""},
    };
    // Texts that are not integers raise the integer message; "localhost" has no '.' or ':' and so
    // goes to the integer reader. Integers outside an enumeration raise a message naming the
    // element's path.
    for (const auto& c : cases)
        EXPECT_EQ(LoadError(std::string("<filter>") + c.Filter + "</filter>"), c.Message) << c.Filter;

    // Values stored in their field's width are not refused.
    Load("<filter><vlanid>70000</vlanid><source><address><groupid>-7</groupid></address></source></filter>");
    // 70000 is stored cut to 16 bits, 70000 − 65536 = 4464, and a negative group id is accepted:
    // no range check applies to these fields.
    EXPECT_EQ(Filter.VlanId, 4464);
    EXPECT_EQ(Filter.Source.GroupId, -7);
}

}  // namespace
}  // namespace lagforge::test
