// The traffic filter on real traffic: a session loses every emulated packet,
// and the filter narrows the emulation to one UDP port. A filter stored
// while the session runs takes effect from the next packet.

#include "tests/linux/LinuxFixture.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lagforge::test {
namespace {

class FilterTest : public LinuxFixture {
protected:
    void SetUp() override
    {
        LinuxFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Every emulated packet is lost: loss "every 1st packet".
        Session->Controls.cbEnableLoss = true;
        Session->Controls.rgLossType = EffectFixedNumber;
        Session->Controls.tbPacketLoss = 1;
        Session->Controls.rgDirection = DirectionBoth;
    }

    void TearDown() override
    {
        for (const int fd : Sockets)
            ::close(fd);
        LinuxFixture::TearDown();
    }

    // What the filter editor stores for "Only connections matching the
    // filter", "IPv4 UDP", any addresses, destination port `port`; written
    // as it does, under SettingsLock in one go.
    void StoreUdpPortFilter(std::uint16_t port)
    {
        std::lock_guard lock(Engine->SettingsLock);
        TTrafficFilter& filter = Engine->Filter;
        filter.ResetFilter();
        filter.Scope = fsMatching;
        filter.Protocol = fpIPv4Udp;
        filter.Source.AddrKind = akAny;
        filter.Destination.AddrKind = akAny;
        filter.Destination.PortKind = pkSingle;
        filter.Destination.Ports = {port};
    }

    int Bind(const TNamespace& ns, const std::string& address, std::uint16_t port)
    {
        Sockets.push_back(BindUdp(ns, address, port));
        return Sockets.back();
    }

    // One datagram from a bound socket; true when `to` received it.
    static bool Crosses(int from, const std::string& address, std::uint16_t port, int to)
    {
        static int serial = 0;
        const std::string payload = "datagram " + std::to_string(++serial);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        ::sendto(from, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        // Drain anything older (a late copy of an earlier datagram).
        for (std::string got; !(got = ReceiveUdp(to, 700)).empty();)
            if (got == payload)
                return true;
        return false;
    }

    std::vector<int> Sockets;
};

TEST_F(FilterTest, UdpPortFilterWithBothDirectionsMakesOnlyThatTrafficLosePackets)
{
    StoreUdpPortFilter(53);
    StartOn(Link.First.Name);

    const std::string emu = Link.First.Ipv4;
    const std::string peer = Link.Second.Ipv4;
    const int peer53 = Bind(*Peer, peer, 53);
    const int peer54 = Bind(*Peer, peer, 54);
    const int emuClient = Bind(*Emu, emu, 40000);

    EXPECT_GT(PingAverageMs(*Emu, peer, 2), 0) << "ICMP is not filtered: emulation passes it on untouched";
    EXPECT_TRUE(Crosses(emuClient, peer, 54, peer54)) << "another port is not emulated";
    EXPECT_FALSE(Crosses(emuClient, peer, 53, peer53)) << "a query to port 53 is emulated, and lost";
    // The reply's source port is 53: with "Both" the reverse test takes it too.
    EXPECT_FALSE(Crosses(peer53, emu, 40000, emuClient)) << "the reply from port 53 is lost";
    EXPECT_TRUE(Crosses(peer54, emu, 40000, emuClient)) << "a reply from port 54 is not emulated";

    // A new filter applies from the next packet, without a restart.
    StoreUdpPortFilter(54);
    EXPECT_TRUE(Crosses(emuClient, peer, 53, peer53));
    EXPECT_FALSE(Crosses(emuClient, peer, 54, peer54));
    EXPECT_GT(Engine->Snapshot().DroppedOut, 0u);
    EXPECT_GT(Engine->Snapshot().DroppedIn, 0u);
    EXPECT_THAT(Messages.Errors(), ::testing::IsEmpty());
}

TEST_F(FilterTest, WithOneDirectionOnlyTheForwardTestMatches)
{
    Session->Controls.rgDirection = DirectionIncoming;
    StoreUdpPortFilter(53);
    StartOn(Link.First.Name);

    const int peer53 = Bind(*Peer, Link.Second.Ipv4, 53);
    const int emu53 = Bind(*Emu, Link.First.Ipv4, 53);
    const int emuClient = Bind(*Emu, Link.First.Ipv4, 40000);
    EXPECT_TRUE(Crosses(peer53, Link.First.Ipv4, 40000, emuClient)) << "source port 53 is not destination port 53";
    EXPECT_FALSE(Crosses(peer53, Link.First.Ipv4, 53, emu53)) << "an incoming datagram to port 53 is lost";
}

}  // namespace
}  // namespace lagforge::test
