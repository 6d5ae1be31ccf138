// Tunnel mode end to end: a session takes the emulator's end of a veth pair
// over, and real traffic with the peer namespace crosses the engine.

#include "tests/linux/LinuxFixture.h"

#include <gmock/gmock.h>

namespace lagforge::test {
namespace {

using TunnelTest = LinuxFixture;

TEST_F(TunnelTest, PingCrossesTheEngineBothWaysAndNeighboursAreLearnedOnTheAdapter)
{
    StartOn(Link.First.Name);

    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 3), 0) << "peer to emulated adapter, IPv4";
    EXPECT_GT(PingAverageMs(*Emu, Link.Second.Ipv4, 3), 0) << "emulated adapter to peer, IPv4";
    EXPECT_GT(PingAverageMs(*Emu, Link.Second.Ipv6, 3), 0) << "emulated adapter to peer, IPv6";
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv6, 3), 0) << "peer to emulated adapter, IPv6";

    const std::string neighbours = Emu->MustExec("ip neigh show dev " + Link.First.Name);
    EXPECT_THAT(neighbours, ::testing::HasSubstr(Link.Second.Ipv4 + " lladdr " + Link.Second.Mac));
    EXPECT_THAT(neighbours, ::testing::HasSubstr(Link.Second.Ipv6 + " lladdr " + Link.Second.Mac));

    const TCounterSnapshot counters = Engine->Snapshot();
    EXPECT_GE(counters.SentPacketsIn, 12u) << "every echo request and reply crossed the engine";
    EXPECT_GE(counters.SentPacketsOut, 12u);
    EXPECT_TRUE(Messages.Errors().empty()) << JoinedErrors();
}

}  // namespace
}  // namespace lagforge::test
