// The window's cost to the packet path: packets per second through the
// engine on the simulated driver (an endless source of 512-byte frames,
// latency and loss on) with the main window open and ticking, against the
// same run with the headless run's once-a-second sample instead; and the
// time one sampling tick takes on the main thread.
//
//   lagforge_window_bench [SECONDS [ROUNDS]]    (default 5 s, 3 rounds)
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "bench/BenchSupport.h"
#include "tests/support/TempFolder.h"
#include "ui/MainWindow.h"

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace lagforge::bench {
namespace {

constexpr std::uint32_t FrameLength = 512;

// The packet source: frames both ways, as fast as the capture thread reads.
void FeedEndlessly(TBenchEngine& b)
{
    static std::uint8_t frame[FrameLength];
    FillUdpFrame(frame, FrameLength);
    std::uint64_t produced = 0;
    b.Driver.SetPacketSource(b.Adapter, [produced](TPacketBuffer& p) mutable {
        p.DeviceFlags = (produced++ & 1) ? PACKET_FLAG_ON_SEND : PACKET_FLAG_ON_RECEIVE;
        p.Length = FrameLength;
        std::memcpy(p.Frame, frame, FrameLength);
        return true;
    });
}

void Configure(TEffectControls& c)
{
    c.cbEnableLatency = true;
    c.udDelayFrom = 5;
    c.cbEnableLoss = true;
    c.tbPacketLoss = 10;
}

double ThreadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Elapsed(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Packets per second with a plain once-a-second sample, as the headless run takes.
double Headless(int seconds)
{
    TBenchEngine b;
    Configure(b.Session.Controls);
    b.Session.UpdateSettings(sgAll);
    b.Start();
    FeedEndlessly(b);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm up
    const std::uint64_t before = b.Sent();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        b.Engine.TakeTotalBytesIn();
        b.Engine.TakeTotalBytesOut();
        b.Engine.Snapshot();
    }
    const double rate = static_cast<double>(b.Sent() - before) / Elapsed(start);
    b.Driver.SetPacketSource(b.Adapter, {});
    return rate;
}

struct TWindowResult {
    double Rate = 0;
    double MainThreadLoad = 0;      // the window's main thread's CPU time over the run, in % of one core
    std::vector<double> TickMs;     // the tick alone
    std::vector<double> TickCpuMs;  // the tick alone, in the main thread's CPU time (no preemption)
    std::vector<double> PaintMs;    // the tick and the repaint it causes
};

// Packets per second with the window shown and its timer ticking.
TWindowResult Window(int seconds)
{
    test::TTempFolder folder("lagforge-wbench");
    TBenchEngine b;
    TSessionViewRelay relay;
    TSessionController session(b.Engine, relay);
    b.Driver.GetTcpipBoundAdaptersInfo(b.Handle, &session.Adapters);
    session.AdapterIndex = 0;
    TAdapterChoices choices;
    choices.Labels = {"bench0"};
    TSimulatorForm form(session, b.Main, choices, folder / "settings.xml");
    relay.SetTarget(&form);
    form.ProcessCommandLine({});
    form.show();
    Configure(session.Controls);
    form.ControlsToWidgets();
    session.UpdateSettings(sgAll);
    form.StartEmulation();
    while (session.Running() && b.Driver.AdapterMode(b.Adapter) != MSTCP_FLAG_TUNNEL)
        QCoreApplication::processEvents();
    FeedEndlessly(b);

    TWindowResult result;
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    const std::uint64_t before = b.Sent();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuMs();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    result.Rate = static_cast<double>(b.Sent() - before) / Elapsed(start);
    result.MainThreadLoad = (ThreadCpuMs() - cpuStart) / (Elapsed(start) * 1000) * 100;

    // The tick's own cost, with traffic running and the graph filled.
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        const double cpuBefore = ThreadCpuMs();
        t.start();
        form.TimerTimer();
        result.TickMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        result.TickCpuMs.push_back(ThreadCpuMs() - cpuBefore);
        form.repaint();
        result.PaintMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    b.Driver.SetPacketSource(b.Adapter, {});
    form.StopEmulation();
    relay.SetTarget(nullptr);
    return result;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace
}  // namespace lagforge::bench

int main(int argc, char** argv)
{
    using namespace lagforge::bench;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<double> headless, window, ticks, cpu, paints, load;
    for (int r = 0; r < rounds; ++r) {
        headless.push_back(Headless(seconds));
        const TWindowResult w = Window(seconds);
        window.push_back(w.Rate);
        load.push_back(w.MainThreadLoad);
        ticks.insert(ticks.end(), w.TickMs.begin(), w.TickMs.end());
        cpu.insert(cpu.end(), w.TickCpuMs.begin(), w.TickCpuMs.end());
        paints.insert(paints.end(), w.PaintMs.begin(), w.PaintMs.end());
        std::printf("round %d: headless %.0f packets/s, window %.0f packets/s\n", r + 1, headless.back(),
                    window.back());
    }
    const double h = Median(headless);
    const double w = Median(window);
    std::printf("median: headless %.0f packets/s, window %.0f packets/s (%+.1f %%)\n", h, w, (w - h) / h * 100);
    std::printf("the window's main thread used %.2f %% of one core (median) while the session ran\n", Median(load));
    std::printf("sampling tick: median %.3f ms, max %.3f ms (CPU time: median %.3f ms, max %.3f ms); with its "
                "repaint: median %.3f ms, max %.3f ms\n",
                Median(ticks), *std::max_element(ticks.begin(), ticks.end()), Median(cpu),
                *std::max_element(cpu.begin(), cpu.end()), Median(paints),
                *std::max_element(paints.begin(), paints.end()));
    return 0;
}
