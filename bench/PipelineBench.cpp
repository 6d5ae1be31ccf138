// Packets per second through the pipeline, on the simulated driver.
//
// BM_CaptureToSenders: from one capture thread through the pipeline to the
// senders, with the session's threads running. The time of an iteration
// ends at the last packet handed to the driver. "delivered" is the share of
// packets that reached the driver: below 1 when the effects drop packets or
// the capture thread outran the senders and their queues overflowed.
//
// BM_PipelineDirect: the engine alone, one thread calling ProcessPacket in
// batches of 64 (and the latency release, on a manual clock) with no capture
// thread: the per-packet cost of each configuration.
//
// Configurations: effects off; latency on (every packet queued and released
// by the latency thread, 1 ms: a packet without delay would not wait in the
// queue); a limited rate (8 GB/s each way, far above
// what the pipeline carries, so the shaped path is measured, not the rate);
// every effect on (latency, loss, duplication, reordering, corruption, port
// blocking, the limited rate); and every effect with both capture files
// (written to /dev/null, so the disk is not measured).

#include "bench/BenchSupport.h"
#include "engine/LibpcapWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace lagforge::bench {
namespace {

enum class TConfig { Off, Latency, Rate, Effects, EffectsCapture };

void Configure(TBenchEngine& b, TConfig config)
{
    TEffectControls& c = b.Session.Controls;
    const bool effects = config == TConfig::Effects || config == TConfig::EffectsCapture;
    c.cbEnableLatency = config == TConfig::Latency || effects;
    c.rgDelaySettings = LatencyFixed;
    c.udDelayFrom = 1;
    c.tbLatency = 100;
    if (effects) {
        c.cbEnableLoss = c.cbEnableDuplication = c.cbEnableReordering = c.cbCorruption = c.cbBlocking = true;
        c.tbPacketLoss = c.tbDuplication = c.tbReordering = c.tbCorruption = 10;  // 1 percent each
        c.udLossLo = 1;
        c.udLossHi = 3;
        c.udReorderingGap = 3;
        c.leBlocking = "u5353, t135-139";
    }
    if (config == TConfig::EffectsCapture) {
        c.cbEnableCapture = true;
        c.beCaptureBefore = c.beCaptureAfter = "/dev/null";
    }
}

// Rates beyond what the rate table offers, set straight into the engine.
void LimitRate(TBenchEngine& b)
{
    std::lock_guard shaper(b.Engine.ShaperLock);
    b.Engine.Counters.RateIn = b.Engine.Counters.RateOut = 1'000'000'000;
}

bool Limited(TConfig config)
{
    return config == TConfig::Rate || config == TConfig::Effects || config == TConfig::EffectsCapture;
}

void BM_CaptureToSenders(benchmark::State& state, TConfig config)
{
    using Clock = std::chrono::steady_clock;
    const auto frameLength = static_cast<std::uint32_t>(state.range(0));
    constexpr std::uint64_t PacketsPerRun = 500'000;

    TBenchEngine b;
    Configure(b, config);
    b.Start();
    if (Limited(config))
        LimitRate(b);

    std::uint8_t frame[MaxEtherFrame];
    FillUdpFrame(frame, frameLength);
    std::uint64_t delivered = 0;
    for (auto _ : state) {
        const std::uint64_t sentBefore = b.Sent();
        std::uint64_t produced = 0;
        const auto start = Clock::now();
        b.Driver.SetPacketSource(b.Adapter, [&](TPacketBuffer& p) {
            if (produced == PacketsPerRun)
                return false;
            p.DeviceFlags = (produced++ & 1) ? PACKET_FLAG_ON_SEND : PACKET_FLAG_ON_RECEIVE;
            p.Length = frameLength;
            std::memcpy(p.Frame, frame, frameLength);
            return true;
        });
        // The iteration ends at the last progress of the senders; 200 ms
        // without any means they are done.
        auto lastProgress = start;
        std::uint64_t last = sentBefore;
        while (Clock::now() - lastProgress < std::chrono::milliseconds(200)) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const std::uint64_t now = b.Sent();
            if (now != last) {
                last = now;
                lastProgress = Clock::now();
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(lastProgress - start).count());
        delivered += last - sentBefore;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PacketsPerRun));
    state.counters["delivered"] =
        benchmark::Counter(static_cast<double>(delivered) / static_cast<double>(state.iterations() * PacketsPerRun));
}

void BM_PipelineDirect(benchmark::State& state, TConfig config)
{
    const auto frameLength = static_cast<std::uint32_t>(state.range(0));
    TManualClock clock(1);
    TBenchEngine b(clock);
    Configure(b, config);
    // No capture thread: the engine's session state only.
    b.Engine.BeginSession();
    b.Session.UpdateSettings(sgAll);
    if (config == TConfig::EffectsCapture)
        b.Engine.OpenCaptureFiles("/dev/null", "/dev/null", cwmOverwrite, 65535);
    if (Limited(config)) {
        LimitRate(b);
        std::lock_guard shaper(b.Engine.ShaperLock);
        b.Engine.Counters.TokensIn = b.Engine.Counters.TokensOut = 1e18;
    }

    TPacketBuffer packet{};
    FillUdpFrame(packet.Frame, frameLength);
    std::uint64_t n = 0;
    // Packets in batches of 64, as a capture thread hands them on.
    std::optional<TSendWakeDeferral> batch(std::in_place);
    for (auto _ : state) {
        packet.DeviceFlags = (n & 1) ? PACKET_FLAG_ON_SEND : PACKET_FLAG_ON_RECEIVE;
        packet.Length = frameLength;
        b.Engine.ProcessPacket({b.Adapter, &packet}, RouteByDirection);
        // A latency release pass per 64 packets and a millisecond.
        if ((++n & 63) == 0) {
            batch.reset();
            clock.Advance(1);
            {
                TSendWakeDeferral release;
                b.Engine.ReleaseDueLatencyPackets();
            }
            batch.emplace();
        }
    }
    batch.reset();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    b.Engine.EndSession();
}

#define LAGFORGE_PIPELINE_BENCH(config)                                                                                \
    BENCHMARK_CAPTURE(BM_CaptureToSenders, config, TConfig::config)                                                    \
        ->Arg(64)                                                                                                      \
        ->Arg(1514)                                                                                                    \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->UseManualTime()                                                                                              \
        ->Repetitions(3)                                                                                               \
        ->ReportAggregatesOnly(true);                                                                                  \
    BENCHMARK_CAPTURE(BM_PipelineDirect, config, TConfig::config)                                                      \
        ->Arg(64)                                                                                                      \
        ->Arg(1514)                                                                                                    \
        ->UseRealTime()                                                                                                \
        ->Repetitions(3)                                                                                               \
        ->ReportAggregatesOnly(true)

LAGFORGE_PIPELINE_BENCH(Off);
LAGFORGE_PIPELINE_BENCH(Latency);
LAGFORGE_PIPELINE_BENCH(Rate);
LAGFORGE_PIPELINE_BENCH(Effects);
LAGFORGE_PIPELINE_BENCH(EffectsCapture);

}  // namespace
}  // namespace lagforge::bench
