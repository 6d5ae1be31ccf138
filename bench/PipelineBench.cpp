// Packets per second from one capture thread through the pipeline to the
// senders, on the simulated driver, with every effect off. "delivered" is
// the share of packets that reached the driver: below 1 when the capture
// thread outran the senders and their queues dropped packets.

#include "common/Clock.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/Session.h"
#include "platform/sim/SimulatedDriver.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace lagforge {
namespace {

class TStderrMessages final : public IUserMessages {
public:
    void ShowError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

// Frames of the given length, alternating incoming and outgoing.
void BM_CaptureToSenders(benchmark::State& state)
{
    const auto frameLength = static_cast<std::uint32_t>(state.range(0));
    constexpr std::uint64_t PacketsPerRun = 1'000'000;

    TStderrMessages messages;
    TMainThread main(messages, TMainThread::TMode::Inline);
    TSimulatedDriver driver;
    driver.SetRecording(false);
    const TAdapterHandle adapter = driver.AddAdapter({"bench0"});
    const TDriverHandle handle = driver.OpenFilterDriver(DriverInstanceName);
    TAsyncSenders senders(main, driver, handle);
    TEmulationEngine engine(main, driver, handle, senders, TSteadyClock::Instance());
    ISessionView view;
    TSessionController session(engine, view);
    driver.GetTcpipBoundAdaptersInfo(handle, &session.Adapters);
    session.AdapterIndex = 0;
    session.SettingsReady = true;
    session.StartEmulation();
    while (driver.AdapterMode(adapter) != MSTCP_FLAG_TUNNEL)
        std::this_thread::yield();

    std::uint8_t frame[MaxEtherFrame] = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, 0x08, 0x00, 0x45};
    frame[14 + 9] = 17;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        std::uint64_t produced = 0;
        driver.SetPacketSource(adapter, [&](TPacketBuffer& b) {
            if (produced == PacketsPerRun)
                return false;
            b.DeviceFlags = (produced++ & 1) ? PACKET_FLAG_ON_SEND : PACKET_FLAG_ON_RECEIVE;
            b.Length = frameLength;
            std::memcpy(b.Frame, frame, frameLength);
            return true;
        });
        sent += PacketsPerRun;
        // Packets dropped by a full sender queue never arrive: wait for the
        // senders to go quiet instead of for an exact count.
        std::uint64_t last = 0;
        while (!driver.WaitForSent(sent, 200)) {
            const std::uint64_t now = driver.SentToWire() + driver.SentToStack();
            if (now == last)
                break;
            last = now;
        }
        sent = driver.SentToWire() + driver.SentToStack();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PacketsPerRun));
    state.counters["delivered"] = benchmark::Counter(static_cast<double>(sent) / static_cast<double>(state.iterations() * PacketsPerRun));
    session.StopEmulation();
}
BENCHMARK(BM_CaptureToSenders)
    ->Arg(64)
    ->Arg(1514)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace lagforge
