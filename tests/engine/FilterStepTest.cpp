// The pipeline's filter step: which packets the scope passes on untouched.

#include "tests/engine/EngineFixture.h"

#include <algorithm>

namespace lagforge::test {
namespace {

class FilterStepTest : public EngineFixture {
protected:
    FilterStepTest()
    {
        Engine.BeginSession();
        // A blocked port shows whether a packet was emulated: emulated, it
        // is dropped; passed on, it is sent.
        Session.Controls.cbBlocking = true;
        Session.Controls.leBlocking = "80";
    }

    void Apply(int direction = DirectionBoth)
    {
        Session.Controls.rgDirection = direction;
        Session.UpdateSettings(sgAll);
    }

    void SetFilter(TFilterScope scope, TFilterProtocol protocol)
    {
        std::lock_guard lock(Engine.SettingsLock);
        Engine.Filter.Scope = scope;
        Engine.Filter.Protocol = protocol;
    }

    // True when the packet was emulated (here: dropped by the blocked port),
    // false when it was passed on untouched.
    bool Emulated(const TBytes& frame, std::uint32_t flags = PACKET_FLAG_ON_RECEIVE)
    {
        const std::uint64_t dropped = Engine.Snapshot().DroppedIn + Engine.Snapshot().DroppedOut;
        const std::size_t sent = SentFrames();
        Process(frame, flags);
        if (Engine.Snapshot().DroppedIn + Engine.Snapshot().DroppedOut > dropped)
            return true;
        EXPECT_TRUE(WaitForSent(sent + 1));
        return false;
    }

    static TBytes Tcp(std::uint16_t src, std::uint16_t dst)
    {
        return MakeFrame({.Protocol = TL4::Tcp, .SrcPort = src, .DstPort = dst});
    }
    static TBytes Udp(std::uint16_t src, std::uint16_t dst)
    {
        return MakeFrame({.Protocol = TL4::Udp, .SrcPort = src, .DstPort = dst});
    }
};

TEST_F(FilterStepTest, ScopeDecidesWhichPacketsAreEmulated)
{
    Apply();
    struct {
        TFilterScope Scope;
        bool TcpEmulated;
        bool UdpEmulated;
    } cases[] = {
        {fsEverything, true, true},
        {fsMatching, true, false},
        {fsNotMatching, false, true},
        {static_cast<TFilterScope>(9), true, true},  // unknown: as "Everything"
    };
    for (const auto& c : cases) {
        SetFilter(c.Scope, fpIPv4Tcp);
        EXPECT_EQ(Emulated(Tcp(1234, 80)), c.TcpEmulated) << "scope " << int(c.Scope);
        EXPECT_EQ(Emulated(Udp(1234, 80)), c.UdpEmulated) << "scope " << int(c.Scope);
    }
}

TEST_F(FilterStepTest, PassedOnPacketsAreNeitherCountedNorChanged)
{
    Apply();
    SetFilter(fsMatching, fpIPv6Any);
    const TBytes frame = MakeFrame({.Protocol = TL4::Udp, .DstPort = 80, .Length = 200, .Fill = 0x5A});
    Process(frame, PACKET_FLAG_ON_SEND);
    ASSERT_TRUE(WaitForSent(1));
    EXPECT_EQ(Engine.Snapshot(), TCounterSnapshot{});
    EXPECT_EQ(Engine.TakeTotalBytesOut(), 0u);
    EXPECT_EQ(Driver.WireBatches().at(0).at(0).Bytes, frame);
}

TEST_F(FilterStepTest, TheReverseTestFollowsTheDirectionSetting)
{
    SetFilter(fsMatching, fpIPv4Tcp);
    {
        std::lock_guard lock(Engine.SettingsLock);
        Engine.Filter.Destination.PortKind = pkSingle;
        Engine.Filter.Destination.Ports = {80};
    }
    // An incoming answer from port 80 matches only when both directions are
    // emulated.
    Apply(DirectionIncoming);
    EXPECT_TRUE(Emulated(Tcp(1234, 80)));
    EXPECT_FALSE(Emulated(Tcp(80, 1234)));
    Apply(DirectionBoth);
    EXPECT_TRUE(Emulated(Tcp(80, 1234)));
}

TEST_F(FilterStepTest, RefreshReplacesTheLocalAddressList)
{
    // Other processes may add addresses meanwhile: only what the refresh
    // must do is checked, not the machine's exact list.
    const TIPAddr stale = TIPAddr::FromOctets(203, 0, 113, 77);
    Engine.LocalAddresses.Add(stale);
    Engine.RefreshLocalAddresses();
    TIPAddrList machine;
    machine.GetLocal(true, true);
    std::lock_guard lock(Engine.LocalAddressLock);
    EXPECT_FALSE(Engine.LocalAddresses.Contains(stale));
    // Not merely emptied: the list holds the machine's addresses.
    if (!machine.Empty()) {
        EXPECT_FALSE(Engine.LocalAddresses.Empty());
        EXPECT_TRUE(std::any_of(machine.begin(), machine.end(),
                                [&](const TIPAddr& a) { return Engine.LocalAddresses.Contains(a); }));
    }
    bool seenIPv6 = false;
    for (const TIPAddr& a : Engine.LocalAddresses) {
        seenIPv6 = seenIPv6 || a.Ver == atIPv6;
        EXPECT_FALSE(seenIPv6 && a.Ver == atIPv4) << "IPv4 addresses come first";
    }
}

}  // namespace
}  // namespace lagforge::test
