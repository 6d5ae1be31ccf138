// Bridge mode end to end: two namespaces joined through the emulator's two
// adapters, with the emulation applied by the direction a frame crosses the
// selected adapter.

#include "tests/linux/LinuxFixture.h"

#include <gmock/gmock.h>
#include <unistd.h>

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
        TBridgeSettings& bridge = Session->BridgeSettings;
        bridge = TBridgeSettings{};
        bridge.Enabled = true;
        std::copy(a.begin(), a.end(), bridge.AdapterA);
        std::copy(b.begin(), b.end(), bridge.AdapterB);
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
