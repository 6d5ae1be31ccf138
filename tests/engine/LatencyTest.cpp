#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <thread>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;

class LatencyTest : public EngineFixture {
protected:
    LatencyTest()
    {
        Engine.BeginSession();
        Engine.SetChartSink(&Chart);
        C.cbEnableLatency = true;
        C.rgDelaySettings = LatencyFixed;
        C.udDelayFrom = 100;
        C.tbLatency = 100;
        Apply();
    }
    ~LatencyTest() override { Engine.SetChartSink(nullptr); }

    void Apply(std::uint8_t group = sgAll) { Session.UpdateSettings(group); }
    void In(std::size_t length = 100) { Process(MakeFrame({.Length = length}), PACKET_FLAG_ON_RECEIVE); }
    std::uint64_t Released() { return Engine.Snapshot().EffectPacketsIn; }
    // Moves the clock to `ms` after the start and runs one release pass.
    void TickAt(std::uint32_t ms)
    {
        Clock.Set(Start + ms);
        Engine.ReleaseDueLatencyPackets();
    }

    static constexpr std::uint32_t Start = 1000;  // the fixture clock's start
    TEffectControls& C = Session.Controls;
    TRecordingChart Chart;
};

TEST_F(LatencyTest, FixedDelayReleasesEachPacketWhenItsDelayHasPassed)
{
    In();  // at 0
    Clock.Set(Start + 10);
    In();
    Clock.Set(Start + 20);
    In();
    struct {
        std::uint32_t At;
        std::uint64_t Released;
    } ticks[] = {{50, 0}, {99, 0}, {100, 1}, {109, 1}, {110, 2}, {119, 2}, {125, 3}};
    for (const auto& t : ticks) {
        TickAt(t.At);
        EXPECT_EQ(Released(), t.Released) << "at " << t.At << " ms";
    }
    EXPECT_THAT(Chart.Delays(), ElementsAre(100u, 100u, 100u));
    EXPECT_EQ(Engine.Snapshot().DelayedIn, 3u);
    ASSERT_TRUE(WaitForSent(3));
}

// The millisecond clock wraps after 49.7 days; a delay spanning the wrap
// still lasts its full length.
TEST_F(LatencyTest, DelayAcrossTheClockWrapLastsItsLength)
{
    Clock.Set(0xFFFFFFF0u);
    In();
    Clock.Set(0xFFFFFFF0u + 99);  // wrapped: 0x53
    Engine.ReleaseDueLatencyPackets();
    EXPECT_EQ(Released(), 0u);
    Clock.Set(0xFFFFFFF0u + 100);
    Engine.ReleaseDueLatencyPackets();
    EXPECT_EQ(Released(), 1u);
}

// A packet waits its whole delay from the moment it was queued, not from the
// start of that millisecond: a millisecond clock let it go up to 1 ms early.
TEST_F(LatencyTest, DelayCountsFromTheQueuingInstantNotItsMillisecond)
{
    Clock.AdvanceNs(700'000);  // 0.7 ms into millisecond 0
    In();
    const struct {
        std::uint64_t AtNs;  // after the start
        std::uint64_t Released;
    } steps[] = {{99'999'999, 0}, {100'699'999, 0}, {100'700'000, 1}};
    std::uint64_t now = 700'000;
    for (const auto& step : steps) {
        Clock.AdvanceNs(step.AtNs - now);
        now = step.AtNs;
        Engine.ReleaseDueLatencyPackets();
        EXPECT_EQ(Released(), step.Released) << "at " << step.AtNs << " ns";
    }
}

// A pass that stops at a packet not yet due arms the engine's timer for it,
// and so does a packet entering the empty queue: the latency thread sleeps
// until then instead of ticking.
TEST_F(LatencyTest, TheTimerIsArmedForTheOldestPacket)
{
    const auto armed = [this] {
        return WaitForOne(Engine.LatencyTimer, 0);
    };
    EXPECT_FALSE(armed());
    In();  // due at 100 ms on the manual clock: the real timer fires 100 ms from now
    Clock.Set(Start + 100);
    EXPECT_TRUE(WaitForOne(Engine.LatencyTimer, 2000)) << "armed when the packet entered the empty queue";
    Engine.ReleaseDueLatencyPackets();
    EXPECT_EQ(Released(), 1u);
    In();
    Clock.Set(Start + 150);
    EXPECT_TRUE(WaitForOne(Engine.LatencyTimer, 2000));
    std::uint64_t dueNs = 0;
    Engine.ReleaseDueLatencyPackets(SIZE_MAX, &dueNs);  // 50 ms early: armed again for the rest
    EXPECT_EQ(Released(), 1u);
    EXPECT_EQ(dueNs, Clock.NowNs() + 50'000'000u) << "the due time itself, not a wait that starts later";
    EXPECT_TRUE(WaitForOne(Engine.LatencyTimer, 2000)) << "armed by the pass that found nothing due";
    EXPECT_FALSE(armed()) << "one expiry per arming";
}

// The latency thread releases in batches and wakes the senders after each.
TEST_F(LatencyTest, ReleaseInBatchesSaysWhetherMoreMayBeDue)
{
    for (int i = 0; i < 5; ++i)
        In();
    Clock.Set(Start + 100);
    EXPECT_TRUE(Engine.ReleaseDueLatencyPackets(2));
    EXPECT_EQ(Released(), 2u);
    EXPECT_TRUE(Engine.ReleaseDueLatencyPackets(2));
    EXPECT_FALSE(Engine.ReleaseDueLatencyPackets(2));
    EXPECT_EQ(Released(), 5u);
}

// Release is strictly first in, first out: latency never reorders.
TEST_F(LatencyTest, ShortDelayWaitsBehindALongerOne)
{
    In(100);
    C.udDelayFrom = 10;
    Apply(sgLatency);
    In(200);
    TickAt(10);
    EXPECT_EQ(Released(), 0u);
    TickAt(100);
    EXPECT_EQ(Released(), 2u);
    ASSERT_TRUE(WaitForSent(2));
    const auto lengths =
        FlattenBatches(Driver.StackBatches(), [](const TSimulatedDriver::TFrame& f) { return f.Bytes.size(); });
    EXPECT_THAT(lengths, ElementsAre(100u, 200u));
}

TEST_F(LatencyTest, RandomDelayBlendsWithThePreviousOneAndStaysBelowTheUpperBound)
{
    C.rgDelaySettings = LatencyRandom;
    C.udDelayFrom = 100;
    C.udDelayTo = 200;
    C.udLatencyCorrelation = 50;
    Apply(sgLatency);
    {
        std::lock_guard shaper(Engine.ShaperLock);
        Engine.Random.SetSeed(77);
    }
    // The same decisions drawn by hand: a selection draw, then the delay;
    // the first selected packet gets a plain draw, later ones the blend.
    TRandom reference(77);
    std::int32_t previous = 0;
    for (int i = 0; i < 5000; ++i) {
        In();
        const std::int32_t delay = Engine.Counters.PreviousDelay;
        ASSERT_GE(delay, 100);
        ASSERT_LT(delay, 200);
        if (i < 3) {
            ASSERT_LE(reference.RandomRange(1, 100), 100);
            const std::int32_t drawn = reference.RandomRange(100, 200);
            const std::int32_t expected =
                previous == 0 ? drawn : static_cast<std::int32_t>(std::nearbyint(0.5 * previous + 0.5 * drawn));
            EXPECT_EQ(delay, expected) << "packet " << i;
            previous = delay;
        }
    }
    EXPECT_EQ(Engine.Snapshot().DelayedIn, 5000u);
}

TEST_F(LatencyTest, ShareSelectsPacketsAndZeroDelaysKeepNoHistory)
{
    struct {
        int Share;
        int Kind, From, To;
        std::uint64_t MinDelayed, MaxDelayed;  // of 9900 packets
    } cases[] = {
        {100, LatencyFixed, 100, 100, 9900, 9900},  // the draw is at most 99
        {1, LatencyFixed, 100, 100, 80, 120},       // about one in 99
        {100, LatencyRandom, 0, 0, 9900, 9900},
    };
    Driver.SetRecording(false);
    for (const auto& c : cases) {
        Engine.BeginSession();
        C.tbLatency = c.Share;
        C.rgDelaySettings = c.Kind;
        C.udDelayFrom = c.From;
        C.udDelayTo = c.To;
        C.udLatencyCorrelation = 50;
        Apply(sgLatency);
        for (int i = 0; i < 9900; ++i)
            In();
        const std::uint64_t delayed = Engine.Snapshot().DelayedIn;
        EXPECT_GE(delayed, c.MinDelayed) << "share " << c.Share;
        EXPECT_LE(delayed, c.MaxDelayed) << "share " << c.Share;
        if (c.To == 0) {
            EXPECT_EQ(Engine.Counters.PreviousDelay, 0);
        }
        // A packet without delay goes on at once only while nothing waits
        // ahead of it; from the first delayed packet on, every one queues.
        const std::uint64_t passed = Engine.Snapshot().SentPacketsIn;
        EXPECT_EQ(Engine.LatencyQueue->Count() + passed, 9900u) << "share " << c.Share;
        if (c.MinDelayed == 9900 && c.From > 0) {
            EXPECT_EQ(passed, 0u) << "every packet is delayed";
        }
        if (c.From == 0 && c.To == 0) {
            EXPECT_EQ(passed, 9900u) << "no packet waits for nothing";
        }
    }
}

// With latency on, tokens are taken once, when the packet is queued: a
// packet lost later has paid, and a duplicate pays once.
TEST_F(LatencyTest, TokensAreTakenOnceWhenThePacketIsQueued)
{
    C.udDelayFrom = 0;
    C.cmbRates = Session.Rates.IndexOfName("64 Kbps (single channel ISDN)");
    struct {
        bool Loss, Duplication;
        std::uint64_t Sent;
    } cases[] = {{true, false, 0}, {false, true, 2}};
    for (const auto& c : cases) {
        Engine.BeginSession();
        C.cbEnableLoss = c.Loss;
        C.rgLossType = EffectFixedNumber;
        C.tbPacketLoss = 1;
        C.cbEnableDuplication = c.Duplication;
        C.rgDuplicationType = EffectFixedNumber;
        C.tbDuplication = 1;
        Apply();
        Engine.Counters.TokensIn = 5000;
        In(100);
        EXPECT_EQ(Engine.Counters.TokensIn, 4900);
        TickAt(0);
        EXPECT_EQ(Engine.Counters.TokensIn, 4900);
        EXPECT_EQ(Engine.Snapshot().SentPacketsIn, c.Sent);
    }
}

TEST_F(LatencyTest, FullQueueDropsAndCountsInThePacketsDirection)
{
    Engine.LatencyQueueMaxBytes = 256 * 1024;
    Engine.BeginSession();
    C.udDelayFrom = 1000;
    Apply();
    int processed = 0;
    while (Engine.Snapshot().DroppedOut == 0 && processed < 10000) {
        Process(MakeFrame({.Length = 1514}), PACKET_FLAG_ON_SEND);
        ++processed;
    }
    const TCounterSnapshot s = Engine.Snapshot();
    ASSERT_EQ(s.DroppedOut, 1u);
    const std::size_t queued = Engine.LatencyQueue->Count();
    EXPECT_EQ(queued + 1, static_cast<std::size_t>(processed));
    EXPECT_GT(queued, 150u) << "a quarter MiB holds about 160 full frames";
    EXPECT_EQ(s.DelayedOut, queued) << "a refused packet is dropped, not delayed";
    EXPECT_LE(Engine.LatencyQueue->MemoryBytes(), Engine.LatencyQueueMaxBytes);

    TickAt(1000);
    EXPECT_TRUE(Engine.LatencyQueue->Empty());
    Process(MakeFrame({.Length = 1514}), PACKET_FLAG_ON_SEND);
    EXPECT_EQ(Engine.LatencyQueue->Count(), 1u) << "room again once released";
}

// Switching latency off does not flush the queue: queued packets leave at
// their time while new packets go straight on.
TEST_F(LatencyTest, SwitchingLatencyOffLeavesQueuedPacketsToTheirTime)
{
    In(100);
    C.cbEnableLatency = false;
    Apply(sgLatency);
    In(200);
    EXPECT_EQ(Released(), 1u);
    TickAt(100);
    EXPECT_EQ(Released(), 2u);
}

TEST_F(LatencyTest, SessionReleasesOnItsLatencyThread)
{
    C.udDelayFrom = 50;
    Session.StartEmulation();
    ASSERT_TRUE(Session.Running());
    {
        std::lock_guard shaper(Engine.ShaperLock);
        EXPECT_EQ(Engine.Random.Seed(), Start) << "each session reseeds the generator from the clock";
    }
    ASSERT_TRUE(WaitForTakeOver());
    Driver.Inject(AdapterA, PACKET_FLAG_ON_RECEIVE, MakeFrame({.Length = 100}));
    for (int i = 0; i < 5000 && Engine.Snapshot().DelayedIn == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Engine.Snapshot().DelayedIn, 1u);
    EXPECT_EQ(SentFrames(), 0u);
    Clock.Advance(50);
    EXPECT_TRUE(WaitForSent(1));
    Session.StopEmulation();
    EXPECT_TRUE(Messages.Errors().empty());
}

}  // namespace
}  // namespace lagforge::test
