#include "engine/Shaper.h"

#include "common/Errors.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace lagforge {

namespace {

// Adds one tick's tokens to a limited direction's bucket. The bucket holds
// one second of traffic, but never less than one full frame, so a full-size
// frame can always pass on a slow link.
void Refill(double& tokens, std::int32_t rate, double ticksPerSecond) noexcept
{
    if (rate <= 0)
        return;
    const double cap = rate < MinBucketBytes ? MinBucketBytes : rate;
    tokens = std::min(tokens + rate / ticksPerSecond, cap);
}

// Releases one direction's queue while its tokens cover the oldest packet,
// at most maxPackets; true when it stopped at that limit. The tokens are
// taken further down (DelayPacket or SendProcessed), within this ShaperLock
// hold, so each round sees the lowered value.
template <typename TRelease>
bool Dequeue(TBufferQueue& queue, const double& tokens, std::size_t maxPackets, TRelease release)
{
    TQueuedPacket item;
    for (std::size_t released = 0; !queue.Empty() && tokens > 0; ++released) {
        if (released == maxPackets)
            return true;
        if (tokens - queue.Peek().Buffer.Length < 0)
            break;
        queue.Take(item);
        release(item);
    }
    return false;
}

}  // namespace

void TEmulationEngine::RefillTokens(std::uint32_t periodMs)
{
    if (periodMs == 0)
        return;
    const double ticksPerSecond = 1000.0 / periodMs;
    std::lock_guard shaper(ShaperLock);
    Refill(Counters.TokensIn, Counters.RateIn, ticksPerSecond);
    Refill(Counters.TokensOut, Counters.RateOut, ticksPerSecond);
}

bool TEmulationEngine::DequeueShaperQueues(std::size_t maxPackets)
{
    std::lock_guard shaper(ShaperLock);
    if (!Counters.ShaperQueueIn || !Counters.ShaperQueueOut)
        return false;
    const auto release = [this](TQueuedPacket& item) { DelayPacket({item.Adapter, &item.Buffer}, item.Route); };
    // A direction whose rate became unlimited has no bucket: what it queued
    // while limited goes now, or it would wait for a next packet of that
    // direction to flush it, which may never come.
    // The loop must see the tokens the released packets take: a reference.
    static constexpr double Unbounded = std::numeric_limits<double>::infinity();
    const double& tokensIn = *(Counters.RateIn == 0 ? &Unbounded : &Counters.TokensIn);
    const double& tokensOut = *(Counters.RateOut == 0 ? &Unbounded : &Counters.TokensOut);
    const bool moreIn = Dequeue(*Counters.ShaperQueueIn, tokensIn, maxPackets, release);
    const bool moreOut = Dequeue(*Counters.ShaperQueueOut, tokensOut, maxPackets, release);
    return moreIn || moreOut;
}

void TEmulationEngine::ResetCorruptionRate()
{
    std::lock_guard shaper(ShaperLock);
    Counters.CorruptionsAllowed = 0;
    Counters.CorruptionsDone = 0;
    ++Counters.SecondsSinceCorruption;
}

void TEmulationEngine::StartShaper()
{
    FDequeuer = std::make_unique<TDequeuer>(*this);
    FDequeuer->Start();
    FHelper = std::make_unique<THelper>(*this);
    FHelper->Start();
}

TDequeuer::TDequeuer(TEmulationEngine& engine) : TSimulatorThread(engine.MainThread), FEngine(engine) {}

void TDequeuer::Execute()
{
    const std::shared_ptr<TEvent> tokens = CreateNamedEvent(TokensEventName);
    if (!tokens)
        throw std::runtime_error("Unable to open a named event");
    while (!Terminated()) {
        if (WaitForTwo(*tokens, StopEvent) == TWaitResult::Second)
            break;
        // The senders wake once per batch; a long pass (the tokens of a
        // stalled period) does not fill their queues while they sleep.
        for (bool more = true; more;) {
            TSendWakeDeferral oneWakePerBatch;
            more = FEngine.DequeueShaperQueues(PacketsPerBatch);
        }
    }
}

THelper::THelper(TEmulationEngine& engine) : TSimulatorThread(engine.MainThread), FEngine(engine) {}

std::uint32_t THelper::TimerPeriod()
{
    timespec resolution{};
    if (::clock_getres(CLOCK_MONOTONIC, &resolution) != 0)
        throw std::runtime_error("Unable to get the system timer capabilities");
    const auto finestNs = static_cast<std::uint64_t>(resolution.tv_sec) * 1'000'000'000u +
                          static_cast<std::uint64_t>(resolution.tv_nsec);
    const std::uint64_t finestMs = (finestNs + 999'999) / 1'000'000;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(finestMs, MinTokenTimerPeriod, 1000));
}

void THelper::Execute()
{
    const std::shared_ptr<TEvent> tokens = CreateNamedEvent(TokensEventName);
    if (!tokens)
        throw std::runtime_error("Unable to create a named event");
    const std::uint32_t period = TimerPeriod();
    FEngine.TimerPeriod.store(period);

    std::unique_ptr<TTokenTimer> timer;
    try {
        timer = std::make_unique<TTokenTimer>(MainThread(), FEngine, tokens, period);
        if (!timer->Arm())
            throw std::system_error(errno, std::generic_category());
        timer->Start();
    } catch (const std::system_error& e) {
        throw std::runtime_error(Format("Unable to set a multimedia timer (delay=%u, error=%u)", period,
                                        static_cast<unsigned>(e.code().value())));
    } catch (const EOSError& e) {
        throw std::runtime_error(Format("Unable to set a multimedia timer (delay=%u, error=%u)", period,
                                        static_cast<unsigned>(e.Code())));
    }

    for (std::uint32_t pass = 0; !Terminated(); ++pass) {
        if (pass % 10 == 0)
            FEngine.RefreshLocalAddresses();
        FEngine.ResetCorruptionRate();
        if (WaitForOne(StopEvent, 1000))
            break;
    }
    // The timer stops before the event is let go.
    timer.reset();
}

THelper::TTokenTimer::TTokenTimer(TMainThread& mainThread, TEmulationEngine& engine,
                                  std::shared_ptr<TEvent> tokensEvent, std::uint32_t periodMs)
    : TSimulatorThread(mainThread), FEngine(engine), FTokensEvent(std::move(tokensEvent)), FPeriod(periodMs)
{
}

bool THelper::TTokenTimer::Arm() noexcept
{
    if (!FTimer.Valid())
        return false;
    return FTimer.Set(FPeriod, FPeriod);
}

void THelper::TTokenTimer::Execute()
{
    // A thread that was held up for more than a second has nothing more to
    // make up: the buckets are full by then.
    const std::uint64_t maxCatchUp = std::max<std::uint64_t>(1, 1000 / FPeriod);
    while (!Terminated()) {
        if (WaitForTwo(FTimer, StopEvent) == TWaitResult::Second)
            break;
        const std::uint64_t ticks = std::min(FTimer.Expirations(), maxCatchUp);
        for (std::uint64_t i = 0; i < ticks; ++i)
            FEngine.RefillTokens(FPeriod);
        FTokensEvent->Set();
    }
    FTimer.Cancel();
}

}  // namespace lagforge
