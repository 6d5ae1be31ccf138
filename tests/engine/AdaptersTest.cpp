#include "engine/Adapters.h"

#include "platform/sim/SimulatedDriver.h"
#include "tests/support/Recorders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AdaptersTest : public ::testing::Test {
protected:
    TSimulatedDriver Driver;
    TRecordingMessages Messages;
    TDriverHandle Handle = Driver.OpenFilterDriver(DriverInstanceName);
    TAdapterList List{};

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
    const std::vector<std::string> labels = FillAdapterList(Driver, Handle, Driver, Messages, List);
    EXPECT_THAT(labels, ElementsAre("Lab uplink", "eth1", "Dial-up modem", "Lab uplink"));
    EXPECT_EQ(List.Count, 4u);
    EXPECT_THAT(Messages.Errors(), IsEmpty());

    Driver.FailCall(TSimulatedDriver::TCall::ConvertWindows2000AdapterName);
    EXPECT_EQ(AdapterLabel(Driver, Driver, "ppp0"), "ppp0") << "a failed conversion keeps the internal name";
}

TEST_F(AdaptersTest, NoAdaptersOrAFailingDriverShowTheErrorAndLeaveTheListEmpty)
{
    const std::string text = "Unable to find any network interfaces";
    EXPECT_THAT(FillAdapterList(Driver, Handle, Driver, Messages, List), IsEmpty()) << "no adapters";

    Driver.AddAdapter({.Name = "eth0"});
    Driver.FailCall(TSimulatedDriver::TCall::GetTcpipBoundAdaptersInfo, 1);
    EXPECT_THAT(FillAdapterList(Driver, Handle, Driver, Messages, List), IsEmpty()) << "failing call";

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
    Driver.GetTcpipBoundAdaptersInfo(Handle, &List);
    struct {
        std::string Wanted;
        int Position;
    } cases[] = {
        {"eth0", 1}, {"eth1", 2}, {longName, 4}, {"ETH0", -1}, {"eth", -1}, {"eth00", -1}, {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindAdapterByName(List, Name(c.Wanted).data()), c.Position) << c.Wanted;

    // A stored name filling all 256 bytes (no terminator) is compared over
    // those 256 bytes only.
    std::vector<std::uint8_t> full(AdapterNameSize, 'x');
    EXPECT_EQ(FindAdapterByName(List, full.data()), -1);
    EXPECT_EQ(FindAdapterByName(TAdapterList{}, Name("eth0").data()), -1);
}

TEST_F(AdaptersTest, OpenDriverShowsTheStartUpErrorWhenTheDriverIsNotUsable)
{
    const std::string text =
        "Unable to initialise the network driver. Please reboot the system or reinstall this application.";
    TSimulatedDriver failing;
    failing.FailCall(TSimulatedDriver::TCall::OpenFilterDriver, 1);
    EXPECT_EQ(OpenDriver(failing, Messages), 0u);
    failing.FailCall(TSimulatedDriver::TCall::IsDriverLoaded, 1);
    EXPECT_EQ(OpenDriver(failing, Messages), 0u);
    EXPECT_THAT(Messages.Errors(), ElementsAre(text, text));

    EXPECT_EQ(OpenDriver(failing, Messages), TSimulatedDriver::Handle);
    EXPECT_EQ(Messages.Errors().size(), 2u);
}

}  // namespace
}  // namespace lagforge::test
