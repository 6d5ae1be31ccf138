/*
 * Runs a session over the simulated driver with one adapter, sim0, and blocks one UDP port.
 * TSimulatedTraffic's thread injects frames into the driver in both directions. The engine,
 * senders and session are built on the opened driver in the same way as in a real run. The
 * sampling loop prints one line a second until the run time, a stop signal or the end of the
 * capture.
 */
#include "app/SimDemo.h"

#include "app/SamplingLoop.h"
#include "common/Clock.h"
#include "engine/Adapters.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/Session.h"
#include "engine/StderrMessages.h"
#include "platform/sim/SimulatedDriver.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stop_token>
#include <thread>

namespace lagforge {

namespace {

// A UDP/IPv4 frame of the given length between two fixed stations.
std::vector<std::uint8_t> MakeUdpFrame(std::size_t length, bool outgoing)
{
    std::vector<std::uint8_t> f(length, 0);
    const std::uint8_t local[6] = {0x02, 0, 0, 0, 0, 0x01};
    const std::uint8_t peer[6] = {0x02, 0, 0, 0, 0, 0x02};
    // The destination address comes first, so an outgoing frame is addressed from the local
    // station to the peer, and an incoming one the other way.
    std::memcpy(f.data(), outgoing ? peer : local, 6);
    std::memcpy(f.data() + 6, outgoing ? local : peer, 6);
    f[12] = 0x08;  // IPv4
    f[14] = 0x45;
    f[14 + 9] = 17;  // UDP
    f[14 + 20 + 1] = 53;
    f[14 + 20 + 3] = 53;
    return f;
}

}  // namespace

TSimulatedTraffic::TSimulatedTraffic(TSimulatedDriver& driver, TAdapterHandle adapter)
    : FThread([&driver, adapter](std::stop_token stop) {
          const auto in = MakeUdpFrame(600, false);
          const auto out = MakeUdpFrame(1200, true);
          // This is the incoming frame with its destination port overwritten, so only this frame
          // matches the blocking rule.
          auto blocked = MakeUdpFrame(200, false);
          blocked[14 + 20 + 2] = 0x14;  // port 5353
          blocked[14 + 20 + 3] = 0xE9;
          unsigned i = 0;
          while (!stop.stop_requested()) {
              // i is incremented before the test, so received frames 10, 20, 30 and so on are the
              // blocked ones.
              driver.Inject(adapter, PACKET_FLAG_ON_RECEIVE, ++i % 10 == 0 ? blocked : in);
              driver.Inject(adapter, PACKET_FLAG_ON_SEND, out);
              // Each pass sleeps at least 500 µs, so the rate is at most about 2000 frames a
              // second each way.
              std::this_thread::sleep_for(std::chrono::microseconds(500));
          }
      })
{
}

int RunSimulatedDemo(unsigned seconds)
{
    BlockStopSignals();
    TStderrMessages messages("Lagforge: ");
    TMainThread mainThread(messages, TMainThread::TMode::Inline);
    TSimulatedDriver driver;
    driver.SetRecording(false);
    const TAdapterHandle adapter = driver.AddAdapter({"sim0", {0x02, 0, 0, 0, 0, 0x01}});

    const TDriverHandle handle = OpenDriver(driver, messages);
    if (!handle)
        return 1;

    TAsyncSenders senders(mainThread, driver, handle);
    TEmulationEngine engine(mainThread, driver, handle, senders, TSteadyClock::Instance());
    ISessionView view;
    TSessionController session(engine, view);
    // The simulated driver also provides the adapter names.
    FillAdapterList(driver, handle, driver, messages, session.Adapters);
    // The list holds only sim0.
    session.AdapterIndex = 0;
    session.Controls.leBlocking = "u5353";
    session.Controls.cbBlocking = true;
    session.SettingsReady = true;
    session.StartEmulation();
    // A start that failed has already reported its error through messages.
    if (!session.Running())
        return 1;

    // Stopped and joined when it goes, also when the sampling loop throws.
    const TSimulatedTraffic traffic(driver, adapter);

    std::printf("Lagforge demo: simulated adapter sim0, traffic both ways, UDP port 5353 blocked. Ctrl+C stops.\n");
    unsigned tick = 0;
    // Each sample is one second, so seconds becomes the run time; 0 sets no limit.
    const TLoopEnd end = RunSamplingLoop(engine, mainThread, static_cast<int>(seconds), [&](const TSample& sample) {
        const TCounterSnapshot& s = sample.Counters;
        // tick counts the samples, so it shows the seconds since the start.
        std::printf("%4us  in %8u B/s  out %8u B/s  | received %llu B, sent %llu B, dropped %llu\n", ++tick,
                    sample.TotalBytesIn, sample.TotalBytesOut, static_cast<unsigned long long>(s.SentBytesIn),
                    static_cast<unsigned long long>(s.SentBytesOut),
                    static_cast<unsigned long long>(s.DroppedIn + s.DroppedOut));
        std::fflush(stdout);
    });
    // The session is stopped and gives its adapter back before the driver handle it uses is
    // closed.
    session.StopEmulation();
    driver.CloseFilterDriver(handle);
    return end == TLoopEnd::CaptureEnded ? 1 : 0;
}

}  // namespace lagforge
