// Tunnel mode end to end: a session takes the emulator's end of a veth pair
// over, and real traffic with the peer namespace crosses the engine.

#include "tests/linux/LinuxFixture.h"

#include <gmock/gmock.h>
#include <unistd.h>

namespace lagforge::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

using TunnelTest = LinuxFixture;

TEST_F(TunnelTest, PingCrossesTheEngineBothWaysAndNeighboursAreLearnedOnTheAdapter)
{
    StartOn(Link.First.Name);

    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 3), 0) << "peer to emulated adapter, IPv4";
    EXPECT_GT(PingAverageMs(*Emu, Link.Second.Ipv4, 3), 0) << "emulated adapter to peer, IPv4";
    EXPECT_GT(PingAverageMs(*Emu, Link.Second.Ipv6, 3), 0) << "emulated adapter to peer, IPv6";
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv6, 3), 0) << "peer to emulated adapter, IPv6";

    const std::string neighbours = Emu->MustExec("ip neigh show dev " + Link.First.Name);
    EXPECT_THAT(neighbours, HasSubstr(Link.Second.Ipv4 + " lladdr " + Link.Second.Mac));
    EXPECT_THAT(neighbours, HasSubstr(Link.Second.Ipv6 + " lladdr " + Link.Second.Mac));

    const TCounterSnapshot counters = Engine->Snapshot();
    EXPECT_GE(counters.SentPacketsIn, 12u) << "every echo request and reply crossed the engine";
    EXPECT_GE(counters.SentPacketsOut, 12u);
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

TEST_F(TunnelTest, TcpTransferCompletesBothWays)
{
    StartOn(Link.First.Name);
    constexpr std::uint64_t Bytes = 8 << 20;
    EXPECT_EQ(TransferTcp(*Peer, Link.Second.Ipv4, 5001, Bytes), Bytes) << "emulated adapter to peer";
    {
        TNamespaceEntry inPeer(*Peer);
        EXPECT_EQ(TransferTcp(*Emu, Link.First.Ipv4, 5002, Bytes), Bytes) << "peer to emulated adapter";
    }
    EXPECT_GT(Engine->Snapshot().SentBytesOut, Bytes);
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

TEST_F(TunnelTest, BlockedPortStopsTcpWhileOtherPortsWork)
{
    const int blocked = ListenTcp(*Peer, Link.Second.Ipv4, 80);
    const int open = ListenTcp(*Peer, Link.Second.Ipv4, 81);
    Session->Controls.cbBlocking = true;
    Session->Controls.leBlocking = "t80";
    StartOn(Link.First.Name);

    const int toBlocked = ConnectTcp(Link.Second.Ipv4, 80, 1500);
    const int toOpen = ConnectTcp(Link.Second.Ipv4, 81, 5000);
    EXPECT_LT(toBlocked, 0) << "port 80 is blocked";
    EXPECT_GE(toOpen, 0) << "port 81 is not";
    EXPECT_GT(Engine->Snapshot().DroppedOut, 0u);

    for (const int fd : {blocked, open, toBlocked, toOpen})
        if (fd >= 0)
            ::close(fd);
}

// Frames longer than a packet buffer pass unimpaired and are counted.
class OversizedFrameTest : public LinuxFixture {
protected:
    OversizedFrameTest() { Mtu = 9000; }
};

TEST_F(OversizedFrameTest, JumboFramesPassUnimpairedAndAreCountedWhileSmallOnesAreEmulated)
{
    StartOn(Link.First.Name);
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4 + " -s 8000 -M do", 3), 0) << "jumbo echo both ways";
    EXPECT_GE(Driver->OversizedFrames(), 6u);
    const std::uint64_t passedBefore = Engine->Snapshot().SentPacketsIn;
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 3), 0);
    EXPECT_GE(Engine->Snapshot().SentPacketsIn, passedBefore + 3) << "small frames still cross the engine";
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

}  // namespace
}  // namespace lagforge::test
