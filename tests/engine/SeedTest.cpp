// A session started from a fixed seed replays its impairment decisions: the
// same packets offered give the same losses, duplicates, reorderings and
// corruptions.

#include "tests/engine/EngineFixture.h"

namespace lagforge::test {
namespace {

class SeedTest : public EngineFixture {
protected:
    SeedTest()
    {
        TEffectControls& c = Session.Controls;
        c.cbEnableLoss = true;
        c.tbPacketLoss = 20;
        c.cbEnableDuplication = true;
        c.tbDuplication = 15;
        c.cbEnableReordering = true;
        c.tbReordering = 10;
        c.udReorderingGap = 2;
        c.cbCorruption = true;
        c.tbCorruption = 10;
        Session.UpdateSettings(sgAll);
    }

    // One session from `seed` (the clock's when none), offered the same 2000
    // packets each way; the counters at its end.
    TCounterSnapshot RunSession(std::optional<std::uint32_t> seed)
    {
        Engine.FixedSeed = seed;
        StartCapturing();
        for (int i = 0; i < 2000; ++i) {
            const TBytes frame = MakeFrame({.Protocol = TL4::Udp, .Length = 60 + static_cast<std::size_t>(i % 900)});
            Process(frame, i % 2 ? PACKET_FLAG_ON_RECEIVE : PACKET_FLAG_ON_SEND);
        }
        const TCounterSnapshot counters = Engine.Snapshot();
        Session.StopEmulation();
        return counters;
    }
};

TEST_F(SeedTest, TheSameSeedMakesTheSameDecisions)
{
    const TCounterSnapshot first = RunSession(4242);
    EXPECT_EQ(Engine.SessionSeed, 4242u);
    Clock.Advance(12345);
    const TCounterSnapshot second = RunSession(4242);
    EXPECT_EQ(first, second);
    for (const TCounterField& field : CounterFields)
        EXPECT_EQ(first.*field.Member, second.*field.Member) << field.Name;
    EXPECT_GT(first.DroppedIn, 0u);
    EXPECT_GT(first.DuplicatedOut, 0u);
    EXPECT_GT(first.CorruptedIn, 0u);

    EXPECT_NE(RunSession(4243), first) << "another seed, other decisions";
    // Without a seed the session starts from the clock, and says so.
    Clock.Advance(777);
    RunSession(std::nullopt);
    EXPECT_EQ(Engine.SessionSeed, Clock.NowMs());
}

}  // namespace
}  // namespace lagforge::test
