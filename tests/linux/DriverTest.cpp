// The Linux backend's own contract: the adapter list, labels, the packet
// event and directions, the hardware filter, and refusing to start where
// the process may not take adapters over.

#include "tests/linux/LinuxFixture.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>

namespace lagforge::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using DriverTest = LinuxFixture;

std::vector<std::uint8_t> MacBytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    // Reads one byte per three characters: two hex digits, then a separator that the step of 3
    // skips. For a 17-character MAC, i takes 0, 3, … 15 and yields six bytes; stoi throws on a
    // group that is not hex.
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST_F(DriverTest, AdapterListHoldsTheInterfacesButNeitherLoopbackNorCaptureDevices)
{
    const std::string tun = UniqueName("t");
    Emu->MustExec("ip tuntap add dev " + tun + " mode tun");
    TEvent event;
    // The kernel's interface index serves as the adapter handle, which is why handles[0] is later
    // expected to equal it.
    const auto index = static_cast<TAdapterHandle>(LinkIndex(*Emu, Link.First.Name));
    ASSERT_TRUE(Driver->SetPacketEvent(Handle, index, &event));
    const TAdapterModeRequest tunnel{index, MSTCP_FLAG_TUNNEL};
    ASSERT_TRUE(Driver->SetAdapterMode(Handle, &tunnel));
    // Taking the veth end over in tunnel mode brings capture devices into being (two are counted
    // here); the list read below must leave them out, as well as loopback.
    ASSERT_EQ(CaptureDeviceCount(), 2);

    TAdapterList list{};
    ASSERT_TRUE(Driver->GetTcpipBoundAdaptersInfo(Handle, &list));
    // Copies: the packed record's fields are not aligned for references.
    const std::uint32_t count = list.Count;
    const TAdapterHandle handles[2] = {list.Handles[0], list.Handles[1]};
    const std::uint32_t media[2] = {list.Media[0], list.Media[1]};
    const std::uint16_t mtu = list.Mtus[0];
    ASSERT_EQ(count, 2u) << "the veth end and the tun device";
    EXPECT_EQ(AdapterName(list, 0), Link.First.Name);
    EXPECT_EQ(handles[0], index);
    EXPECT_EQ(media[0], NdisMedium802_3);
    // Both sides are byte vectors, so the list's six raw MAC bytes are compared with the fixture's
    // textual MAC parsed by MacBytes.
    EXPECT_EQ(std::vector<std::uint8_t>(list.MacAddresses[0], list.MacAddresses[0] + 6), MacBytes(Link.First.Mac));
    EXPECT_EQ(mtu, 1500);
    EXPECT_EQ(AdapterName(list, 1), tun);
    EXPECT_NE(media[1], NdisMedium802_3) << "a layer-3 tun device is no Ethernet adapter";

    // The tun device is in the list but cannot be taken over; the refusal leaves a reason that
    // GetAdapterError copies into the caller's buffer, bounded by its size.
    const TAdapterModeRequest tunnelTun{handles[1], MSTCP_FLAG_TUNNEL};
    EXPECT_FALSE(Driver->SetAdapterMode(Handle, &tunnelTun));
    char reason[256] = {};
    EXPECT_TRUE(Driver->GetAdapterError(Handle, handles[1], reason, sizeof reason));
    EXPECT_EQ(std::string(reason), "The network adapter \"" + tun + "\" is not an Ethernet adapter");

    // Pass-through releases the adapter, which removes every capture device; the event is detached
    // with nullptr afterwards.
    const TAdapterModeRequest passThrough{index, MSTCP_FLAG_PASS_THROUGH};
    EXPECT_TRUE(Driver->SetAdapterMode(Handle, &passThrough));
    EXPECT_EQ(CaptureDeviceCount(), 0);
    EXPECT_TRUE(Driver->SetPacketEvent(Handle, index, nullptr));
}

// 40 idle interfaces (down, without addresses) come before one in use: the
// list stops at 32, and the one in use is among them.
TEST_F(DriverTest, AdapterListStopsAt32AndHoldsTheInterfacesInUse)
{
    std::string batch;
    // Twenty veth pairs make 40 interfaces; each UniqueName call is distinct, so both ends get
    // fresh names.
    for (int i = 0; i < 20; ++i)
        batch += "link add " + UniqueName("x") + " type veth peer " + UniqueName("y") + "\n";
    const std::string file = "/tmp/" + UniqueName("batch");
    std::ofstream(file) << batch;
    // One ip -b run creates them all from a temporary file, which is removed straight after.
    Emu->MustExec("ip -b " + file);
    std::remove(file.c_str());
    // Created last, so in the kernel's order it follows the 40 idle ones; it still ends up at slot
    // MaxAdapters - 1 because it is in use.
    const TVethPair late = MakeVethPair(*Emu, *Peer, 2);

    TAdapterList list{};
    ASSERT_TRUE(Driver->GetTcpipBoundAdaptersInfo(Handle, &list));
    const std::uint32_t count = list.Count;
    ASSERT_EQ(count, MaxAdapters);
    EXPECT_EQ(AdapterName(list, 0), Link.First.Name) << "the kernel's order";
    EXPECT_EQ(AdapterName(list, MaxAdapters - 1), late.First.Name) << "the kernel's order";
}

TEST_F(DriverTest, LabelIsTheInterfaceAliasElseItsName)
{
    const TVethPair second = MakeVethPair(*Emu, *Peer, -1);
    Emu->MustExec("ip link set " + Link.First.Name + " alias 'Lab uplink'");
    // The second pair's end has no alias, so its label falls back to its interface name.
    Labels = FillAdapterList(*Driver, Handle, *Driver, Messages, Session->Adapters);
    EXPECT_THAT(Labels, ::testing::ElementsAre("Lab uplink", second.First.Name));
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// The kernel itself sets the packet event while frames wait; each frame
// comes with the way it was travelling.
TEST_F(DriverTest, PacketEventIsSetWhileFramesWaitAndFramesCarryTheirDirection)
{
    TEvent event;
    const auto index = static_cast<TAdapterHandle>(LinkIndex(*Emu, Link.First.Name));
    ASSERT_TRUE(Driver->SetPacketEvent(Handle, index, &event));
    const TAdapterModeRequest tunnel{index, MSTCP_FLAG_TUNNEL};
    ASSERT_TRUE(Driver->SetAdapterMode(Handle, &tunnel));

    // Each batch slot points at its own buffer; ReadPackets fills at most PacketsRequested of them
    // and reports how many in PacketsDone.
    TPacketBuffer buffers[PacketsPerBatch];
    TPacketBatch batch{};
    batch.Adapter = index;
    batch.PacketsRequested = PacketsPerBatch;
    for (std::uint32_t i = 0; i < PacketsPerBatch; ++i)
        batch.Packets[i] = &buffers[i];
    // A datagram from each side needs an ARP request first, which the
    // driver holds: one arrives from the wire, one leaves from the stack.
    SendUdp(*Peer, Link.Second.Ipv4, Link.First.Ipv4, 9, "x");
    SendUdp(*Emu, Link.First.Ipv4, Link.Second.Ipv4, 9, "y");
    std::vector<std::uint32_t> flags;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Waits up to 50 ms for the event, then drains until ReadPackets returns false. Bytes
            // 12 and 13 hold the EtherType, and 0x0806 marks ARP.
            if (WaitForOne(event, 50))
                while (Driver->ReadPackets(Handle, &batch))
                    for (std::uint32_t i = 0; i < batch.PacketsDone; ++i)
                        if (buffers[i].Frame[12] == 0x08 && buffers[i].Frame[13] == 0x06)  // ARP
                            flags.push_back(std::uint32_t{buffers[i].DeviceFlags});
            // The loop ends once one held ARP frame has been seen in each direction, or fails
            // after 5 seconds.
            return std::count(flags.begin(), flags.end(), PACKET_FLAG_ON_RECEIVE) > 0 &&
                   std::count(flags.begin(), flags.end(), PACKET_FLAG_ON_SEND) > 0;
        },
        std::chrono::seconds(5)));
    // No lladdr entry means the neighbour was never resolved: the held ARP frames did not reach
    // the stack.
    EXPECT_THAT(Emu->MustExec("ip neigh show dev " + Link.First.Name), Not(HasSubstr("lladdr")))
        << "frames held by the driver do not reach the stack";

    const TAdapterModeRequest passThrough{index, MSTCP_FLAG_PASS_THROUGH};
    EXPECT_TRUE(Driver->SetAdapterMode(Handle, &passThrough));
    EXPECT_TRUE(Driver->SetPacketEvent(Handle, index, nullptr));
    // With the adapter released and the event detached, there is nothing left to read.
    EXPECT_EQ(Driver->ReadPackets(Handle, &batch), 0);
}

TEST_F(DriverTest, PromiscuousBitOfTheHardwareFilterMakesTheAdapterPromiscuous)
{
    const auto index = static_cast<TAdapterHandle>(LinkIndex(*Emu, Link.First.Name));
    const auto promiscuous = [&] { return Promiscuous(Link.First.Name); };
    std::uint32_t filter = 0;
    ASSERT_TRUE(Driver->GetHwPacketFilter(Handle, index, &filter));
    // The promiscuous bit starts clear, so setting it and then restoring the original filter
    // exercises both transitions.
    EXPECT_EQ(filter & NDIS_PACKET_TYPE_PROMISCUOUS, 0u);
    EXPECT_FALSE(promiscuous());

    ASSERT_TRUE(Driver->SetHwPacketFilter(Handle, index, filter | NDIS_PACKET_TYPE_PROMISCUOUS));
    EXPECT_TRUE(promiscuous());
    std::uint32_t now = 0;
    ASSERT_TRUE(Driver->GetHwPacketFilter(Handle, index, &now));
    // The filter read back must equal exactly what was set, with no other bits added or dropped.
    EXPECT_EQ(now, filter | NDIS_PACKET_TYPE_PROMISCUOUS);

    ASSERT_TRUE(Driver->SetHwPacketFilter(Handle, index, filter));
    EXPECT_FALSE(promiscuous());
}

TEST_F(DriverTest, OpenFailsWithoutPrivilegesAndTellsWhyOnStandardError)
{
    // Runs in a separate helper process that lacks the required capabilities; it must exit with
    // status 1 and name the missing capabilities before showing the error box text.
    const TCommandResult result = RunCommand(std::string(LAGFORGE_SESSION_HELPER) + " open-unprivileged");
    EXPECT_EQ(result.Status, 1);
    EXPECT_THAT(result.Output,
                AllOf(HasSubstr("not loaded"), HasSubstr("lacks CAP_NET_ADMIN, CAP_NET_RAW, CAP_BPF"),
                      HasSubstr("error box: Unable to initialise the network driver. Please reboot the system or "
                                "reinstall this application.")));
}

}  // namespace
}  // namespace lagforge::test
