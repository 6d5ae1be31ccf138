// Every engine thread at once, for the sanitizers: the capture thread, two
// more threads feeding the pipeline as a bridge's capture threads would, the
// latency thread, TDequeuer, THelper and its token timer, both capture
// writers and the senders, while the main thread changes settings.

#include "engine/LibpcapWriter.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/PcapReader.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace lagforge::test {
namespace {

class SessionStressTest : public EngineFixture {
protected:
    // Stopping here also runs when an ASSERT ends the test early, so no engine thread outlives the
    // test.
    ~SessionStressTest() override { Session.StopEmulation(); }

    // Holds the before and after capture files.
    TTempFolder Dir{"lagforge-stress"};
};

TEST_F(SessionStressTest, AllThreadsRunTogetherAndEveryPacketIsAccountedFor)
{
    constexpr std::uint64_t SourcePackets = 30'000;
    constexpr int ExtraThreads = 2;
    constexpr int ExtraPackets = 10'000;

    // With recording off, the driver does not keep the 50000 frames of this run.
    Driver.SetRecording(false);
    // Like "30007:Unlimited" in the settings tests, this shapes incoming traffic to 20000000 / 8 =
    // 2500000 bytes per second and leaves outgoing traffic unlimited.
    Session.Rates.Add(MakeShapingRate("stress", "20000000:Unlimited"));
    auto& c = Session.Controls;
    c.cmbRates = Session.Rates.IndexOfName("stress");
    c.cbEnableLatency = true;
    c.rgDelaySettings = LatencyRandom;
    c.udDelayFrom = 0;
    c.udDelayTo = 5;
    c.tbLatency = 50;
    c.udLatencyCorrelation = 30;
    c.cbEnableLoss = true;
    c.tbPacketLoss = 50;
    c.udLossLo = 1;
    c.udLossHi = 3;
    c.cbEnableDuplication = true;
    c.tbDuplication = 50;
    c.cbEnableReordering = true;
    c.tbReordering = 50;
    c.udReorderingGap = 3;
    c.cbCorruption = true;
    c.tbCorruption = 50;
    c.cbBlocking = true;
    // The extra threads send every seventh frame to port 5353.
    c.leBlocking = "u5353";
    c.cbEnableCapture = true;
    c.beCaptureBefore = (Dir / "before.pcap").string();
    c.beCaptureAfter = (Dir / "after.pcap").string();
    // The chart sink is attached so the engine's chart output also runs during the stress.
    TRecordingChart chart;
    Engine.SetChartSink(&chart);

    Session.StartEmulation();
    ASSERT_TRUE(Session.Running());

    std::atomic<bool> stop{false};
    // Advances the manual clock by 1 every 200 microseconds, so time-driven work moves while
    // packets flow.
    std::thread ticker([&] {
        while (!stop.load()) {
            Clock.Advance(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // The read that delivers the last packet; the capture thread has
    // processed that batch once it reads again.
    std::atomic<std::uint64_t> produced{0};
    // UINT64_MAX stands until the last packet is read, so the wait loop below keeps waiting until
    // then.
    std::atomic<std::uint64_t> lastRead{UINT64_MAX};
    const TBytes frame = MakeFrame({.Length = 300});
    Driver.SetPacketSource(AdapterA, [&](TPacketBuffer& b) {
        const std::uint64_t n = produced.load();
        // Returning false tells the driver the source has no more packets.
        if (n == SourcePackets)
            return false;
        if (n + 1 == SourcePackets)
            lastRead.store(Driver.ReadCalls());
        produced.store(n + 1);
        b = Buffer(frame, n % 2 ? PACKET_FLAG_ON_SEND : PACKET_FLAG_ON_RECEIVE);
        return true;
    });

    std::vector<std::thread> extra;
    for (int t = 0; t < ExtraThreads; ++t) {
        extra.emplace_back([&, t] {
            for (int i = 0; i < ExtraPackets; ++i) {
                const TBytes f = MakeFrame({.DstPort = static_cast<std::uint16_t>(i % 7 ? 80 : 5353),
                                            .Length = static_cast<std::size_t>(60 + i % 1400)});
                TPacketBuffer b = Buffer(f, (i + t) % 2 ? PACKET_FLAG_ON_SEND : PACKET_FLAG_ON_RECEIVE);
                // These threads call ProcessPacket directly, as a bridge's capture threads would,
                // racing the capture thread.
                Engine.ProcessPacket({AdapterB, &b}, RouteToAdapter);
            }
        });
    }

    // The main thread keeps changing settings and reading counters meanwhile.
    const std::uint8_t groups[] = {sgRate, sgLatency, sgLoss, sgDuplication, sgReordering, sgCorruption, sgBlocking};
    // The loop ends once the source has produced every packet, and each pass cycles through the
    // setting groups.
    for (int i = 0; produced.load() < SourcePackets; ++i) {
        c.udDelayTo = 2 + i % 5;
        c.udReorderingGap = 1 + i % 4;
        Session.UpdateSettings(groups[i % std::size(groups)]);
        // Alternating between 10 and 20000 makes the shaper queue limit switch between dropping
        // and accepting.
        Engine.MaxQueueSize = i % 2 ? 10 : 20000;
        Engine.Snapshot();
        Engine.TakeTotalBytesIn();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& t : extra)
        t.join();
    // Waits, for at most about 10 seconds, until the capture thread reads again after the read
    // that delivered the last packet.
    for (int i = 0; i < 10000 && Driver.ReadCalls() <= lastRead.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Session.StopEmulation();
    stop = true;
    ticker.join();
    // The sink is detached only after the session has stopped, so no engine thread writes to the
    // chart after this.
    Engine.SetChartSink(nullptr);

    EXPECT_THAT(Messages.Errors(), ::testing::IsEmpty());
    const TCounterSnapshot s = Engine.Snapshot();
    const TPcapContents before = ReadPcap(c.beCaptureBefore);
    const TPcapContents after = ReadPcap(c.beCaptureAfter);
    EXPECT_EQ(before.Error, "");
    EXPECT_EQ(after.Error, "");
    // The before capture holds every offered packet, including blocked and dropped ones: 30000 + 2
    // × 10000 = 50000.
    EXPECT_EQ(before.Records.size(), SourcePackets + ExtraThreads * ExtraPackets)
        << "every packet entered the emulation";
    // The after capture matches the sent counters, duplicates included.
    EXPECT_EQ(after.Records.size(), s.SentPacketsIn + s.SentPacketsOut) << "every packet handed on was recorded";
    EXPECT_GT(s.DroppedIn + s.DroppedOut, 0u);
    EXPECT_GT(s.DelayedIn + s.DelayedOut, 0u);
    EXPECT_GT(s.DuplicatedIn + s.DuplicatedOut, 0u);
    EXPECT_GT(s.ReorderedIn + s.ReorderedOut, 0u);
    EXPECT_GT(s.CorruptedIn + s.CorruptedOut, 0u);
}

}  // namespace
}  // namespace lagforge::test
