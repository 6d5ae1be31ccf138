/*
 * Exercises the engine's packet pipeline through EngineFixture. Frames built by MakeFrame are
 * handed to the engine with direction flags, and each test checks which sender received them, what
 * the counter snapshot records, and how shaping, blocking and queue limits change that. The
 * fixture constructor begins a session, and each test applies its controls through the session
 * controller before offering packets. Sending is asynchronous, so tests wait with WaitForSent
 * before reading the simulated driver's stack and wire batches.
 */
#include "tests/engine/EngineFixture.h"

namespace lagforge::test {
namespace {

class PipelineTest : public EngineFixture {
protected:
    // Every test starts inside a begun session, so all counters start at zero.
    PipelineTest() { Engine.BeginSession(); }

    // The default group sgAll copies every group of controls into the engine at once.
    void Apply(std::uint8_t group = sgAll) { Session.UpdateSettings(group); }

    // Selects the first entry whose name matches.
    void SelectRate(const char* name)
    {
        // A name that is not in the table gives a negative index, and the assert below stops the
        // test before that selection is applied.
        Session.Controls.cmbRates = Session.Rates.IndexOfName(name);
        ASSERT_GE(Session.Controls.cmbRates, 0);
        // Only the rate group is applied here, so other settings keep their earlier values.
        Apply(sgRate);
    }

    // The default length of 100 bytes keeps every byte counter in these tests a multiple of 100,
    // and the fill byte marks frames so their order or contents can be compared.
    TBytes Tcp(std::uint16_t dst, std::size_t length = 100, std::uint8_t fill = 0)
    {
        return MakeFrame({.Protocol = TL4::Tcp, .DstPort = dst, .Length = length, .Fill = fill});
    }
};

TEST_F(PipelineTest, EmulatedPacketsAreCountedAndSentByDirection)
{
    Apply();
    // A packet flagged PACKET_FLAG_ON_RECEIVE is counted under the In counters, and one flagged
    // PACKET_FLAG_ON_SEND under the Out counters.
    Process(Tcp(80, 100), PACKET_FLAG_ON_RECEIVE);
    Process(Tcp(80, 300), PACKET_FLAG_ON_SEND);
    ASSERT_TRUE(WaitForSent(2));
    const TCounterSnapshot s = Engine.Snapshot();
    EXPECT_EQ(s.SentPacketsIn, 1u);
    EXPECT_EQ(s.SentBytesIn, 100u);
    EXPECT_EQ(s.SentPacketsOut, 1u);
    EXPECT_EQ(s.SentBytesOut, 300u);
    EXPECT_EQ(s.EffectPacketsIn, 1u);
    // TakeTotalBytesIn returns the bytes gathered since the last take and resets the total, so the
    // second take on the next lines returns 0.
    EXPECT_EQ(Engine.TakeTotalBytesIn(), 100u);
    EXPECT_EQ(Engine.TakeTotalBytesOut(), 300u);
    EXPECT_EQ(Engine.TakeTotalBytesIn(), 0u) << "taking the total resets it";
}

// A packet that the sender's full queue refuses never leaves: it is counted
// as dropped, not as sent.
TEST_F(PipelineTest, PacketRefusedByAFullSenderQueueIsDroppedNotSent)
{
    // These senders are built with start false, so their queues never drain and fill up after
    // QueueCapacity packets.
    TAsyncSenders idle(Main, Driver, Handle, /*start=*/false);
    // This test uses its own engine and controller on the idle senders instead of the fixture's.
    TEmulationEngine engine(Main, Driver, Handle, idle, Clock);
    TSessionController session(engine, View);
    // Without SettingsReady, UpdateSettings applies nothing.
    session.SettingsReady = true;
    engine.BeginSession();
    session.UpdateSettings(sgAll);
    TPacketBuffer packet = Buffer(Tcp(80, 100), PACKET_FLAG_ON_RECEIVE);
    // The loop runs QueueCapacity + 1 times. The first QueueCapacity packets fill the queue and
    // are counted as sent, and the last one is refused and counted in DroppedIn.
    for (std::uint32_t i = 0; i <= TSendThread::QueueCapacity; ++i)
        engine.ProcessPacket({AdapterA, &packet}, RouteByDirection);

    const TCounterSnapshot s = engine.Snapshot();
    // Sent counters count what the sender queue accepted, not what reached the driver.
    EXPECT_EQ(s.SentPacketsIn, TSendThread::QueueCapacity);
    EXPECT_EQ(s.SentBytesIn, TSendThread::QueueCapacity * 100u);
    EXPECT_EQ(s.DroppedIn, 1u);
    EXPECT_EQ(engine.TakeTotalBytesIn(), TSendThread::QueueCapacity * 100u);
}

TEST_F(PipelineTest, PacketOfANonEmulatedDirectionGoesOutUnchangedAndUncounted)
{
    struct {
        int Direction;
        std::uint32_t Flags;
    } cases[] = {{DirectionIncoming, PACKET_FLAG_ON_SEND}, {DirectionOutgoing, PACKET_FLAG_ON_RECEIVE}};
    std::size_t sent = 0;
    for (const auto& c : cases) {
        // With only incoming packets emulated, the ON_SEND packet of this case is outside the
        // emulated direction. The second case reverses this.
        Session.Controls.rgDirection = c.Direction;
        Session.Controls.cbBlocking = true;
        Session.Controls.leBlocking = "80";  // would drop the packet if it were emulated
        Apply();
        Process(Tcp(80, 120, 0x5A), c.Flags);
        // The driver keeps earlier batches, so the expected sent count grows by one per case.
        ASSERT_TRUE(WaitForSent(++sent));
    }
    // A default-constructed snapshot is all zeros, so neither the drop nor the send was counted.
    EXPECT_EQ(Engine.Snapshot(), TCounterSnapshot{});
    EXPECT_EQ(Engine.TakeTotalBytesIn() + Engine.TakeTotalBytesOut(), 0u);
    // The ON_SEND packet reached the wire and the ON_RECEIVE packet reached the stack, both byte
    // for byte as offered.
    EXPECT_EQ(Driver.WireBatches().at(0).at(0).Bytes, Tcp(80, 120, 0x5A));
    EXPECT_EQ(Driver.StackBatches().at(0).at(0).Bytes, Tcp(80, 120, 0x5A));
}

TEST_F(PipelineTest, BlockedPortDropsAndCountsOnlyTheDrop)
{
    Session.Controls.cbBlocking = true;
    // "t80" blocks TCP port 80 in both directions, while port 81 passes.
    Session.Controls.leBlocking = "t80";
    Apply();
    Process(Tcp(80), PACKET_FLAG_ON_RECEIVE);
    Process(Tcp(80), PACKET_FLAG_ON_SEND);
    Process(Tcp(81), PACKET_FLAG_ON_SEND);
    ASSERT_TRUE(WaitForSent(1));
    // The dropped packets appear only in the drop counters, not in the sent or effect counters.
    TCounterSnapshot expected;
    expected.DroppedIn = 1;
    expected.DroppedOut = 1;
    expected.SentPacketsOut = 1;
    expected.SentBytesOut = 100;
    expected.EffectPacketsOut = 1;
    EXPECT_EQ(Engine.Snapshot(), expected);
}

TEST_F(PipelineTest, RouteDecidesTheSenderAndSetsDeviceFlags)
{
    Apply();
    // An explicit route overrides the direction: this ON_SEND packet goes to the stack, and the
    // next ON_RECEIVE packet goes to the wire.
    Process(Tcp(1), PACKET_FLAG_ON_SEND, AdapterB, RouteToStack);
    Process(Tcp(2), PACKET_FLAG_ON_RECEIVE, AdapterB, RouteToAdapter);
    ASSERT_TRUE(WaitForSent(2));
    const auto stack = Driver.StackBatches().at(0).at(0);
    const auto wire = Driver.WireBatches().at(0).at(0);
    EXPECT_EQ(stack.DeviceFlags, PACKET_FLAG_ON_RECEIVE);
    EXPECT_EQ(wire.DeviceFlags, PACKET_FLAG_ON_SEND);
    // The wire frame keeps the adapter it was given.
    EXPECT_EQ(wire.Adapter, AdapterB);
    // Counted by the flags the packet had when it was emulated.
    EXPECT_EQ(Engine.Snapshot().SentPacketsOut, 1u);
    EXPECT_EQ(Engine.Snapshot().SentPacketsIn, 1u);
}

TEST_F(PipelineTest, LimitedDirectionQueuesUntilTokensCoverThePacket)
{
    Apply();
    SelectRate("64 Kbps (single channel ISDN)");
    // 64 Kbps is 64000 bits per second, which divided by 8 gives 8000 bytes per second in each
    // direction.
    EXPECT_EQ(Engine.Counters.RateIn, 8000);
    EXPECT_EQ(Engine.Counters.RateOut, 8000);

    // No tokens yet: the first packet waits.
    Process(Tcp(80, 100, 1), PACKET_FLAG_ON_RECEIVE);
    // Tokens start at zero, so even a 100-byte packet waits in the shaper queue.
    EXPECT_EQ(Engine.Counters.ShaperQueueIn->Count(), 1u);
    // Tokens now cover a packet, but one is queued: order is kept.
    Engine.Counters.TokensIn = 1000;
    Process(Tcp(80, 100, 2), PACKET_FLAG_ON_RECEIVE);
    EXPECT_EQ(Engine.Counters.ShaperQueueIn->Count(), 2u);
    // The other direction has its own queue and tokens.
    Engine.Counters.TokensOut = 100;
    Process(Tcp(80, 100, 3), PACKET_FLAG_ON_SEND);
    ASSERT_TRUE(WaitForSent(1));
    EXPECT_EQ(Engine.Counters.TokensOut, 0) << "tokens are taken when the packet is sent";
    EXPECT_EQ(Engine.Counters.ShaperQueueOut->Count(), 0u);
}

TEST_F(PipelineTest, FullShaperQueueDropsAndCounts)
{
    // The queue size is set before the session restarts, so the shaper queues are created with a
    // capacity of 10.
    Engine.MaxQueueSize = 10;
    Engine.EndSession();
    Engine.BeginSession();
    Apply();
    SelectRate("14.4 Kbps (modem)");
    // No tokens have accrued, so all 15 packets head for the queue: 10 are queued and 5 are
    // dropped.
    for (int i = 0; i < 15; ++i)
        Process(Tcp(80), PACKET_FLAG_ON_SEND);
    EXPECT_EQ(Engine.Counters.ShaperQueueOut->Count(), 10u);
    EXPECT_EQ(Engine.Snapshot().DroppedOut, 5u);

    // The threshold follows the option at once, within the queue's capacity.
    Engine.MaxQueueSize = 5;
    Process(Tcp(80), PACKET_FLAG_ON_SEND);
    EXPECT_EQ(Engine.Snapshot().DroppedOut, 6u);
    // Raising the limit does not enlarge the queue created for 10, so the next packet is still
    // dropped.
    Engine.MaxQueueSize = 10000;
    Process(Tcp(80), PACKET_FLAG_ON_SEND);
    EXPECT_EQ(Engine.Counters.ShaperQueueOut->Count(), 10u) << "never beyond the capacity it was created with";
    EXPECT_EQ(Engine.Snapshot().DroppedOut, 7u);
}

TEST_F(PipelineTest, SwitchingToUnlimitedFlushesTheBacklogFirst)
{
    Apply();
    SelectRate("14.4 Kbps (modem)");
    for (std::uint8_t i = 1; i <= 3; ++i)
        Process(Tcp(80, 100, i), PACKET_FLAG_ON_RECEIVE);
    ASSERT_EQ(Engine.Counters.ShaperQueueIn->Count(), 3u);

    // Selecting Unlimited sends the queued packets before the new packet with fill byte 4.
    SelectRate("Unlimited");
    Process(Tcp(80, 100, 4), PACKET_FLAG_ON_RECEIVE);
    ASSERT_TRUE(WaitForSent(4));
    const auto order =
        FlattenBatches(Driver.StackBatches(), [](const TSimulatedDriver::TFrame& f) { return f.Bytes.back(); });
    EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // The backlog skipped the effects stage; the new packet went through it.
    EXPECT_EQ(Engine.Snapshot().EffectPacketsIn, 1u);
    // The backlog still counts as sent: 3 queued packets plus 1 new one.
    EXPECT_EQ(Engine.Snapshot().SentPacketsIn, 4u);
}

TEST_F(PipelineTest, BadBuffersAreRefusedWithoutForwarding)
{
    Apply();
    // Flags of 0 name no direction, and the engine throws for such a buffer.
    TPacketBuffer bad = Buffer(Tcp(80), 0);
    EXPECT_THROW(Engine.ProcessPacket({AdapterA, &bad}, RouteByDirection), std::runtime_error);
    TPacketBuffer tooLong = Buffer(Tcp(80), PACKET_FLAG_ON_RECEIVE);
    // A length one byte past MaxEtherFrame is refused the same way.
    tooLong.Length = MaxEtherFrame + 1;
    EXPECT_THROW(Engine.ProcessPacket({AdapterA, &tooLong}, RouteByDirection), std::runtime_error);
    // Refused buffers change no counter.
    EXPECT_EQ(Engine.Snapshot(), TCounterSnapshot{});
}

TEST_F(PipelineTest, NewSessionStartsWithEveryCounterAtZero)
{
    Apply();
    Process(Tcp(80), PACKET_FLAG_ON_RECEIVE);
    ASSERT_TRUE(WaitForSent(1));
    Engine.EndSession();
    // EndSession keeps the counters readable, and only BeginSession zeroes them.
    EXPECT_EQ(Engine.Snapshot().SentPacketsIn, 1u) << "counters survive the stop";
    Engine.BeginSession();
    EXPECT_EQ(Engine.Snapshot(), TCounterSnapshot{});
}

}  // namespace
}  // namespace lagforge::test
