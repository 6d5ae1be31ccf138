/*
 * Tests reading and writing the XML simulator profile. WriteProfile must reproduce the reference
 * file in tests/data byte for byte, and ReadProfile must restore every value from it. ReadProfile
 * is also checked against reordered input, bad values, missing elements and adapter names. The
 * session-level LoadProfile and SaveProfile are then tested against a file and against the stored
 * configuration in the settings store. These tests check that a failing load changes neither the
 * session nor the engine's filter and groups, and that errors reach the message list with an
 * action prefix. They also cover clamping of loaded values and asking for an adapter by name only
 * after a profile has loaded.
 */
#include "config/Profile.h"

#include "config/RegistrySettings.h"
#include "tests/config/ConfigFixture.h"
#include "tests/engine/EngineFixture.h"
#include "tests/filter/FilterFrames.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;

// The default index is 2, so an empty cardindex selects "wlan0". Labels match without regard to
// case: "wired connection" gives 1 and "WLAN0" gives 2.
const TAdapterChoices ThreeAdapters{{"eth0", "Wired Connection", "wlan0"}, 2};

// The profile that tests/data/profile-reference.xml holds.
void FillReference(TProfile& p)
{
    // Cleared first, so the table holds only the entries below, whatever the caller had loaded.
    p.Rates.Clear();
    p.Rates.Add(MakeShapingRate("Unlimited", "Unlimited"));
    // A rate text with "Unlimited" on one side and a number on the other side of the colon. A
    // single number, as in "56000", sets both directions.
    p.Rates.Add(MakeShapingRate("Half & half", "Unlimited:64000"));
    p.Rates.Add(MakeShapingRate("Dual \"up\" <down>", "30000:60000"));
    p.Rates.Add(MakeShapingRate("Modem", "56000"));
    p.Rates.Add(MakeShapingRate("unlimited", "1000000000"));  // only the exact name is left out

    TEffectControls& c = p.Controls;
    c.rgDirection = DirectionOutgoing;
    // Selects the fourth rate entry. The reordered-input test reads rateindex 3 back to this
    // value.
    c.cmbRates = 3;
    p.AdapterIndex = 1;
    c.cbEnableLatency = true;
    c.rgDelaySettings = LatencyRandom;
    c.udDelayFrom = 100;
    c.udDelayTo = 500;
    c.tbLatency = 50;
    c.udLatencyCorrelation = 25;
    c.cbEnableLoss = true;
    c.tbPacketLoss = 30;
    c.rgLossType = EffectFixedNumber;
    // Lo above Hi is kept as given. The read test expects the same two numbers back.
    c.udLossLo = 7;
    c.udLossHi = 3;
    // The effect is disabled but has non-default values, so the round trip shows that values of
    // disabled effects are written and read too.
    c.cbEnableDuplication = false;
    c.tbDuplication = 5;
    c.rgDuplicationType = EffectFixedNumber;
    c.cbEnableReordering = true;
    c.tbReordering = 9;
    c.udReorderingGap = 4;
    c.cbCorruption = true;
    c.tbCorruption = 12;
    c.rbCorrupt = CorruptBitRatio;
    // Kept as text, so the round trip compares it as a string.
    c.leCorruptBerValue = "10e-7";
    c.cmbCorruptBerUnit = BerPerMinute;
    c.cbEnableCapture = true;
    c.beCaptureBefore = "/tmp/before.pcap";
    // Bytes above 0x7F check that the path survives writing and reading unchanged.
    c.beCaptureAfter = "/tmp/apr\xC3\xA8s.pcap";
    c.cmbCaptureMode = 2;
    c.udSnapLen = 1500;
    c.cbBlocking = true;
    c.leBlocking = "t80, u161";

    p.Groups.Clear();
    // Add returns the id that GetAddrList takes. Group 0 holds one IPv4 and one IPv6 address.
    TIPAddrList& lan = p.Groups.GetAddrList(p.Groups.Add("lan"));
    lan.Add(Addr("10.0.0.1"));
    lan.Add(Addr("fe80::1"));
    // A group with no addresses must still be written and read back.
    p.Groups.Add("empty");
    p.Filter = {};
    p.Filter.Scope = fsMatching;
    p.Filter.Protocol = fpIPv4TcpUdp;
    p.Filter.Source.AddrKind = akGroup;
    // Refers to "lan", the first group added.
    p.Filter.Source.GroupId = 0;
    p.Filter.Destination.AddrKind = akSingle;
    p.Filter.Destination.Addr1 = Addr("192.168.1.20");
    p.Filter.Destination.PortKind = pkList;
    p.Filter.Destination.Ports = {80, 443};
}

std::string Wrap(const std::string& inner)
{
    // Adds the fixed declaration and the root element. The root name must be lowercase, since
    // "<Simulator-Profile/>" fails as an incorrect profile.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<simulator-profile>" + inner + "</simulator-profile>";
}

// The message ReadProfile fails with on top of a default profile.
std::string ReadError(const std::string& bytes)
{
    TProfile p;
    TProfileSections present;
    try {
        ReadProfile(bytes, p, ThreeAdapters, present);
    } catch (const std::exception& e) {
        return e.what();
    }
    // A distinct text, so a missing failure shows up clearly in EXPECT_EQ.
    return "(no error)";
}

TEST(ProfileTest, WritesTheReferenceLayoutByteForByte)
{
    TProfile p;
    FillReference(p);
    // Any change in element order, indentation or escaping breaks this comparison.
    EXPECT_EQ(WriteProfile(p), DataFile("profile-reference.xml"));
}

TEST(ProfileTest, ReadingTheReferenceReproducesEveryValue)
{
    TProfile expected;
    FillReference(expected);

    // Starts from the default rate table and a "replaced" group, so the equality checks prove that
    // reading replaces these rather than merging into them.
    TProfile p;  // design values, default rate table
    LoadDefaultRates(p.Rates);
    p.Groups.Add("replaced");
    TProfileSections present;
    ReadProfile(DataFile("profile-reference.xml"), p, ThreeAdapters, present);
    EXPECT_EQ(p.Controls, expected.Controls);
    EXPECT_EQ(p.Rates, expected.Rates);
    EXPECT_EQ(p.AdapterIndex, 1);
    EXPECT_EQ(p.Filter, expected.Filter);
    EXPECT_EQ(p.Groups, expected.Groups);
    // All nine sections of the reference file are marked present.
    EXPECT_EQ(present, (TProfileSections{true, true, true, true, true, true, true, true, true}));
}

TEST(ProfileTest, TheRateListNeverHoldsUnlimitedAndGetsItBackOnLoad)
{
    TProfile p;
    LoadDefaultRates(p.Rates);
    // Selects the default entry, so the written profile has a valid rate index.
    p.Controls.cmbRates = FillRatesCombo(p.Rates);
    const std::string bytes = WriteProfile(p);
    // Neither the name nor the rate text "Unlimited" may appear in the written bytes.
    EXPECT_EQ(bytes.find("<name>Unlimited</name>"), std::string::npos);
    EXPECT_EQ(bytes.find("<rate>Unlimited</rate>"), std::string::npos);

    TProfile back;
    TProfileSections present;
    ReadProfile(bytes, back, ThreeAdapters, present);
    EXPECT_EQ(back.Rates, p.Rates);
    EXPECT_EQ(back.Rates[0].Name, "Unlimited") << "sorted first";

    // A hand-written "Unlimited" item is an ordinary entry beside the one
    // the reader appends.
    ReadProfile(Wrap("<general><rates><item><name>Unlimited</name><rate>9600</rate></item></rates></general>"), back,
                ThreeAdapters, present);
    // The second read replaces the table: the reader-appended "Unlimited" (0, 0) comes first, then
    // the hand-written one, whose single rate 9600 sets both directions.
    ASSERT_EQ(back.Rates.Count(), 2u);
    EXPECT_EQ(back.Rates[0], (TShapingRate{"Unlimited", 0, 0}));
    EXPECT_EQ(back.Rates[1], (TShapingRate{"Unlimited", 9600, 9600}));
}

TEST(ProfileTest, FailuresNameTheirCause)
{
    // Each case pairs input bytes with the exact exception text ReadProfile must give.
    struct {
        std::string Bytes;
        const char* Message;
    } cases[] = {
        {"<Simulator-Profile/>", "Incorrect profile supplied"},
        {"<?xml version=\"1.0\"?>\n<!-- nothing -->\n", "Incorrect profile supplied"},
        {"<simulator-profile>\n  <general>\n  <latency></general>", "Start-end tags mismatch at line 3, column 14"},
        {Wrap("<general><rates><item><name>No rate</name></item></rates></general>"),
         "Invalid rate value: 0. Must be between 1200 and 1000000000."},
        {Wrap("<general><rates><item><name>k</name><rate>64k</rate></item></rates></general>"),
         "Invalid rate format: 64k"},
        {Wrap("<latency><delayfrom>1.5</delayfrom></latency>"), "'1.5' is not a valid integer value"},
        {Wrap("<loss><enabled>yes</enabled></loss>"), "'yes' is not a valid boolean value"},
        {Wrap("<corruption><type>3</type></corruption>"), "Invalid corruption type: 3"},
        {Wrap("<filter><protocol>x</protocol></filter>"), "'x' is not a valid integer value"},
    };
    // The failing bytes are printed with a mismatch, so a broken case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(ReadError(c.Bytes), c.Message) << c.Bytes;
}

// Every section is present but empty, so each value read falls back to the reader's default rather
// than keeping the reference's.
TEST(ProfileTest, MissingValuesTakeTheTablesDefaultsNotTheControlsValues)
{
    TProfile p;
    FillReference(p);
    TProfileSections present;
    ReadProfile(Wrap("<general/><latency/><loss/><duplication/><reordering/><corruption><berval></berval></corruption>"
                     "<capture/><blocking/>"),
                p, ThreeAdapters, present);
    const TEffectControls& c = p.Controls;
    EXPECT_EQ(c.rgDirection, DirectionBoth);
    EXPECT_EQ(c.cmbRates, 0);
    EXPECT_EQ(p.AdapterIndex, ThreeAdapters.DefaultIndex);
    // FillReference's five entries stay, because a general section without rates leaves the table
    // as it is.
    EXPECT_EQ(p.Rates.Count(), 5u) << "no \"rates\": the table stays";
    EXPECT_FALSE(c.cbEnableLatency);
    EXPECT_EQ(c.rgDelaySettings, 0);
    EXPECT_EQ(c.udDelayFrom, 0);
    EXPECT_EQ(c.udDelayTo, 0);
    // The latency slider's default is 1, while the loss, duplication, reordering and corruption
    // sliders default to 10.
    EXPECT_EQ(c.tbLatency, 1);
    EXPECT_EQ(c.udLatencyCorrelation, 0);
    EXPECT_FALSE(c.cbEnableLoss);
    EXPECT_EQ(c.tbPacketLoss, 10);
    EXPECT_EQ(c.rgLossType, 0);
    EXPECT_EQ(c.udLossLo, 1);
    EXPECT_EQ(c.udLossHi, 1);
    EXPECT_FALSE(c.cbEnableDuplication);
    EXPECT_EQ(c.tbDuplication, 10);
    EXPECT_EQ(c.rgDuplicationType, 0);
    EXPECT_FALSE(c.cbEnableReordering);
    EXPECT_EQ(c.tbReordering, 10);
    EXPECT_EQ(c.udReorderingGap, 1);
    EXPECT_FALSE(c.cbCorruption);
    EXPECT_EQ(c.tbCorruption, 10);
    EXPECT_EQ(c.rbCorrupt, CorruptPercent);
    // The empty berval element reads as an empty string, not as an error.
    EXPECT_EQ(c.leCorruptBerValue, "");
    EXPECT_EQ(c.cmbCorruptBerUnit, 0);
    EXPECT_FALSE(c.cbEnableCapture);
    EXPECT_EQ(c.beCaptureBefore, "");
    EXPECT_EQ(c.beCaptureAfter, "");
    EXPECT_EQ(c.cmbCaptureMode, 0);
    EXPECT_EQ(c.udSnapLen, 65535);
    EXPECT_FALSE(c.cbBlocking);
    EXPECT_EQ(c.leBlocking, "");
}

TEST(ProfileTest, ValueFormsAndTheAdapterAsIndexOrText)
{
    struct {
        const char* Enabled;
        bool Expected;
    } bools[] = {{"true", true}, {"TRUE", true}, {" False ", false}, {"0", false}, {"-3", true}, {"1", true}};
    for (const auto& b : bools) {
        TProfile p;
        TProfileSections present;
        ReadProfile(Wrap(std::string("<loss><enabled>") + b.Enabled + "</enabled></loss>"), p, ThreeAdapters, present);
        EXPECT_EQ(p.Controls.cbEnableLoss, b.Expected) << b.Enabled;
    }

    struct {
        const char* CardIndex;
        int Expected;
    } adapters[] = {
        {"wired connection", 1}, {"WLAN0", 2}, {"0", 0}, {" 1 ", 1}, {"99", -1}, {"-1", -1},
        {"nonesuch", -1},        {"", 2},  // the default adapter
    };
    for (const auto& a : adapters) {
        TProfile p;
        TProfileSections present;
        ReadProfile(Wrap(std::string("<general><cardindex>") + a.CardIndex + "</cardindex></general>"), p,
                    ThreeAdapters, present);
        EXPECT_EQ(p.AdapterIndex, a.Expected) << a.CardIndex;
    }
    // A name that matched nothing here is written back as it was, for a
    // machine that has the adapter.
    {
        TProfile p;
        TProfileSections present;
        // The name is trimmed before it is kept, and it matches no label here, so AdapterName
        // holds it.
        ReadProfile(Wrap("<general><cardindex> eth7 </cardindex></general>"), p, ThreeAdapters, present);
        EXPECT_EQ(p.AdapterName, "eth7");
        // WriteProfile writes the kept name back in place of an index.
        EXPECT_NE(WriteProfile(p).find("<cardindex>eth7</cardindex>"), std::string::npos);
    }

    // Rate indexes outside the table select nothing.
    TProfile p;
    TProfileSections present;
    // Index 99 does not fit the default table, so no rate is selected.
    ReadProfile(Wrap("<general><rateindex>99</rateindex></general>"), p, ThreeAdapters, present);
    EXPECT_EQ(p.Controls.cmbRates, -1);
}

TEST(ProfileTest, ElementOrderAndWhitespaceDoNotMatter)
{
    TProfile expected;
    FillReference(expected);
    // Uses single quotes, CRLF, a comment, CDATA, an escaped "<", spaces around values and around
    // the rate colon, lowercase "unlimited" in a rate, and sections and items in other orders. All
    // of these must still give exactly the reference profile.
    const std::string reordered = "<?xml version='1.0'?>"
                                  "<simulator-profile>\r\n\t<!-- sections in another order -->"
                                  "<blocking> <portlist>t80, u161</portlist>\n<enabled> true </enabled></blocking>"
                                  "<filter><protocol>3</protocol><enabled>1</enabled>"
                                  "<destination><port><items><item>80</item><item>443</item></items><type>3</type>"
                                  "</port><address><address-1>192.168.1.20</address-1><type>1</type></address>"
                                  "</destination><source><address><groupid>0</groupid><type>5</type></address>"
                                  "</source></filter>"
                                  "<capture><snaplen>1500</snaplen><writemode>2</writemode>"
                                  "<after>/tmp/apr\xC3\xA8s.pcap</after><before>/tmp/before.pcap</before>"
                                  "<enabled>1</enabled></capture>"
                                  "<corruption><time>1</time><berval>10e-7</berval><type>2</type><impact>12</impact>"
                                  "<enabled>TRUE</enabled></corruption>"
                                  "<reordering><gap>4</gap><impact>9</impact><enabled>true</enabled></reordering>"
                                  "<duplication><type>1</type><impact>5</impact><enabled>0</enabled></duplication>"
                                  "<loss><bursthi>3</bursthi><burstlo>7</burstlo><type>1</type><impact>30</impact>"
                                  "<enabled>true</enabled></loss>"
                                  "<latency><correlation>25</correlation><impact>50</impact><delayto>500</delayto>"
                                  "<delayfrom>100</delayfrom><type>1</type><enabled>true</enabled></latency>"
                                  "<groups><group name='lan'><item>10.0.0.1</item><item>fe80::1</item></group>"
                                  "<group name='empty'/></groups>"
                                  "<general><cardindex>Wired Connection</cardindex><rateindex>3</rateindex>"
                                  "<direction>1</direction><rates>"
                                  "<item><rate>1000000000</rate><name>unlimited</name></item>"
                                  "<item><rate>56000</rate><name>Modem</name></item>"
                                  "<item>\n  <rate> 30000 : 60000 </rate><name>Dual \"up\" &lt;down></name></item>"
                                  "<item><rate>unlimited:64000</rate><name><![CDATA[Half & half]]></name></item>"
                                  "</rates></general>"
                                  "<general><direction>0</direction></general>"  // only the first counts
                                  "</simulator-profile>";
    TProfile p;
    TProfileSections present;
    ReadProfile(reordered, p, ThreeAdapters, present);
    // The whole profile is compared, so any value that is lost or read twice fails here.
    EXPECT_EQ(p, expected);
}

TEST(ProfileTest, AFailureInsideTheRateListKeepsThePreviousTable)
{
    TProfile p;
    LoadDefaultRates(p.Rates);
    p.Controls.cmbRates = FillRatesCombo(p.Rates);
    const TShapingRateTable before = p.Rates;
    const int selected = p.Controls.cmbRates;
    TProfileSections present;
    // The first item is valid and the second is not. Reading throws EShapingRateFormat and must
    // leave the table and its selection as they were.
    EXPECT_THROW(ReadProfile(Wrap("<general><rates><item><name>a</name><rate>9600</rate></item>"
                                  "<item><name>b</name><rate>fast</rate></item></rates></general>"),
                             p, ThreeAdapters, present),
                 EShapingRateFormat);
    EXPECT_EQ(p.Rates, before);
    EXPECT_EQ(p.Controls.cmbRates, selected);
}

// --- the profile actions on a session ---

class ProfileSessionTest : public EngineFixture {
protected:
    // Loads into the session with the fixture's two adapters and the settings file under the
    // temporary folder. An empty file name loads the stored configuration.
    TProfileLoadResult Load(const std::string& fileName) { return LoadProfile(Session, fileName, Adapters, Settings); }

    // Changes every value the reference profile holds.
    void FillSession()
    {
        TProfile reference;
        FillReference(reference);
        Session.Controls = reference.Controls;
        Session.Rates = reference.Rates;
        Session.AdapterIndex = reference.AdapterIndex;
        // The filter and groups live in the engine and are shared with it, so they are replaced
        // under its settings lock.
        std::lock_guard lock(Engine.SettingsLock);
        Engine.Filter = reference.Filter;
        Engine.Groups.Assign(reference.Groups);
    }

    TTempFolder Folder;
    const std::filesystem::path Settings = Folder / "config/settings.xml";
    // Two adapters with default index 0. The reference's adapter index 1 therefore selects "simB".
    TAdapterChoices Adapters{{"simA", "simB"}, 0};
};

TEST_F(ProfileSessionTest, SaveAndLoadReproduceTheSessionInAFileAndInTheStoredConfiguration)
{
    FillSession();
    const TEffectControls controls = Session.Controls;
    const TShapingRateTable rates = Session.Rates;
    const TTrafficFilter filter = Engine.Filter;
    TGroupList groups;
    groups.Assign(Engine.Groups);

    const std::string file = (Folder / "profile.xml").string();
    SaveProfile(Session, file, Settings);
    // An empty file name saves into the stored configuration instead of a file.
    SaveProfile(Session, "", Settings);
    EXPECT_THAT(Messages.Errors(), ElementsAre());
    EXPECT_EQ(ReadFileBytes(file), DataFile("profile-reference.xml"));
    TSettingsStore store(Settings);
    store.Load();
    // The profile is kept as a binary value named "Configuration" at the root of the settings
    // store.
    const auto stored = store.Root().ReadBinary("", "Configuration");
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), ReadFileBytes(file)) << "the same bytes as a file";

    // Loads once from the file and once from the stored configuration, each time after resetting
    // every value, so each load must restore all of it.
    for (const std::string& name : {file, std::string()}) {
        Session.Controls = TEffectControls{};
        LoadDefaultRates(Session.Rates);
        // Set to -1 so that the assertion below shows the load restored index 1.
        Session.AdapterIndex = -1;
        {
            std::lock_guard lock(Engine.SettingsLock);
            Engine.Filter = {};
            Engine.Groups.Clear();
        }
        const TProfileLoadResult r = Load(name);
        EXPECT_TRUE(r.Loaded) << name;
        EXPECT_TRUE(r.RefreshTabs);
        EXPECT_EQ(Session.Controls, controls);
        EXPECT_EQ(Session.Rates, rates);
        EXPECT_EQ(Session.AdapterIndex, 1);
        EXPECT_EQ(Engine.Filter, filter);
        EXPECT_EQ(Engine.Groups, groups);
    }
    EXPECT_THAT(Messages.Errors(), ElementsAre());
}

TEST_F(ProfileSessionTest, TheFirstStartWithoutAStoredConfigurationKeepsTheDesignValues)
{
    const TEffectControls controls = Session.Controls;
    const TShapingRateTable rates = Session.Rates;
    // There is no stored configuration yet, so nothing loads, no error is shown, and the tabs are
    // still refreshed.
    TProfileLoadResult r = Load("");
    EXPECT_FALSE(r.Loaded);
    EXPECT_TRUE(r.RefreshTabs);
    EXPECT_EQ(Session.Controls, controls);
    EXPECT_EQ(Session.Rates, rates);

    // An empty file is no error either.
    const std::string empty = (Folder / "empty.xml").string();
    // A file of zero bytes is treated like a missing stored configuration: not loaded, no error.
    WriteFileBytes(empty, "");
    r = Load(empty);
    EXPECT_FALSE(r.Loaded);
    EXPECT_TRUE(r.RefreshTabs);
    EXPECT_THAT(Messages.Errors(), ElementsAre());
}

TEST_F(ProfileSessionTest, AProfileWithOnlyBlockingChangesOnlyThePortsAndTheGroups)
{
    FillSession();
    const TEffectControls before = Session.Controls;
    const TTrafficFilter filter = Engine.Filter;
    const std::string file = (Folder / "blocking.xml").string();
    WriteFileBytes(file, Wrap("<blocking><enabled>false</enabled></blocking>"));

    const TProfileLoadResult r = Load(file);
    EXPECT_TRUE(r.Loaded);
    // Only the last two section flags are set for a profile that holds just a blocking section.
    EXPECT_EQ(r.Sections, (TProfileSections{false, false, false, false, false, false, false, true, true}));
    TEffectControls expected = before;
    expected.cbBlocking = false;
    expected.leBlocking = "";  // no "portlist": the list is emptied
    EXPECT_EQ(Session.Controls, expected);
    EXPECT_EQ(Session.AdapterIndex, 1);
    EXPECT_EQ(Engine.Groups.Count(), 0) << "no \"groups\": the groups are emptied";
    EXPECT_EQ(Engine.Filter, filter) << "no \"filter\": the filter stays";
}

// A profile that fails anywhere applies nothing: neither the controls before
// the failing value, nor the rate table, the adapter, the filter or the groups.
TEST_F(ProfileSessionTest, AFailedLoadChangesNothingAndSaysWhy)
{
    FillSession();
    const TEffectControls controls = Session.Controls;
    const TShapingRateTable rates = Session.Rates;
    const TTrafficFilter filter = Engine.Filter;
    TGroupList groups;
    groups.Assign(Engine.Groups);
    struct {
        std::string Name;
        std::string Inner;
        std::string Message;
    } cases[] = {
        {"latency", "<latency><enabled>true</enabled><delayfrom>100</delayfrom></latency>"
                    "<corruption><type>7</type></corruption>",
         "Invalid corruption type: 7"},
        {"direction", "<general><direction>0</direction><cardindex>simA</cardindex></general>"
                      "<latency><enabled>false</enabled><type>0</type><delayfrom>x</delayfrom></latency>",
         "'x' is not a valid integer value"},
        {"rates", "<general><rates><item><name>a</name><rate>9600</rate></item></rates></general>"
                  "<loss><enabled>maybe</enabled></loss>",
         "'maybe' is not a valid boolean value"},
        {"filter", "<blocking><enabled>false</enabled></blocking><groups/><filter><protocol>x</protocol></filter>",
         "'x' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        const std::string file = (Folder / (c.Name + ".xml")).string();
        WriteFileBytes(file, Wrap(c.Inner));
        // Counted before loading, so exactly one new error is expected per case.
        const std::size_t shown = Messages.Errors().size();
        const TProfileLoadResult r = Load(file);
        EXPECT_FALSE(r.Loaded) << c.Name;
        EXPECT_FALSE(r.RefreshTabs) << c.Name;
        EXPECT_EQ(Session.Controls, controls) << c.Name;
        EXPECT_EQ(Session.Rates, rates) << c.Name;
        EXPECT_EQ(Session.AdapterIndex, 1) << c.Name;
        EXPECT_EQ(Engine.Filter, filter) << c.Name;
        EXPECT_EQ(Engine.Groups, groups) << c.Name;
        ASSERT_EQ(Messages.Errors().size(), shown + 1) << c.Name;
        // The session adds the "Unable to open the profile: " prefix to the reader's message.
        EXPECT_EQ(Messages.Errors().back(), "Unable to open the profile: " + c.Message);
    }

    // The failed profile's 100 ms never reach a later profile without a
    // latency section.
    Session.Controls.cbEnableLatency = false;
    const std::string good = (Folder / "good.xml").string();
    WriteFileBytes(good, Wrap("<loss><enabled>true</enabled></loss>"));
    // The failed latency profile is loaded again right before the good one, so any value left over
    // from the failed load would show in the checks below.
    ASSERT_FALSE(Load((Folder / "latency.xml").string()).Loaded);
    ASSERT_TRUE(Load(good).Loaded);
    EXPECT_FALSE(Session.Controls.cbEnableLatency);
    EXPECT_EQ(Session.Controls.udDelayFrom, controls.udDelayFrom);
    EXPECT_TRUE(Session.Controls.cbEnableLoss);
}

TEST_F(ProfileSessionTest, FileErrorsAreReportedWithTheirAction)
{
    const auto missing = Folder / "missing.xml";
    EXPECT_FALSE(Load(missing.string()).Loaded);
    SaveProfile(Session, (Folder / "no/such/folder.xml").string(), Settings);
    const std::string incorrect = (Folder / "incorrect.xml").string();
    WriteFileBytes(incorrect, "<SIMULATOR-PROFILE/>");
    EXPECT_FALSE(Load(incorrect).Loaded);
    // /dev/zero never ends, so it is refused for not being a regular file.
    EXPECT_FALSE(Load("/dev/zero").Loaded) << "an endless file is refused, not read";
    // A pipe without a writer would block the open: refused at once.
    const auto fifo = Folder / "fifo.xml";
    // Creates a named pipe with owner read and write permission. ASSERT stops the test if the pipe
    // cannot be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Load(fifo.string()).Loaded);
    const std::string big = (Folder / "big.xml").string();
    WriteFileBytes(big, "");
    // One byte over MaxFileBytes is enough to be refused as too large.
    std::filesystem::resize_file(big, MaxFileBytes + 1);
    EXPECT_FALSE(Load(big).Loaded);
    // The errors arrive in call order, each with its action prefix and the file name where there
    // is one.
    EXPECT_THAT(Messages.Errors(),
                ElementsAre("Unable to open the profile: Cannot open file \"" + missing.string() +
                                "\". No such file or directory",
                            "Unable to save the profile: Cannot create file \"" +
                                (Folder / "no/such/folder.xml").string() + "\". No such file or directory",
                            "Unable to open the profile: Incorrect profile supplied",
                            "Unable to open the profile: Cannot open file \"/dev/zero\". Not a regular file",
                            "Unable to open the profile: Cannot open file \"" + fifo.string() +
                                "\". Not a regular file",
                            "Unable to open the profile: Cannot open file \"" + big + "\". File too large"));
}

TEST_F(ProfileSessionTest, LoadedValuesAreHeldWithinTheControlsRanges)
{
    {
        std::lock_guard lock(Engine.SettingsLock);
        // Changed under the settings lock so the load can clamp loss against a resolution of
        // 10000.
        Engine.Settings.LossPercentageResolution = 10000;
    }
    const std::string file = (Folder / "wide.xml").string();
    WriteFileBytes(file, Wrap("<general><direction>7</direction><rateindex>2</rateindex><cardindex>5</cardindex>"
                              "</general><latency><impact>500</impact><delayto>-4</delayto></latency>"
                              "<loss><impact>5000</impact></loss><duplication><impact>5000</impact></duplication>"));
    EXPECT_TRUE(Load(file).Loaded);
    // Direction 7 is out of range and falls back to both directions.
    EXPECT_EQ(Session.Controls.rgDirection, DirectionBoth);
    EXPECT_EQ(Session.Controls.cmbRates, 2);
    EXPECT_EQ(Session.AdapterIndex, -1) << "no sixth adapter";
    // A latency impact of 500 is held at 100, and a delayto of -4 is raised to 0.
    EXPECT_EQ(Session.Controls.tbLatency, 100);
    EXPECT_EQ(Session.Controls.udDelayTo, 0);
    EXPECT_EQ(Session.Controls.tbPacketLoss, 5000) << "within a resolution of 10000";
    // Loss keeps 5000 under the 10000 resolution, while duplication is held at 1000.
    EXPECT_EQ(Session.Controls.tbDuplication, 1000);
}

// An adapter the choices do not hold (the list was full) is asked for by its
// name, and only once the whole profile has loaded: a failed profile must
// not change the adapter list.
TEST_F(ProfileSessionTest, AnAdapterNoLabelMatchesIsAskedForByNameOnceTheProfileLoads)
{
    std::vector<std::string> asked;
    // The callback records each name it is asked for. It adds only "veth40", at index 2, and
    // returns -1 for any other name.
    Adapters.AddByName = [&](const std::string& name) {
        asked.push_back(name);
        return name == "veth40" ? 2 : -1;
    };
    struct {
        const char* Name;
        std::string Inner;
        bool Loaded;
        std::vector<std::string> Asked;
        int Index;
    } cases[] = {
        {"named", "<general><cardindex> veth40 </cardindex></general>", true, {"veth40"}, 2},
        {"unknown", "<general><cardindex>nonesuch</cardindex></general>", true, {"nonesuch"}, -1},
        {"label", "<general><cardindex>simb</cardindex></general>", true, {}, 1},
        {"index", "<general><cardindex>7</cardindex></general>", true, {}, -1},
        {"failed", "<general><cardindex>veth40</cardindex></general><loss><enabled>x</enabled></loss>", false, {}, 0},
    };
    for (const auto& c : cases) {
        asked.clear();
        // Reset each time so that the failed case's unchanged index is visible.
        Session.AdapterIndex = 0;
        const std::string file = (Folder / (std::string(c.Name) + ".xml")).string();
        WriteFileBytes(file, Wrap(c.Inner));
        EXPECT_EQ(Load(file).Loaded, c.Loaded) << c.Name;
        EXPECT_EQ(asked, c.Asked) << c.Name;
        EXPECT_EQ(Session.AdapterIndex, c.Index) << c.Name;
    }
}

// What the headless run does: load, apply everything, start on the adapter
// the profile names.
TEST_F(ProfileSessionTest, ALoadedProfileAppliesAndStartsOnItsAdapter)
{
    const std::string file = (Folder / "run.xml").string();
    // Rate index 1 selects "slow", since the reader adds "Unlimited" and sorts it first. "SIMB"
    // matches the label "simB" regardless of case.
    WriteFileBytes(file, Wrap("<general><rates><item><name>slow</name><rate>9600:19200</rate></item></rates>"
                              "<rateindex>1</rateindex><cardindex>SIMB</cardindex></general>"
                              "<loss><enabled>true</enabled><impact>25</impact></loss>"));
    Session.AdapterIndex = 0;
    ASSERT_TRUE(Load(file).Loaded);
    // Loading only fills the session. The test pushes every setting group to the engine before
    // starting, as a headless run would.
    Session.UpdateSettings(sgAll);
    Session.StartEmulation();
    EXPECT_THAT(Messages.Errors(), ElementsAre());
    EXPECT_TRUE(Session.Running());
    EXPECT_EQ(Session.AdapterIndex, 1);
    // The 9600 and 19200 from the profile appear as 1200 and 2400, one eighth of each, in the
    // engine counters.
    EXPECT_EQ(Engine.Counters.RateIn, 1200);
    EXPECT_EQ(Engine.Counters.RateOut, 2400);
    EXPECT_TRUE(Engine.Settings.LossEnabled);
    EXPECT_EQ(Engine.Settings.LossValue, 25);
}

}  // namespace
}  // namespace lagforge::test
