/*
 * Tests for the engine's loss, duplication, corruption and reordering effects, and for the chart's
 * notification limit. Each test sets controls on C and pushes them into the engine with Apply. It
 * then feeds incoming or outgoing frames through the fixture's Process. Results are read from
 * three places: the simulated driver's stack and wire batches, the counter snapshot, and the
 * per-packet trace of the recording chart. Byte 41 of each frame carries a tag, so the order of
 * delivered packets can be read back. Tests that loop over cases call BeginSession for each case
 * so the counters start again from zero.
 */
#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

#include <bit>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;

class ImpairmentsTest : public EngineFixture {
protected:
    ImpairmentsTest()
    {
        Engine.BeginSession();
        Engine.SetChartSink(&Chart);
        Apply();
    }
    // Detaches the chart before the Chart member is destroyed, so the engine keeps no pointer to
    // it afterwards.
    ~ImpairmentsTest() override { Engine.SetChartSink(nullptr); }

    void Apply(std::uint8_t group = sgAll) { Session.UpdateSettings(group); }
    // Reseeds the engine's generator while holding ShaperLock, so the draws that follow repeat
    // from run to run.
    void Seed(std::uint32_t seed)
    {
        std::lock_guard shaper(Engine.ShaperLock);
        Engine.Random.SetSeed(seed);
    }

    static TBytes Frame(std::size_t length = 100, std::uint8_t tag = 0)
    {
        // Builds at least 42 bytes so a whole UDP header exists, then cuts the frame to the length
        // asked for. Frame(30) is therefore a truncated 30-byte frame with no tag, while
        // Frame(100, 7) is 100 bytes with byte 41 set to 7.
        TBytes f = MakeFrame({.Protocol = TL4::Udp, .Length = std::max<std::size_t>(length, 42)});
        f.resize(length);
        if (length > 41)
            f[41] = tag;  // last byte of the UDP header: tells packets apart
        return f;
    }
    void In(std::size_t length = 100, std::uint8_t tag = 0) { Process(Frame(length, tag), PACKET_FLAG_ON_RECEIVE); }
    // Waits until the senders have handed on everything queued; false after 10 s.
    bool WaitUntilSent()
    {
        // Polls 10000 times at 1 ms intervals, which gives the 10 s limit.
        for (int i = 0; i < 10000; ++i) {
            if (Senders.QueuedCount() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void Out(std::size_t length = 100, std::uint8_t tag = 0) { Process(Frame(length, tag), PACKET_FLAG_ON_SEND); }

    // Frames handed to the stack (incoming) or the wire (outgoing), in order.
    static std::vector<TBytes> Frames(const std::vector<TSimulatedDriver::TBatch>& batches)
    {
        return FlattenBatches(batches, [](const TSimulatedDriver::TFrame& f) { return f.Bytes; });
    }
    static std::vector<int> Tags(const std::vector<TBytes>& frames)
    {
        std::vector<int> tags;
        // Uses at(41), so a frame shorter than 42 bytes throws instead of giving a tag.
        for (const TBytes& f : frames)
            tags.push_back(f.at(41));
        return tags;
    }

    // An alias for the session's controls; the engine sees a change only after Apply.
    TEffectControls& C = Session.Controls;
    TRecordingChart Chart;
};

TEST_F(ImpairmentsTest, FixedNumberLossCountsEachDirectionSeparately)
{
    struct {
        int N;
        std::vector<std::string> InTrace;  // the same for the outgoing packets
    } cases[] = {
        {3, {"", "", "L", "", "", "L", "", "", "L"}},
        {1, {"L", "L", "L", "L", "L", "L", "L", "L", "L"}},
    };
    for (const auto& c : cases) {
        // The chart is not cleared between cases, so `before` marks where this case's trace
        // entries begin.
        Engine.BeginSession();
        C.cbEnableLoss = true;
        C.rgLossType = EffectFixedNumber;
        C.tbPacketLoss = c.N;
        Apply(sgLoss);
        const std::size_t before = Chart.Trace().size();
        for (int i = 0; i < 9; ++i) {
            In();
            Out();
        }
        const auto trace = Chart.Trace();
        std::vector<std::string> in, out;
        // In and Out alternate and each adds one trace entry, so even offsets belong to incoming
        // packets and odd ones to outgoing. With N = 3, every third packet of each direction shows
        // "L".
        for (std::size_t i = before; i < trace.size(); ++i)
            ((i - before) % 2 == 0 ? in : out).push_back(trace[i]);
        EXPECT_EQ(in, c.InTrace) << "N = " << c.N;
        EXPECT_EQ(out, c.InTrace) << "N = " << c.N;
        const TCounterSnapshot s = Engine.Snapshot();
        // With 9 packets per direction, N = 3 gives 3 drops and N = 1 gives 9.
        EXPECT_EQ(s.DroppedIn, 9u / c.N);
        EXPECT_EQ(s.DroppedOut, 9u / c.N);
    }
}

TEST_F(ImpairmentsTest, LostPacketIsNeverDuplicated)
{
    C.cbEnableLoss = C.cbEnableDuplication = true;
    C.rgLossType = C.rgDuplicationType = EffectFixedNumber;
    C.tbPacketLoss = C.tbDuplication = 3;
    Apply();
    for (int i = 0; i < 6; ++i)
        In();
    // Packets 3 and 6 are lost. Duplication, also set to every third packet, adds no "D" and no
    // count, so a lost packet is never duplicated.
    EXPECT_THAT(Chart.Trace(), ElementsAre("", "", "L", "", "", "L"));
    EXPECT_EQ(Engine.Snapshot().DuplicatedIn, 0u);
}

TEST_F(ImpairmentsTest, FullShareWithRunsOfOneLosesEveryPacket)
{
    C.cbEnableLoss = true;
    C.rgLossType = EffectPercentage;
    // The share equals the default resolution of 1000. Combined with runs of exactly one packet,
    // every packet is lost, even for the extreme seeds 0 and 0xFFFFFFFF: 4 seeds × 1000 packets =
    // 4000 drops.
    C.tbPacketLoss = 1000;  // P = R
    C.udLossLo = C.udLossHi = 1;
    Apply();
    Driver.SetRecording(false);
    for (std::uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        Seed(seed);
        for (int i = 0; i < 1000; ++i)
            In();
    }
    EXPECT_EQ(Engine.Snapshot().DroppedIn, 4000u);
    EXPECT_EQ(Engine.Snapshot().SentPacketsIn, 0u);
}

// The start probability of a run is scaled by the mean run length, so the
// long-run share of lost packets is P / R whatever the run bounds, and
// whatever the resolution (10000 steps are 0.01 percent each).
TEST_F(ImpairmentsTest, LongRunLossShareIsPOverRForAnyRunBounds)
{
    struct {
        // R defaults to 1000; a fourth initializer changes the resolution. For example, {50, 1, 1,
        // 100} expects a 50 percent loss share, and {20, 1, 20} expects 2 percent, give or take
        // 0.16 points.
        int P, Lo, Hi, R = 1000;
    } cases[] = {{100, 1, 1},         {100, 1, 5},         {100, 7, 3},          {100, 10, 10}, {300, 2, 4},
                 {20, 1, 20},         {100, 1, 1, 10000},  {300, 2, 6, 10000},   {50, 1, 1, 100}};
    Driver.SetRecording(false);
    // No chart is attached during these 100000-packet runs.
    Engine.SetChartSink(nullptr);
    constexpr int Packets = 100'000;
    for (const auto& c : cases) {
        Engine.BeginSession();
        Seed(2024);
        {
            std::lock_guard settings(Engine.SettingsLock);
            Engine.Settings.LossPercentageResolution = c.R;
        }
        C.cbEnableLoss = true;
        C.rgLossType = EffectPercentage;
        C.tbPacketLoss = c.P;
        C.udLossLo = c.Lo;
        C.udLossHi = c.Hi;
        Apply(sgLoss);
        for (int i = 0; i < Packets; ++i) {
            In(60);
            // A packet the sender's full queue refuses counts as dropped
            // too: never outrun the sender by more than its queue holds.
            if (i % 5000 == 4999) {
                ASSERT_TRUE(WaitUntilSent());
            }
        }
        const double share = static_cast<double>(Engine.Snapshot().DroppedIn) / Packets;
        const double expected = static_cast<double>(c.P) / c.R;
        // The tolerance is relative: 8 percent of the expected share. A case expecting 10 percent
        // passes between 9.2 and 10.8 percent.
        EXPECT_NEAR(share, expected, expected * 0.08) << "P " << c.P << ", runs " << c.Lo << ".." << c.Hi << ", R " << c.R;
    }
}

// Also: one duplicated 100-byte incoming packet adds 2 packets and 200 bytes
// to the sent counters, 1 to the duplicated and 1 to the effect counter.
TEST_F(ImpairmentsTest, DuplicatedCorruptedPacketIsSentTwiceWithTheSameFlippedBit)
{
    C.cbCorruption = true;
    C.rbCorrupt = CorruptPercent;
    // At this setting the test expects every packet to be corrupted, and tbDuplication = 1
    // duplicates every packet. The single trace entry is therefore "CD".
    C.tbCorruption = 1000;
    C.cbEnableDuplication = true;
    C.rgDuplicationType = EffectFixedNumber;
    C.tbDuplication = 1;
    Apply();
    const TBytes original = Frame(100, 7);
    Process(original, PACKET_FLAG_ON_RECEIVE);
    ASSERT_TRUE(WaitForSent(2));
    const auto frames = Frames(Driver.StackBatches());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], frames[1]);
    int flipped = 0;
    for (std::size_t i = 0; i < original.size(); ++i)
        flipped += std::popcount(static_cast<unsigned>(original[i] ^ frames[0][i]));
    EXPECT_EQ(flipped, 1);
    EXPECT_EQ(frames[0].back(), original.back()) << "the last byte is never hit";
    EXPECT_THAT(Chart.Trace(), ElementsAre("CD"));

    TCounterSnapshot expected;
    expected.SentPacketsIn = 2;
    expected.SentBytesIn = 200;
    expected.DuplicatedIn = 1;
    expected.CorruptedIn = 1;
    expected.EffectPacketsIn = 1;
    EXPECT_EQ(Engine.Snapshot(), expected);
}

TEST_F(ImpairmentsTest, CorruptionOfTheShortestFramesStaysInsideThem)
{
    C.cbCorruption = true;
    C.rbCorrupt = CorruptPercent;
    C.tbCorruption = 1000;
    Apply();
    Process({0x00}, PACKET_FLAG_ON_RECEIVE);
    TPacketBuffer empty = Buffer({0x00}, PACKET_FLAG_ON_RECEIVE);
    // A buffer built from one byte with Length then set to zero tests corruption of an empty
    // packet. Both packets must count as corrupted without either frame growing.
    empty.Length = 0;
    Engine.ProcessPacket({AdapterA, &empty}, RouteByDirection);
    ASSERT_TRUE(WaitForSent(2));
    const auto frames = Frames(Driver.StackBatches());
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0].size(), 1u);
    EXPECT_EQ(std::popcount(static_cast<unsigned>(frames[0][0])), 1) << "a one-byte frame has its only byte hit";
    EXPECT_TRUE(frames[1].empty());
    EXPECT_EQ(Engine.Snapshot().CorruptedIn, 2u);
}

TEST_F(ImpairmentsTest, HeldPacketLeavesRightAfterGapPacketsOfItsDirection)
{
    std::size_t sent = 0;
    for (int gap : {1, 3}) {
        Engine.BeginSession();
        // Stack batches build up across sessions; frames up to `before` belong to earlier cases.
        const std::size_t before = Frames(Driver.StackBatches()).size();
        C.cbEnableReordering = true;
        C.tbReordering = 1000;  // every packet is chosen
        C.udReorderingGap = gap;
        Apply(sgReordering);
        In(100, 100);  // held
        {
            std::lock_guard settings(Engine.SettingsLock);
            // From now on no packet is chosen, so only the tag-100 packet is held.
            Engine.Settings.ReorderingShare = 0;  // none from now on
        }
        Out(100, 200);  // the other direction does not release it
        for (int i = 1; i <= gap; ++i)
            In(100, static_cast<std::uint8_t>(i));
        // Outgoing frames go to the wire, not the stack, so only incoming tags appear. For gap 3
        // the stack receives tags 1, 2, 3, 100, and `sent` counts both directions across all
        // cases.
        sent += static_cast<std::size_t>(gap) + 2;
        ASSERT_TRUE(WaitForSent(sent));
        std::vector<int> expected;
        for (int i = 1; i <= gap; ++i)
            expected.push_back(i);
        expected.push_back(100);
        const auto frames = Frames(Driver.StackBatches());
        EXPECT_EQ(Tags({frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end()}), expected)
            << "gap " << gap;
        EXPECT_EQ(Engine.Snapshot().ReorderedIn, 1u);
    }
}

TEST_F(ImpairmentsTest, ChosenPacketGoesOnAtOnceWhenItsReorderQueueIsFull)
{
    // Set before BeginSession, as is the latency queue limit in LatencyTest.
    Engine.MaxQueueSize = 10;
    Engine.BeginSession();
    C.cbEnableReordering = true;
    C.tbReordering = 1000;
    // With a gap of 1000, none of the ten held packets is released within 11 packets. Tags 0 to 9
    // stay queued, and the eleventh (tag 10) goes on at once, with no effect mark on the chart.
    C.udReorderingGap = 1000;
    Apply();
    for (int i = 0; i < 11; ++i)
        In(100, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(WaitForSent(1));
    EXPECT_THAT(Tags(Frames(Driver.StackBatches())), ElementsAre(10));
    EXPECT_EQ(Engine.Counters.ReorderQueueIn->Count(), 10u);
    EXPECT_EQ(Engine.Snapshot().ReorderedIn, 10u) << "the eleventh was not held";
    EXPECT_EQ(Chart.Trace().back(), "");
}

TEST_F(ImpairmentsTest, DuplicateChosenForReorderingIsHeldWithBothCopies)
{
    C.cbEnableDuplication = true;
    C.rgDuplicationType = EffectFixedNumber;
    C.tbDuplication = 1;
    C.cbEnableReordering = true;
    C.tbReordering = 1000;
    C.udReorderingGap = 1;
    Apply();
    // Packet 1 is duplicated and chosen for reordering, so both copies are held. Packet 2 then
    // meets the gap of one and releases them behind itself, giving tags 2, 1, 1.
    In(100, 1);
    {
        std::lock_guard settings(Engine.SettingsLock);
        Engine.Settings.ReorderingShare = 0;
        Engine.Settings.DuplicationEnabled = false;
    }
    In(100, 2);
    ASSERT_TRUE(WaitForSent(3));
    EXPECT_THAT(Tags(Frames(Driver.StackBatches())), ElementsAre(2, 1, 1));
    EXPECT_EQ(Engine.Snapshot().SentPacketsIn, 3u);
}

TEST_F(ImpairmentsTest, SwitchingReorderingOffDiscardsHeldPackets)
{
    C.cbEnableReordering = true;
    C.tbReordering = 1000;
    Apply();
    In(100, 1);
    C.cbEnableReordering = false;
    // Turning reordering off drops packet 1 from the queue; only tag 2 is ever delivered.
    Apply(sgReordering);
    In(100, 2);
    ASSERT_TRUE(WaitForSent(1));
    EXPECT_THAT(Tags(Frames(Driver.StackBatches())), ElementsAre(2));
    EXPECT_TRUE(Engine.Counters.ReorderQueueIn->Empty());
}

TEST_F(ImpairmentsTest, BitErrorRatioCorruptsEveryPacketThatCompletesTheBitCount)
{
    C.cbCorruption = true;
    C.rbCorrupt = CorruptBitRatio;
    C.leCorruptBerValue = "1e-6";
    Apply();
    Driver.SetRecording(false);
    // A 1000-byte frame is 8000 bits. At one error per 10^6 bits, every 125th packet completes the
    // count, giving 1-based positions 125, 250 and 375.
    for (int i = 0; i < 375; ++i)
        In(1000);
    const auto trace = Chart.Trace();
    std::vector<std::size_t> corrupted;
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i] == "C")
            corrupted.push_back(i + 1);
    EXPECT_THAT(corrupted, ElementsAre(125u, 250u, 375u));
}

// THelper steps the state once a second; here the test does.
TEST_F(ImpairmentsTest, BitErrorRateCorruptsUpToItsCountPerUnitOfTime)
{
    C.cbCorruption = true;
    C.rbCorrupt = CorruptBitRate;
    Driver.SetRecording(false);

    // "per second": the first N packets of each second.
    C.leCorruptBerValue = "3";
    C.cmbCorruptBerUnit = BerPerSecond;
    Apply();
    for (int second = 0; second < 4; ++second) {
        // Each call stands in for one second of the helper's stepping. With a value of 3 per
        // second, the first three of each ten packets are corrupted.
        Engine.ResetCorruptionRate();
        for (int i = 0; i < 10; ++i)
            In();
    }
    const auto trace = Chart.Trace();
    for (int second = 0; second < 4; ++second) {
        const std::vector<std::string> part(trace.begin() + second * 10, trace.begin() + second * 10 + 10);
        EXPECT_THAT(part, ElementsAre("C", "C", "C", "", "", "", "", "", "", "")) << "second " << second;
    }

    // Longer units: one packet each time enough seconds have passed.
    struct {
        int Unit;
        const char* Value;
        int Every;  // seconds between corrupted packets
    } cases[] = {{BerPerMinute, "2", 30}, {BerPerHour, "60", 60}, {BerPerMinute, "0", 0}};
    for (const auto& c : cases) {
        Engine.BeginSession();
        C.cmbCorruptBerUnit = c.Unit;
        C.leCorruptBerValue = c.Value;
        Apply(sgCorruption);
        std::vector<int> seconds;
        for (int second = 1; second <= 180; ++second) {
            Engine.ResetCorruptionRate();
            const auto corruptedBefore = Engine.Snapshot().CorruptedIn;
            In();
            In();
            if (Engine.Snapshot().CorruptedIn != corruptedBefore)
                seconds.push_back(second);
            // Two packets are sent each second, but at most one of them may use up the allowance.
            EXPECT_LE(Engine.Snapshot().CorruptedIn - corruptedBefore, 1u);
        }
        std::vector<int> expected;
        for (int s = c.Every; c.Every > 0 && s <= 180; s += c.Every)
            expected.push_back(s);
        EXPECT_EQ(seconds, expected) << "value " << c.Value;
    }
}

TEST_F(ImpairmentsTest, ChartGetsAtMost4096NotificationsOfACodePerSecond)
{
    C.cbEnableLoss = true;
    C.rgLossType = EffectFixedNumber;
    C.tbPacketLoss = 1;
    Apply();
    const auto count = [&](std::uint32_t code) {
        std::size_t n = 0;
        for (const auto& post : Chart.Posts())
            n += post.Code == code;
        return n;
    };
    for (int i = 0; i < 5000; ++i)
        In();
    const std::size_t firstWindow = count(ChartPacketEntered);
    EXPECT_LE(firstWindow, 4096u);
    // Entry and loss notifications share the 4096 limit of the current window, so the first window
    // shows 4095 or 4096 entries.
    EXPECT_GE(firstWindow, 4095u);
    EXPECT_EQ(count(ChartLost), firstWindow);

    // Exactly 1000 ms later is still the first window; one more millisecond starts a new one.
    Clock.Advance(1000);
    In();
    EXPECT_EQ(count(ChartPacketEntered), firstWindow) << "still the same window";
    Clock.Advance(1);
    for (int i = 0; i < 5000; ++i)
        In();
    // The first notification of a window restarts it; each code then counts on.
    EXPECT_EQ(count(ChartPacketEntered) - firstWindow, 4096u);
    EXPECT_EQ(count(ChartLost) - firstWindow, 4095u);
    // 5000 + 1 + 5000 packets are all lost, even though the chart saw far fewer notifications.
    EXPECT_EQ(Engine.Snapshot().DroppedIn, 10001u) << "the limit is on the chart, not on the effects";
}

// A bridge packet changes its flags when it is handed to the other adapter;
// the second copy of a duplicate must still be counted like the first.
TEST_F(ImpairmentsTest, BothCopiesOfARoutedDuplicateCountInTheDirectionEmulated)
{
    C.cbEnableDuplication = true;
    C.rgDuplicationType = EffectFixedNumber;
    C.tbDuplication = 1;
    Apply();
    // A packet received on AdapterB and routed to the other adapter leaves on the wire flagged
    // ON_SEND. Both copies must still count as incoming, in sent packets and not outgoing ones.
    Process(Frame(100, 1), PACKET_FLAG_ON_RECEIVE, AdapterB, RouteToAdapter);
    ASSERT_TRUE(WaitForSent(2));
    const auto flags =
        FlattenBatches(Driver.WireBatches(), [](const TSimulatedDriver::TFrame& f) { return f.DeviceFlags; });
    EXPECT_THAT(flags, ElementsAre(PACKET_FLAG_ON_SEND, PACKET_FLAG_ON_SEND));
    EXPECT_EQ(Engine.Snapshot().SentPacketsIn, 2u);
    EXPECT_EQ(Engine.Snapshot().SentPacketsOut, 0u);
}

}  // namespace
}  // namespace lagforge::test
