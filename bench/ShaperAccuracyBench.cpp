// Accuracy of the rate shaper on real time: a producer offers 1.25 times the
// set rate of 1514-byte frames in 1 ms bursts to one direction; after a
// one-second warm-up the bytes the shaper let through in 10 s are compared
// with the set rate. "achieved_ratio" is achieved / set (1 is exact).

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace lagforge::bench {
namespace {

void BM_ShaperAccuracy(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto bitsPerSecond = static_cast<std::int32_t>(state.range(0));
    const double bytesPerSecond = bitsPerSecond / 8.0;
    constexpr std::uint32_t FrameLength = 1514;
    constexpr auto Measured = std::chrono::seconds(10);

    TBenchEngine b;
    b.Session.Rates.Add(MakeShapingRate("bench", std::to_string(bitsPerSecond)));
    b.Session.Controls.cmbRates = b.Session.Rates.IndexOfName("bench");
    b.Start();

    std::vector<std::uint8_t> frame(FrameLength);
    FillUdpFrame(frame.data(), FrameLength);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const auto start = Clock::now();
        double offered = 0;
        while (!stop.load()) {
            const double due = 1.25 * bytesPerSecond * std::chrono::duration<double>(Clock::now() - start).count();
            while (offered < due) {
                b.Driver.Inject(b.Adapter, PACKET_FLAG_ON_RECEIVE, frame);
                offered += FrameLength;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    double ratio = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::uint64_t bytesBefore = b.Engine.Snapshot().SentBytesIn;
        const auto start = Clock::now();
        std::this_thread::sleep_for(Measured);
        const std::uint64_t bytes = b.Engine.Snapshot().SentBytesIn - bytesBefore;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ratio = bytes / seconds / bytesPerSecond;
        state.SetIterationTime(seconds);
    }
    stop = true;
    producer.join();
    state.counters["achieved_ratio"] = ratio;
    state.counters["dropped"] = static_cast<double>(b.Engine.Snapshot().DroppedIn);
}
BENCHMARK(BM_ShaperAccuracy)
    ->Arg(1'000'000)
    ->Arg(100'000'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace lagforge::bench
