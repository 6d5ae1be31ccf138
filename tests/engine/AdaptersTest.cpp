/*
 * Tests the adapter helpers: building the labelled adapter list from the driver, finding an
 * adapter by its fixed-size name, collecting IP configuration per adapter, choosing a default
 * adapter, and opening the driver. TSimulatedDriver is passed in each driver role and can be told
 * to fail single calls. TTableConfigSource feeds configuration records in order.
 * ChooseDefaultAdapter matches those records to the driver's list by hardware address and returns
 * a position in that list.
 */
#include "engine/Adapters.h"

#include "platform/sim/SimulatedDriver.h"
#include "tests/support/Recorders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AdaptersTest : public ::testing::Test {
protected:
    TSimulatedDriver Driver;
    TRecordingMessages Messages;
    // Driver is declared first, so it is fully built before this initialiser opens the handle.
    TDriverHandle Handle = Driver.OpenFilterDriver(DriverInstanceName);
    TAdapterList List{};

    // Builds a name in the driver's layout: AdapterNameSize bytes, padded with zeros, with longer
    // text cut to fit.
    static std::vector<std::uint8_t> Name(const std::string& text)
    {
        std::vector<std::uint8_t> name(AdapterNameSize, 0);
        std::memcpy(name.data(), text.data(), std::min(text.size(), AdapterNameSize));
        return name;
    }
};

TEST_F(AdaptersTest, LabelIsTheWanNameElseTheConnectionNameElseTheInternalName)
{
    Driver.AddAdapter({.Name = "eth0", .ConnectionName = "Lab uplink"});
    Driver.AddAdapter({.Name = "eth1"});
    Driver.AddAdapter({.Name = "ppp0", .Wan = true, .WanName = "Dial-up modem"});
    Driver.AddAdapter({.Name = "eth2", .ConnectionName = "Lab uplink"});  // equal labels stay apart by index
    // Labels come in the driver's order. Equal labels are kept, so each label lines up with the
    // List entry at the same index.
    const std::vector<std::string> labels = FillAdapterList(Driver, Handle, Driver, Messages, List);
    EXPECT_THAT(labels, ElementsAre("Lab uplink", "eth1", "Dial-up modem", "Lab uplink"));
    EXPECT_EQ(List.Count, 4u);
    EXPECT_THAT(Messages.Errors(), IsEmpty());

    Driver.FailCall(TSimulatedDriver::TCall::ConvertWindows2000AdapterName);
    // Only the conversion of the internal name is failed here, and AdapterLabel then falls back to
    // that internal name.
    EXPECT_EQ(AdapterLabel(Driver, Driver, "ppp0"), "ppp0") << "a failed conversion keeps the internal name";
}

TEST_F(AdaptersTest, NoAdaptersOrAFailingDriverShowTheErrorAndLeaveTheListEmpty)
{
    const std::string text = "Unable to find any network interfaces";
    // Each failure leaves List empty and shows the same error once, hence the three equal messages
    // checked at the end.
    EXPECT_THAT(FillAdapterList(Driver, Handle, Driver, Messages, List), IsEmpty()) << "no adapters";

    Driver.AddAdapter({.Name = "eth0"});
    Driver.FailCall(TSimulatedDriver::TCall::GetTcpipBoundAdaptersInfo, 1);
    EXPECT_THAT(FillAdapterList(Driver, Handle, Driver, Messages, List), IsEmpty()) << "failing call";

    // A reported count larger than the list can hold is treated as a failure rather than used.
    Driver.SetReportedAdapterCount(33);
    EXPECT_THAT(FillAdapterList(Driver, Handle, Driver, Messages, List), IsEmpty()) << "count beyond 32";
    EXPECT_EQ(List.Count, 0u);

    EXPECT_THAT(Messages.Errors(), ElementsAre(text, text, text));
}

TEST_F(AdaptersTest, FindAdapterByNameComparesWholeNamesCaseSensitively)
{
    const std::string longName(AdapterNameSize - 1, 'x');
    Driver.AddAdapter({.Name = "eth0"});
    Driver.AddAdapter({.Name = "eth1"});
    Driver.AddAdapter({.Name = "eth1"});
    Driver.AddAdapter({.Name = longName});
    // List is filled straight from the driver, without labels or messages. The positions expected
    // below count from 1, and -1 means not found.
    Driver.GetTcpipBoundAdaptersInfo(Handle, &List);
    struct {
        std::string Wanted;
        int Position;
    } cases[] = {
        {"eth0", 1}, {"eth1", 2}, {longName, 4}, {"ETH0", -1}, {"eth", -1}, {"eth00", -1}, {"", -1},
    };
    for (const auto& c : cases) {
        // Both overloads, the raw fixed-size name and the string view, must agree. The duplicate
        // eth1 resolves to its first position, while a different case, a prefix or a longer name
        // does not match.
        EXPECT_EQ(FindAdapterByName(List, Name(c.Wanted).data()), c.Position) << c.Wanted;
        EXPECT_EQ(FindAdapterByName(List, std::string_view(c.Wanted)), c.Position) << "as text: " << c.Wanted;
    }

    // A stored name filling all 256 bytes (no terminator) is compared over
    // those 256 bytes only.
    std::vector<std::uint8_t> full(AdapterNameSize, 'x');
    // 255 x bytes followed by a zero match the long adapter name, but the same run filling the
    // 256th byte does not.
    EXPECT_EQ(FindAdapterByName(List, full.data()), -1);
    EXPECT_EQ(FindAdapterByName(TAdapterList{}, Name("eth0").data()), -1);
}

// The IP configuration as a table: each record as the platform would report
// it, in order; a record with an index seen before adds to that item.
class TTableConfigSource final : public IAdapterConfigSource {
public:
    struct TRecord {
        std::uint32_t Index;
        std::string Mac;  // text, "" for none
        std::vector<std::string> Gateways;
    };

    // Each record either starts an item for a new index or adds to the item FindOrAppend finds for
    // it. When FailAfter is reached, the read stops and returns false, and the records read before
    // it stay in the list.
    bool ReadAdapterConfigs(TAdapterConfigList& list) override
    {
        for (std::size_t i = 0; i < Records.size(); ++i) {
            if (i == FailAfter)
                return false;
            const TRecord& record = Records[i];
            TAdapterConfigItem& item = list.FindOrAppend(record.Index);
            item.SetName("adapter " + std::to_string(record.Index));
            const THWAddr mac = THWAddr::Create(record.Mac);
            // An empty text passes a length of 0, so the item gets no hardware address.
            item.SetHWAddr(mac.Value().data(), record.Mac.empty() ? 0 : mac.Value().size());
            for (const std::string& gateway : record.Gateways) {
                TIPAddr address;
                TIn6_addr v6;
                std::uint32_t v4;
                // A gateway is tried as IPv4 text first, then as IPv6 text.
                if (StrToIPv4(gateway, v4))
                    address = TIPAddr::Create(v4);
                else if (StrToIn6Addr(gateway, v6))
                    address = TIPAddr::Create(v6);
                item.AddGateway(address);
            }
        }
        return true;
    }

    std::vector<TRecord> Records;
    std::size_t FailAfter = SIZE_MAX;  // records read before the system fails
};

TEST_F(AdaptersTest, ConfigListKeepsTheOrderOfFirstAppearanceAndPairsAddressesWithTheirMasksAndZones)
{
    TTableConfigSource source;
    source.Records = {{7, "02:00:00:00:00:07", {"192.0.2.1"}},
                      {3, "02:00:00:00:00:03", {}},
                      {7, "02:00:00:00:00:07", {"2001:db8::1"}}};
    // Building the list reads the source. Index 7 appears in two records but gives one item, kept
    // in its first position.
    TAdapterConfigList list(source);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list[0].Index(), 7u) << "the record seen again adds to its item";
    EXPECT_EQ(list[1].Index(), 3u);
    EXPECT_EQ(list[0].GatewayList().Count(), 2u);
    EXPECT_EQ(IPAddrToStr(list[0].GatewayList()[1]), "2001:db8::1");

    TAdapterConfigItem item(9);
    const std::uint8_t longAddress[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    item.SetHWAddr(longAddress, sizeof longAddress);
    EXPECT_EQ(item.HWAddr(), THWAddr::Create("010203040506")) << "the first six bytes";
    item.SetHWAddr(longAddress, 2);
    EXPECT_EQ(item.HWAddr(), THWAddr::Create("010200000000")) << "a short address, the rest zero";
    // Each address is added together with its mask or zone, so the paired lists always grow by one
    // entry together.
    item.AddIPv4(0x0100000A, 0x00FFFFFF);
    item.AddIPv4(0x0200A8C0, 0x0000FFFF);
    item.AddIPv6(TIn6_addr{{0xfe, 0x80}}, 9);
    item.AddIPv6(TIn6_addr{{0x20, 0x01, 0x0d, 0xb8}}, 0);
    EXPECT_EQ(item.IPv4AddrList().size(), item.IPv4MaskList().size());
    EXPECT_EQ(item.IPv6AddrList().size(), item.IPv6ZoneList().size());
    EXPECT_THAT(item.IPv4AddrList(), ElementsAre(0x0100000Au, 0x0200A8C0u));
    EXPECT_THAT(item.IPv4MaskList(), ElementsAre(0x00FFFFFFu, 0x0000FFFFu)) << "each mask with its address";
    ASSERT_EQ(item.IPv6AddrList().size(), 2u);
    EXPECT_EQ(In6AddrToStr(item.IPv6AddrList()[0]), "fe80::");
    EXPECT_EQ(In6AddrToStr(item.IPv6AddrList()[1]), "2001:db8::");
    EXPECT_THAT(item.IPv6ZoneList(), ElementsAre(9u, 0u)) << "each zone with its address";

    source.Records = {{1, "02:00:00:00:00:01", {}}};
    list.Refresh(source);
    EXPECT_EQ(list.Count(), 1u) << "Refresh starts from an empty list";
}

TEST_F(AdaptersTest, DefaultAdapterIsTheFirstWithAHardwareAddressAndAGatewayFoundInTheDriversListByMac)
{
    Driver.AddAdapter({.Name = "eth0", .Mac = {2, 0, 0, 0, 0, 1}});
    Driver.AddAdapter({.Name = "eth1", .Mac = {2, 0, 0, 0, 0, 2}});
    Driver.AddAdapter({.Name = "eth1.7", .Mac = {2, 0, 0, 0, 0, 2}});  // shares its parent's address
    Driver.AddAdapter({.Name = "eth2", .Mac = {2, 0, 0, 0, 0, 3}});
    Driver.GetTcpipBoundAdaptersInfo(Handle, &List);
    using TRecords = std::vector<TTableConfigSource::TRecord>;
    struct {
        const char* What;
        TRecords Records;
        std::size_t FailAfter;
        int Expected;
    } cases[] = {
        {"no adapters at all", {}, SIZE_MAX, 0},
        {"no gateway anywhere", {{1, "020000000001", {}}, {2, "020000000003", {}}}, SIZE_MAX, 0},
        {"the gateway adapter", {{1, "020000000001", {}}, {2, "020000000003", {"192.0.2.1"}}}, SIZE_MAX, 3},
        {"an IPv6 gateway counts", {{1, "020000000001", {}}, {2, "020000000003", {"fe80::1"}}}, SIZE_MAX, 3},
        {"first equal address in the driver's order", {{5, "020000000002", {"192.0.2.1"}}}, SIZE_MAX, 1},
        {"a gateway without a hardware address is passed over",
         {{1, "", {"192.0.2.1"}}, {2, "020000000003", {"192.0.2.9"}}},
         SIZE_MAX,
         3},
        {"the gateway adapter is not in the driver's list",
         {{1, "02000000AAAA", {"192.0.2.1"}}, {2, "020000000003", {"192.0.2.9"}}},
         SIZE_MAX,
         0},
        {"a failing system call keeps what was read before",
         {{2, "020000000003", {"192.0.2.1"}}, {1, "020000000002", {"192.0.2.9"}}},
         1,
         3},
        {"a failing system call before the gateway adapter",
         {{1, "020000000001", {}}, {2, "020000000003", {"192.0.2.1"}}},
         1,
         0},
    };
    // The expected values are 0-based positions in the driver's list, and 0 is also the result
    // when nothing matches. eth2, the only adapter whose address ends in 03, is at 3. The address
    // ending in 02 picks eth1 at 1, ahead of eth1.7 at 2. With FailAfter 1, only the first record
    // counts.
    for (const auto& c : cases) {
        TTableConfigSource source;
        source.Records = c.Records;
        source.FailAfter = c.FailAfter;
        EXPECT_EQ(ChooseDefaultAdapter(source, List), c.Expected) << c.What;
    }

    TTableConfigSource source;
    source.Records = {{1, "020000000003", {"192.0.2.1"}}};
    EXPECT_EQ(ChooseDefaultAdapter(source, TAdapterList{}), 0) << "an empty driver list";
    TAdapterList untrusted = List;
    untrusted.Count = MaxAdapters + 1;
    // A count above MaxAdapters gives the same result as an empty list, 0.
    EXPECT_EQ(ChooseDefaultAdapter(source, untrusted), 0) << "a driver list that cannot be trusted";
}

TEST_F(AdaptersTest, OpenDriverShowsTheStartUpErrorWhenTheDriverIsNotUsable)
{
    const std::string text =
        "Unable to initialise the network driver. Please reboot the system or reinstall this application.";
    TSimulatedDriver failing;
    failing.FailCall(TSimulatedDriver::TCall::OpenFilterDriver, 1);
    // A failed open and a failed loaded check each return handle 0 and show the same start-up
    // message.
    EXPECT_EQ(OpenDriver(failing, Messages), 0u);
    failing.FailCall(TSimulatedDriver::TCall::IsDriverLoaded, 1);
    EXPECT_EQ(OpenDriver(failing, Messages), 0u);
    EXPECT_THAT(Messages.Errors(), ElementsAre(text, text));

    // With both set failures used, the open succeeds, returns the simulated handle and adds no
    // message.
    EXPECT_EQ(OpenDriver(failing, Messages), TSimulatedDriver::Handle);
    EXPECT_EQ(Messages.Errors().size(), 2u);
}

}  // namespace
}  // namespace lagforge::test
