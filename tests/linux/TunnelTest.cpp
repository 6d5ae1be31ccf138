// Tunnel mode end to end: a session takes the emulator's end of a veth pair
// over, and real traffic with the peer namespace crosses the engine.

#include "tests/linux/LinuxFixture.h"
#include "tests/support/PcapReader.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>

namespace lagforge::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

using TunnelTest = LinuxFixture;

// IPv4 ICMP frames of this type (8 echo request, 0 echo reply).
std::size_t IcmpCount(const TPcapContents& file, std::uint8_t type)
{
    return std::count_if(file.Records.begin(), file.Records.end(), [&](const TPcapRecord& r) {
        const TBytes& f = r.Data;
        return f.size() >= 35 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 1 && f[14 + (f[14] & 0x0F) * 4] == type;
    });
}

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

// A fixed delay holds every emulated frame back, once in each direction
// emulated: a ping's round trip grows by twice the delay with both
// directions emulated, by the delay alone with one.
TEST_F(TunnelTest, FixedLatencyLengthensRoundTripsByTheDelayOfEachEmulatedDirection)
{
    StartOn(Link.First.Name);
    // Neighbours are learned first, so that no resolution adds to a round trip.
    const double baseFromPeer = PingAverageMs(*Peer, Link.First.Ipv4, 3);
    const double baseFromEmu = PingAverageMs(*Emu, Link.Second.Ipv4, 3);
    ASSERT_GT(baseFromPeer, 0);
    ASSERT_GT(baseFromEmu, 0);

    Session->Controls.cbEnableLatency = true;
    Session->Controls.rgDelaySettings = LatencyFixed;
    Session->Controls.udDelayFrom = 50;
    Session->Controls.tbLatency = 100;
    Session->UpdateSettings(sgLatency);
    const struct {
        int Direction;
        double AddedMs;
    } cases[] = {{DirectionBoth, 100}, {DirectionIncoming, 50}};
    for (const auto& c : cases) {
        Session->Controls.rgDirection = c.Direction;
        Session->UpdateSettings(sgRate);
        // A generous band: the point is the delay, not its accuracy.
        const double fromPeer = PingAverageMs(*Peer, Link.First.Ipv4, 5) - baseFromPeer;
        const double fromEmu = PingAverageMs(*Emu, Link.Second.Ipv4, 5) - baseFromEmu;
        EXPECT_GT(fromPeer, c.AddedMs - 5) << "peer to emulated adapter, expected +" << c.AddedMs << " ms";
        EXPECT_LT(fromPeer, c.AddedMs + 75) << "peer to emulated adapter, expected +" << c.AddedMs << " ms";
        EXPECT_GT(fromEmu, c.AddedMs - 5) << "emulated adapter to peer, expected +" << c.AddedMs << " ms";
        EXPECT_LT(fromEmu, c.AddedMs + 75) << "emulated adapter to peer, expected +" << c.AddedMs << " ms";
    }
    EXPECT_GE(Engine->Snapshot().DelayedIn, 20u);
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// 1 Mbit/s in both directions: a TCP transfer through the emulated adapter
// runs near that rate (the payload is about 95 % of the frame bytes shaped).
TEST_F(TunnelTest, RateLimitHoldsATcpTransferNearTheRate)
{
    Session->Rates.Add(MakeShapingRate("1 Mbps", "1000000"));
    Session->Controls.cmbRates = Session->Rates.IndexOfName("1 Mbps");
    StartOn(Link.First.Name);

    // The bucket holds up to a second of traffic (125 000 bytes), which
    // may pass at once; the time is taken after it.
    constexpr std::uint64_t Bytes = 500'000;
    constexpr std::uint64_t BurstBytes = 150'000;
    const TTimedTransfer transfer = TransferTcpTimed(*Peer, Link.Second.Ipv4, 5003, Bytes, BurstBytes);
    ASSERT_EQ(transfer.Received, Bytes);
    ASSERT_GT(transfer.Seconds, 0);
    const double mbits = static_cast<double>(transfer.TimedBytes) * 8 / transfer.Seconds / 1e6;
    // A generous band: the point is that shaping happens; its accuracy is
    // the benchmarks' business.
    EXPECT_GT(mbits, 0.6);
    EXPECT_LT(mbits, 1.3);
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// Datagrams queued behind a slow incoming limit all arrive once the rate
// is switched to unlimited, although nothing more comes in to flush them
// (only IPv4 UDP is emulated: the stacks' own chatter must not flush them
// either).
TEST_F(TunnelTest, BacklogGoesOnWhenTheRateBecomesUnlimited)
{
    Session->Rates.Add(MakeShapingRate("slow", "8000:Unlimited"));
    {
        std::lock_guard settings(Engine->SettingsLock);
        Engine->Filter.Scope = fsMatching;
        Engine->Filter.Protocol = fpIPv4Udp;
    }
    StartOn(Link.First.Name);
    ASSERT_GT(PingAverageMs(*Emu, Link.Second.Ipv4, 1), 0) << "neighbours are learned at full speed";

    Session->Controls.cmbRates = Session->Rates.IndexOfName("slow");
    Session->UpdateSettings(sgRate);
    const int receiver = BindUdp(*Emu, Link.First.Ipv4, 5004);
    constexpr int Datagrams = 10;
    for (int i = 0; i < Datagrams; ++i)
        SendUdp(*Peer, Link.Second.Ipv4, Link.First.Ipv4, 5004, std::string(1000, 'a' + i));
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard shaper(Engine->ShaperLock);
            return Engine->Counters.ShaperQueueIn->Count() >= Datagrams - 1;
        },
        std::chrono::seconds(5)))
        << "the datagrams wait for tokens";

    Session->Controls.cmbRates = Session->Rates.IndexOfName(UnlimitedRateName);
    Session->UpdateSettings(sgRate);
    int received = 0;
    while (received < Datagrams && !ReceiveUdp(receiver, 3000).empty())
        ++received;
    ::close(receiver);
    EXPECT_EQ(received, Datagrams);
    EXPECT_EQ(Engine->Snapshot().DroppedIn, 0u);
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// The "before" file holds every frame that entered the emulation, the
// "after" file every frame that left it: with no other effect on, the same
// frames in the same order but the one whose port is blocked.
TEST_F(TunnelTest, CaptureFilesHoldTheFramesBeforeAndAfterTheEmulation)
{
    const TTempFolder dir{"lagforge-cap"};
    Session->Controls.cbEnableCapture = true;
    Session->Controls.beCaptureBefore = dir / "before.pcap";
    Session->Controls.beCaptureAfter = dir / "after.pcap";
    Session->Controls.cbBlocking = true;
    Session->Controls.leBlocking = "u5000";
    StartOn(Link.First.Name);

    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 3), 0);
    EXPECT_GT(PingAverageMs(*Emu, Link.Second.Ipv4, 3), 0);
    const int open = BindUdp(*Emu, Link.First.Ipv4, 5001);
    SendUdp(*Peer, Link.Second.Ipv4, Link.First.Ipv4, 5000, "to the blocked port");
    SendUdp(*Peer, Link.Second.Ipv4, Link.First.Ipv4, 5001, "to the open port");
    EXPECT_EQ(ReceiveUdp(open, 2000), "to the open port");
    ::close(open);
    EXPECT_EQ(Engine->Snapshot().DroppedIn, 1u);
    Session->StopEmulation();  // closes the files

    const TPcapContents before = ReadPcap(dir / "before.pcap");
    const TPcapContents after = ReadPcap(dir / "after.pcap");
    ASSERT_EQ(before.Error, "");
    ASSERT_EQ(after.Error, "");
    EXPECT_EQ(before.LinkType, 1) << "Ethernet";
    EXPECT_EQ(IcmpCount(before, 8), 6u) << "echo requests both ways";
    EXPECT_EQ(IcmpCount(before, 0), 6u) << "echo replies both ways";

    std::vector<TBytes> expected;
    int blocked = 0;
    for (const TPcapRecord& record : before.Records) {
        EXPECT_EQ(record.IncludedLength, record.OriginalLength) << "whole frames";
        if (Contains(record.Data, "to the blocked port"))
            ++blocked;
        else
            expected.push_back(record.Data);
    }
    EXPECT_EQ(blocked, 1);
    std::vector<TBytes> passed;
    for (const TPcapRecord& record : after.Records)
        passed.push_back(record.Data);
    EXPECT_EQ(passed, expected);
    EXPECT_EQ(
        std::count_if(passed.begin(), passed.end(), [](const TBytes& f) { return Contains(f, "to the open port"); }),
        1);
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// A frame received tagged keeps its tag (TPID, priority and VLAN ID) on its
// way through the engine to the stack, and in the capture file. A full-size
// tagged frame (1518 bytes) is too long for a packet buffer: it passes
// unimpaired, tag and all, and is counted.
TEST_F(TunnelTest, TaggedFramesKeepTheirTagInTheEngineAndOnTheirWayToTheStack)
{
    const TTempFolder dir{"lagforge-vlan"};
    Session->Controls.cbEnableCapture = true;
    Session->Controls.beCaptureBefore = dir / "before.pcap";
    StartOn(Link.First.Name);
    TRawSocket peer(*Peer, Link.Second.Name);
    // Sees each frame from the wire twice: before the take-over and as given back.
    TRawSocket sniffer(*Emu, Link.First.Name);

    const struct {
        std::uint16_t Tpid;
        std::uint16_t Tci;
        const char* Marker;
        std::size_t Length;
    } cases[] = {
        {0x8100, 0xB064, "802.1Q, priority 5, DEI, VLAN 100", 0},
        {0x88A8, 0x0007, "802.1ad, VLAN 7", 0},
        {0x8100, 0x6123, "802.1Q, full size", 1518},
    };
    for (const auto& c : cases) {
        const TBytes frame = TaggedFrame(Link.First.Mac, Link.Second.Mac, c.Tpid, c.Tci, c.Marker, c.Length);
        ASSERT_TRUE(peer.Send(frame)) << c.Marker;
        for (const char* copy : {"from the wire", "given back"})
            EXPECT_EQ(sniffer.Receive([&](const TBytes& f) { return Contains(f, c.Marker); }, 2000), frame)
                << c.Marker << ", " << copy;
    }
    EXPECT_EQ(Driver->OversizedFrames(), 1u);
    Session->StopEmulation();

    const TPcapContents before = ReadPcap(dir / "before.pcap");
    ASSERT_EQ(before.Error, "");
    for (const auto& c : cases) {
        const auto found = std::find_if(before.Records.begin(), before.Records.end(),
                                        [&](const TPcapRecord& r) { return Contains(r.Data, c.Marker); });
        if (c.Length > MaxEtherFrame) {
            EXPECT_EQ(found, before.Records.end()) << c.Marker << ": not emulated";
            continue;
        }
        ASSERT_NE(found, before.Records.end()) << c.Marker;
        EXPECT_EQ(found->Data, TaggedFrame(Link.First.Mac, Link.Second.Mac, c.Tpid, c.Tci, c.Marker)) << c.Marker;
    }
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// While the capture thread is held up, a flood overflows the capture
// sockets. The frames the kernel dropped are counted in their direction,
// apart from the emulation's own drops. (The flood, UDP, is not emulated:
// what a slow machine's senders cannot take of it afterwards is no drop
// of the emulation either.)
TEST_F(TunnelTest, FramesTheKernelDropsWhileTheCaptureThreadIsHeldUpAreCountedApart)
{
    {
        std::lock_guard settings(Engine->SettingsLock);
        Engine->Filter.Scope = fsMatching;
        Engine->Filter.Protocol = fpIPv4Tcp;
    }
    StartOn(Link.First.Name);
    TRawSocket peer(*Peer, Link.Second.Name);
    TRawSocket emu(*Emu, Link.First.Name);
    const struct {
        const char* What;
        TRawSocket& From;
        std::uint64_t TCounterSnapshot::*Lost;
    } cases[] = {
        {"from the wire", peer, &TCounterSnapshot::KernelDroppedIn},
        {"sent by this machine", emu, &TCounterSnapshot::KernelDroppedOut},
    };
    const TBytes frame = MakeFrame({});
    for (const auto& c : cases) {
        {
            // The capture thread waits for the lock with its first packet.
            std::lock_guard holdUp(Engine->ShaperLock);
            for (int i = 0; i < 60000; ++i)
                c.From.Send(frame);
        }
        EXPECT_TRUE(WaitUntil([&] { return Engine->Snapshot().*c.Lost > 0; }, std::chrono::seconds(10))) << c.What;
    }
    const TCounterSnapshot counters = Engine->Snapshot();
    EXPECT_EQ(counters.DroppedIn, 0u);
    EXPECT_EQ(counters.DroppedOut, 0u);
    EXPECT_THAT(Messages.Errors(), IsEmpty());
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
