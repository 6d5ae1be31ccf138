/*
 * Waits on a signal descriptor for SIGINT and SIGTERM, a one-second timer, the main thread's
 * pending-call event and an optional input descriptor, all in one poll. Each wakeup is handled in
 * a fixed order: a stop signal first, then the queued main-thread calls, then the input handler,
 * then the capture check, and only then a sample. The signal descriptor receives SIGINT and
 * SIGTERM only while they are blocked, so BlockStopSignals must run first.
 */
#include "app/SamplingLoop.h"

#include "common/Clock.h"
#include "common/Errors.h"
#include "common/Event.h"
#include "common/Fd.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace lagforge {

namespace {

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void BlockStopSignals()
{
    const sigset_t set = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool TakePendingStopSignal() noexcept
{
    const sigset_t set = StopSignals();
    const timespec now{};
    // A zero timeout turns the wait into a check that does not block; it takes one pending stop
    // signal and returns its number, which is above 0.
    return ::sigtimedwait(&set, nullptr, &now) > 0;
}

TLoopEnd RunSamplingLoop(TEmulationEngine& engine, TMainThread& mainThread, int sampleLimit,
                         const std::function<void(const TSample&)>& onSample, const TLoopInput& input)
{
    const sigset_t set = StopSignals();
    TFd signals(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signals.Get() < 0)
        RaiseLastOSError();
    TWaitableTimer tick;
    if (!tick.Valid() || !tick.Set(1000, 1000))
        RaiseLastOSError();

    const TSteadyClock& clock = TSteadyClock::Instance();
    const std::uint32_t start = clock.NowMs();
    int samples = 0;
    for (;;) {
        pollfd fds[4] = {{signals.Get(), POLLIN, 0},
                         {tick.WaitFd(), POLLIN, 0},
                         {mainThread.PendingEvent().WaitFd(), POLLIN, 0},
                         {input.Fd, POLLIN, 0}};
        // Without an input descriptor, only the first three entries are polled.
        if (::poll(fds, input.Fd >= 0 ? 4 : 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        if (fds[0].revents & POLLIN)
            return TLoopEnd::Signal;
        if ((fds[2].revents & POLLIN) && mainThread.PendingEvent().Consume())
            mainThread.CheckSynchronize();
        if ((fds[3].revents & POLLIN) && !input.OnReady(sampleLimit))
            return TLoopEnd::Quit;
        // This is checked on every wakeup, not just on ticks, so a capture that ends on an error
        // is seen within a second.
        if (!engine.Capturing())
            return TLoopEnd::CaptureEnded;
        if ((fds[1].revents & POLLIN) && tick.Consume()) {
            TSample sample;
            // The subtraction is unsigned, so it stays right when the 32-bit millisecond count
            // wraps: a start of 4294967000 and a current 704 give 1000, which is 1.0 s.
            sample.Time = static_cast<double>(clock.NowMs() - start) / 1000.0;
            sample.TotalBytesIn = engine.TakeTotalBytesIn();
            sample.TotalBytesOut = engine.TakeTotalBytesOut();
            sample.Counters = engine.Snapshot();
            onSample(sample);
            ++samples;
            // With a limit of 0 this never ends the loop.
            if (sampleLimit != 0 && samples >= sampleLimit)
                return TLoopEnd::RunTime;
        }
    }
}

}  // namespace lagforge
