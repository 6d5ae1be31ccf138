// Bridge mode end to end: two namespaces joined through the emulator's two
// adapters, with the emulation applied by the direction a frame crosses the
// selected adapter.

#include "tests/linux/LinuxFixture.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

namespace lagforge::test {
namespace {

using ::testing::IsEmpty;

// hostA (namespace A) -- A | emulator | B -- hostB (namespace B), one subnet.
class BridgeModeTest : public LinuxFixture {
protected:
    void MakeNetwork() override
    {
        HostsA = std::make_unique<TNamespace>("ha");
        HostsB = std::make_unique<TNamespace>("hb");
        SideA = MakeVethPair(*Emu, *HostsA, -1);
        SideB = MakeVethPair(*Emu, *HostsB, -1);
        HostA = AddressEnd(*HostsA, SideA.Second.Name, 1, 1);
        HostB = AddressEnd(*HostsB, SideB.Second.Name, 1, 2);
    }

    void TearDown() override
    {
        LinuxFixture::TearDown();
        HostsA.reset();
        HostsB.reset();
    }

    void Bridge(const std::string& a, const std::string& b)
    {
        Session->BridgeSettings.Enabled = true;
        Session->BridgeSettings.Set(a, b);
    }

    void StartBridge(const std::string& selected)
    {
        Bridge(SideA.First.Name, SideB.First.Name);
        ASSERT_TRUE(Select(selected));
        Session->StartEmulation();
        ASSERT_TRUE(Session->Running()) << JoinedErrors();
        ASSERT_TRUE(WaitUntil([&] { return TakenOver(SideA.First.Name) && TakenOver(SideB.First.Name); },
                              std::chrono::seconds(5)))
            << JoinedErrors();
    }

    // Whether a datagram to port 5000 gets from one host to the other.
    bool Crosses(bool fromA)
    {
        const TEnd& from = fromA ? HostA : HostB;
        const TEnd& to = fromA ? HostB : HostA;
        const int receiver = BindUdp(*to.Ns, to.Ipv4, 5000);
        bool arrived = false;
        for (int attempt = 0; attempt < 3 && !arrived; ++attempt) {
            SendUdp(*from.Ns, from.Ipv4, to.Ipv4, 5000, "hello");
            arrived = ReceiveUdp(receiver, 500) == "hello";
        }
        ::close(receiver);
        return arrived;
    }

    // Milliseconds a datagram takes from one host to the other, the median
    // of three (the hosts' namespaces share the machine's clock); negative
    // when one does not arrive.
    double OneWayMs(bool fromA)
    {
        const TEnd& from = fromA ? HostA : HostB;
        const TEnd& to = fromA ? HostB : HostA;
        const int receiver = BindUdp(*to.Ns, to.Ipv4, 5001);
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            const auto sent = std::chrono::steady_clock::now();
            SendUdp(*from.Ns, from.Ipv4, to.Ipv4, 5001, "timed");
            if (ReceiveUdp(receiver, 2000) != "timed")
                break;
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        }
        ::close(receiver);
        if (times.size() < 3)
            return -1;
        std::sort(times.begin(), times.end());
        return times[1];
    }

    std::unique_ptr<TNamespace> HostsA;
    std::unique_ptr<TNamespace> HostsB;
    TVethPair SideA;
    TVethPair SideB;
    TEnd HostA;
    TEnd HostB;
};

TEST_F(BridgeModeTest, HostsOnBothSidesTalkThroughTheBridge)
{
    StartBridge(SideA.First.Name);
    EXPECT_GT(PingAverageMs(*HostsA, HostB.Ipv4, 3), 0);
    EXPECT_GT(PingAverageMs(*HostsB, HostA.Ipv6, 3), 0);
    {
        TNamespaceEntry inHostA(*HostsA);
        constexpr std::uint64_t Bytes = 4 << 20;
        EXPECT_EQ(TransferTcp(*HostsB, HostB.Ipv4, 5001, Bytes), Bytes);
    }
    const TCounterSnapshot counters = Engine->Snapshot();
    EXPECT_GE(counters.SentPacketsIn, 6u);
    EXPECT_GE(counters.SentPacketsOut, 6u);
    for (const std::string& name : {SideA.First.Name, SideB.First.Name})
        EXPECT_TRUE(Promiscuous(name)) << name;

    Session->StopEmulation();
    for (const std::string& name : {SideA.First.Name, SideB.First.Name})
        EXPECT_FALSE(Promiscuous(name)) << name;
    EXPECT_EQ(CaptureDeviceCount(), 0);
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// Only incoming traffic is emulated and UDP port 5000 is blocked: a frame is
// blocked only where it arrives on the selected adapter.
TEST_F(BridgeModeTest, EmulationFollowsTheDirectionAFrameCrossesTheSelectedAdapter)
{
    Session->Controls.rgDirection = DirectionIncoming;
    Session->Controls.cbBlocking = true;
    Session->Controls.leBlocking = "u5000";

    StartBridge(SideA.First.Name);
    EXPECT_FALSE(Crosses(true)) << "arrives on A, the selected adapter: incoming, blocked";
    EXPECT_TRUE(Crosses(false)) << "leaves through A: outgoing, not emulated";
    Session->StopEmulation();

    StartBridge(SideB.First.Name);
    EXPECT_TRUE(Crosses(true)) << "leaves through B: outgoing, not emulated";
    EXPECT_FALSE(Crosses(false)) << "arrives on B, the selected adapter: incoming, blocked";
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// A fixed delay on the selected adapter holds back the frames crossing the
// bridge in the emulated directions only: arriving on the selected adapter
// is incoming, leaving through it outgoing.
TEST_F(BridgeModeTest, DelayAppliesInTheDirectionsAFrameCrossesTheSelectedAdapter)
{
    constexpr double DelayMs = 50;
    Session->Controls.cbEnableLatency = true;
    Session->Controls.rgDelaySettings = LatencyFixed;
    Session->Controls.udDelayFrom = static_cast<int>(DelayMs);
    Session->Controls.tbLatency = 100;
    const struct {
        const char* What;
        bool SelectA;
        int Direction;
        bool DelayedAToB;
        bool DelayedBToA;
    } cases[] = {
        {"A selected, incoming", true, DirectionIncoming, true, false},
        {"A selected, outgoing", true, DirectionOutgoing, false, true},
        {"B selected, incoming", false, DirectionIncoming, false, true},
        {"B selected, outgoing", false, DirectionOutgoing, true, false},
        {"A selected, both", true, DirectionBoth, true, true},
    };
    for (const auto& c : cases) {
        Session->Controls.rgDirection = c.Direction;
        StartBridge(c.SelectA ? SideA.First.Name : SideB.First.Name);
        // Neighbours are learned first, so that no resolution adds to the times.
        EXPECT_TRUE(Crosses(true) && Crosses(false)) << c.What;
        // Generous bands: the point is where the delay applies, not its accuracy.
        for (const bool fromA : {true, false}) {
            const bool delayed = fromA ? c.DelayedAToB : c.DelayedBToA;
            const double ms = OneWayMs(fromA);
            const std::string what = std::string(c.What) + (fromA ? ", A to B" : ", B to A");
            if (delayed) {
                EXPECT_GT(ms, DelayMs - 5) << what << ": delayed";
                EXPECT_LT(ms, DelayMs + 75) << what << ": delayed";
            } else {
                EXPECT_GE(ms, 0) << what;
                EXPECT_LT(ms, DelayMs / 2) << what << ": not delayed";
            }
        }
        Session->StopEmulation();
    }
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// A kernel bridge keeps a frame's VLAN tag, and so does ours: the frame
// arrives on the other side byte for byte, TPID and priority bits included.
// A full-size tagged frame (1518 bytes) is too long for a packet buffer: it
// crosses unimpaired and is counted.
TEST_F(BridgeModeTest, TaggedFramesCrossTheBridgeWithTheirTag)
{
    StartBridge(SideA.First.Name);
    TRawSocket hostA(*HostsA, HostA.Name);
    TRawSocket hostB(*HostsB, HostB.Name);
    const struct {
        bool FromA;
        std::uint16_t Tpid;
        std::uint16_t Tci;
        const char* Marker;
        std::size_t Length = 0;
    } cases[] = {
        {true, 0x8100, 0xB064, "A to B, 802.1Q, priority 5, DEI, VLAN 100"},
        {false, 0x8100, 0x0FFE, "B to A, 802.1Q, VLAN 4094"},
        {true, 0x88A8, 0x2007, "A to B, 802.1ad, priority 1, VLAN 7"},
        {false, 0x88A8, 0xE001, "B to A, 802.1ad, priority 7, VLAN 1"},
        {true, 0x8100, 0x6123, "A to B, 802.1Q, full size", 1518},
        {false, 0x8100, 0x6124, "B to A, 802.1Q, full size", 1518},
    };
    for (const auto& c : cases) {
        const TEnd& from = c.FromA ? HostA : HostB;
        const TEnd& to = c.FromA ? HostB : HostA;
        const TBytes frame = TaggedFrame(to.Mac, from.Mac, c.Tpid, c.Tci, c.Marker, c.Length);
        ASSERT_TRUE((c.FromA ? hostA : hostB).Send(frame)) << c.Marker;
        EXPECT_EQ((c.FromA ? hostB : hostA).Receive([&](const TBytes& f) { return Contains(f, c.Marker); }, 2000),
                  frame)
            << c.Marker;
    }
    EXPECT_EQ(Driver->OversizedFrames(), 2u);
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// On a host with more interfaces than the adapter list holds, a bridge
// adapter the list left out is still found by its name.
TEST_F(BridgeModeTest, BridgeAdapterLeftOutOfTheAdapterListIsFoundByName)
{
    // 40 interfaces in use, and A, come before B in the list's preference.
    std::string batch = "addr add 198.18.200.1/24 dev " + SideA.First.Name + "\n";
    for (int i = 0; i < 20; ++i) {
        const std::string x = UniqueName("x");
        const std::string y = UniqueName("y");
        batch += "link add " + x + " type veth peer " + y + "\n";
        batch += "link set " + x + " up\nlink set " + y + " up\n";
        batch += "addr add 198.19." + std::to_string(i) + ".1/24 dev " + x + "\n";
        batch += "addr add 198.19." + std::to_string(i) + ".2/24 dev " + y + "\n";
    }
    const std::string file = "/tmp/" + UniqueName("batch");
    std::ofstream(file) << batch;
    Emu->MustExec("ip -b " + file);
    std::remove(file.c_str());
    Labels = FillAdapterList(*Driver, Handle, *Driver, Messages, Session->Adapters);
    ASSERT_TRUE(Select(SideA.First.Name));
    ASSERT_FALSE(Select(SideB.First.Name)) << "B must be left out of the list";

    StartBridge(SideA.First.Name);
    EXPECT_TRUE(Crosses(true));
    EXPECT_TRUE(Crosses(false));
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

TEST_F(BridgeModeTest, BridgeWhoseAdapterIsGoneIsRefusedAndTouchesNothing)
{
    const std::string gone = SideB.First.Name;
    Emu->MustExec("ip link del " + gone);
    Labels = FillAdapterList(*Driver, Handle, *Driver, Messages, Session->Adapters);
    Bridge(SideA.First.Name, gone);
    ASSERT_TRUE(Select(SideA.First.Name));
    Session->StartEmulation();
    EXPECT_FALSE(Session->Running());
    EXPECT_THAT(Messages.Errors(), ::testing::ElementsAre(BridgeInvalidText));
    EXPECT_EQ(CaptureDeviceCount(), 0);
    EXPECT_EQ(TcxProgramCount(LinkIndex(*Emu, SideA.First.Name), false), 0);
    EXPECT_FALSE(Promiscuous(SideA.First.Name));
}

}  // namespace
}  // namespace lagforge::test
