// Accuracy of the latency release on real time: a thread feeds the pipeline
// about 1000 packets a second for 10 s with a fixed delay of 20 ms; the
// effect chart's "packet entered" notification marks each release (release
// is first in, first out, so the n-th notification is the n-th packet).
// Counters: the release error (release - entry - delay) in ms at the
// median, the 90th and 99th percentile, and the largest.

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace lagforge::bench {
namespace {

using Clock = std::chrono::steady_clock;

class TReleaseTimes final : public IEffectChartSink {
public:
    explicit TReleaseTimes(std::size_t capacity) { FTimes.reserve(capacity); }
    void PostEffect(std::uint32_t code, std::uint32_t, std::int32_t) noexcept override
    {
        if (code == ChartPacketEntered && FTimes.size() < FTimes.capacity())
            FTimes.push_back(Clock::now());  // under ShaperLock: one writer at a time
    }
    // After the sink was unregistered (under ShaperLock), nothing writes.
    const std::vector<Clock::time_point>& Times() const noexcept { return FTimes; }

private:
    std::vector<Clock::time_point> FTimes;
};

void BM_LatencyReleaseAccuracy(benchmark::State& state)
{
    constexpr std::uint32_t DelayMs = 20;
    constexpr int Packets = 10'000;

    TBenchEngine b;
    TEffectControls& c = b.Session.Controls;
    c.cbEnableLatency = true;
    c.rgDelaySettings = LatencyFixed;
    c.udDelayFrom = DelayMs;
    c.tbLatency = 100;
    b.Start();

    std::vector<double> errors;
    for (auto _ : state) {
        TReleaseTimes releases(Packets);
        b.Engine.SetChartSink(&releases);
        std::vector<Clock::time_point> entered;
        entered.reserve(Packets);
        TPacketBuffer packet{};
        FillUdpFrame(packet.Frame, 100);
        const auto start = Clock::now();
        for (int i = 0; i < Packets; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000) * i);
            packet.DeviceFlags = PACKET_FLAG_ON_RECEIVE;
            packet.Length = 100;
            entered.push_back(Clock::now());
            b.Engine.ProcessPacket({b.Adapter, &packet}, RouteByDirection);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * DelayMs + 50));
        b.Engine.SetChartSink(nullptr);
        const auto& released = releases.Times();
        errors.clear();
        for (std::size_t i = 0; i < std::min(entered.size(), released.size()); ++i)
            errors.push_back(std::chrono::duration<double, std::milli>(released[i] - entered[i]).count() - DelayMs);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) {
        return errors.empty() ? 0.0 : errors[static_cast<std::size_t>(q * static_cast<double>(errors.size() - 1))];
    };
    state.counters["err_p50_ms"] = at(0.5);
    state.counters["err_p90_ms"] = at(0.9);
    state.counters["err_p99_ms"] = at(0.99);
    state.counters["err_max_ms"] = at(1.0);
    state.counters["err_min_ms"] = at(0.0);
    state.counters["released"] = static_cast<double>(errors.size());
}
BENCHMARK(BM_LatencyReleaseAccuracy)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace lagforge::bench
