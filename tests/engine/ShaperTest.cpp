#include "engine/Shaper.h"
#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

#include <thread>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;

class ShaperTest : public EngineFixture {
protected:
    ShaperTest()
    {
        Session.Rates.Add(MakeShapingRate("test", "8000"));
        Engine.BeginSession();
        Session.UpdateSettings(sgAll);
    }

    // Sets a speed limit in bits per second ("8000", "1000000:unlimited").
    void SetRate(const char* rate)
    {
        Session.Rates[static_cast<std::size_t>(Session.Rates.IndexOfName("test"))] = MakeShapingRate("test", rate);
        Session.Controls.cmbRates = Session.Rates.IndexOfName("test");
        Session.UpdateSettings(sgRate);
    }
    void In(std::size_t length, std::uint8_t tag = 0)
    {
        Process(MakeFrame({.Length = length, .Fill = tag}), PACKET_FLAG_ON_RECEIVE);
    }
    std::vector<int> SentTags() const
    {
        return FlattenBatches(Driver.StackBatches(),
                              [](const TSimulatedDriver::TFrame& f) { return static_cast<int>(f.Bytes.back()); });
    }
};

// The bucket holds one second of traffic, but never less than one full frame.
TEST_F(ShaperTest, RefillAddsAPeriodsWorthUpToTheBucketSize)
{
    struct {
        const char* Rate;
        int Ticks;  // of 10 ms
        double TokensIn, TokensOut;
    } cases[] = {
        {"8000", 1, 10, 10},             // 1000 bytes per second
        {"8000", 151, 1510, 1510},
        {"8000", 152, 1514, 1514},       // capped at one frame, not at 1000
        {"8000", 1000, 1514, 1514},
        {"1000000", 1, 1250, 1250},      // 125 000 bytes per second
        {"1000000", 100, 125000, 125000},
        {"1000000", 1000, 125000, 125000},
        {"1000000:Unlimited", 5, 6250, 0},  // an unlimited direction has no bucket
    };
    for (const auto& c : cases) {
        Engine.BeginSession();
        SetRate(c.Rate);
        for (int i = 0; i < c.Ticks; ++i)
            Engine.RefillTokens(10);
        EXPECT_DOUBLE_EQ(Engine.Counters.TokensIn, c.TokensIn) << c.Rate << ", " << c.Ticks << " ticks";
        EXPECT_DOUBLE_EQ(Engine.Counters.TokensOut, c.TokensOut) << c.Rate << ", " << c.Ticks << " ticks";
    }
}

// What a direction queued while it was limited leaves at the next release
// once its rate is unlimited, although no further packet of that direction
// comes to flush it; the limited direction keeps waiting for tokens.
TEST_F(ShaperTest, BacklogIsReleasedWhenTheRateBecomesUnlimited)
{
    SetRate("8000");
    for (std::uint8_t i = 1; i <= 3; ++i)
        In(100, i);
    Process(MakeFrame({.Length = 100}), PACKET_FLAG_ON_SEND);
    ASSERT_EQ(Engine.Counters.ShaperQueueIn->Count(), 3u);
    ASSERT_EQ(Engine.Counters.ShaperQueueOut->Count(), 1u);

    SetRate("Unlimited:8000");
    EXPECT_FALSE(Engine.DequeueShaperQueues());
    ASSERT_TRUE(WaitForSent(3));
    EXPECT_THAT(SentTags(), ElementsAre(1, 2, 3));
    EXPECT_EQ(Engine.Counters.ShaperQueueIn->Count(), 0u);
    EXPECT_EQ(Engine.Counters.ShaperQueueOut->Count(), 1u);
    EXPECT_EQ(Driver.SentToWire(), 0u);
}

TEST_F(ShaperTest, DequeueReleasesOldestFirstWhileTokensCoverThem)
{
    SetRate("8000");
    for (std::uint8_t i = 1; i <= 3; ++i)
        In(100, i);
    ASSERT_EQ(Engine.Counters.ShaperQueueIn->Count(), 3u);
    Engine.Counters.TokensIn = 250;
    Engine.DequeueShaperQueues();
    ASSERT_TRUE(WaitForSent(2));
    EXPECT_THAT(SentTags(), ElementsAre(1, 2));
    EXPECT_EQ(Engine.Counters.TokensIn, 50) << "the packets took their tokens on the way";
    EXPECT_EQ(Engine.Counters.ShaperQueueIn->Count(), 1u);

    // The dequeuer releases in batches, saying whether it stopped at the limit.
    Engine.Counters.TokensIn = 1000;
    EXPECT_TRUE(Engine.DequeueShaperQueues(0));
    EXPECT_FALSE(Engine.DequeueShaperQueues(1));
    EXPECT_TRUE(Engine.Counters.ShaperQueueIn->Empty());
}

TEST_F(ShaperTest, LongPacketAtTheHeadBlocksThoseBehindIt)
{
    SetRate("8000");
    In(1500, 1);
    In(100, 2);
    Engine.Counters.TokensIn = 1000;
    Engine.DequeueShaperQueues();
    EXPECT_EQ(Engine.Counters.ShaperQueueIn->Count(), 2u) << "the short packet waits behind the long one";
    int ticks = 0;
    while (Engine.Counters.ShaperQueueIn->Count() == 2 && ticks < 1000) {
        Engine.RefillTokens(10);
        Engine.DequeueShaperQueues();
        ++ticks;
    }
    EXPECT_EQ(ticks, 50) << "1000 bytes per second: 500 more bytes take half a second";
    ASSERT_TRUE(WaitForSent(1));
    EXPECT_THAT(SentTags(), ElementsAre(1));
}

// The latency-on path takes the tokens in DelayPacket instead: the dequeuer
// sees them lowered just the same.
TEST_F(ShaperTest, ReleaseWithLatencyOnTakesTokensWhenQueuedForLatency)
{
    Session.Controls.cbEnableLatency = true;
    Session.Controls.udDelayFrom = 1;
    Session.UpdateSettings(sgLatency);
    SetRate("8000");
    for (std::uint8_t i = 1; i <= 3; ++i)
        In(100, i);
    Engine.Counters.TokensIn = 250;
    Engine.DequeueShaperQueues();
    EXPECT_EQ(Engine.LatencyQueue->Count(), 2u);
    EXPECT_EQ(Engine.Counters.TokensIn, 50);
}

// A plain test: the period is THelper's static choice, no engine needed (a
// suite of its own, as one suite cannot mix TEST and TEST_F).
TEST(ShaperTimerTest, TimerPeriodIsAtLeastTenMilliseconds)
{
    EXPECT_GE(THelper::TimerPeriod(), MinTokenTimerPeriod);
}

TEST_F(ShaperTest, SessionThreadsRefillAndReleaseOnTheirOwn)
{
    Session.Controls.cmbRates = Session.Rates.IndexOfName("64 Kbps (single channel ISDN)");
    StartCapturing();
    for (std::uint8_t i = 1; i <= 5; ++i)
        Driver.Inject(AdapterA, PACKET_FLAG_ON_RECEIVE, MakeFrame({.Length = 100, .Fill = i}));
    // 8000 bytes per second: 500 bytes take about 60 ms.
    ASSERT_TRUE(WaitForSent(5));
    EXPECT_THAT(SentTags(), ElementsAre(1, 2, 3, 4, 5));
    EXPECT_GE(Engine.TimerPeriod.load(), MinTokenTimerPeriod);
    // THelper steps the corruption state at once, then every second.
    bool stepped = false;
    for (int i = 0; i < 5000 && !stepped; ++i) {
        {
            std::lock_guard shaper(Engine.ShaperLock);
            stepped = Engine.Counters.SecondsSinceCorruption > 0;
        }
        if (!stepped)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(stepped);
    Session.StopEmulation();
    EXPECT_TRUE(Messages.Errors().empty());
}

}  // namespace
}  // namespace lagforge::test
