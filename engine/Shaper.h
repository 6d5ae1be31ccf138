#pragma once
// The rate shaper's threads. THelper runs the token timer, which refills the
// token buckets every period and signals the tokens event; TDequeuer waits
// for that event and releases the shaper queues while the tokens cover their
// packets. THelper also steps the bit-error-rate corruption state once a
// second and refreshes the local address list every ten seconds.
//
// The tokens event is a named event, so the timer and the dequeuer meet by
// name rather than by reference.

#include "common/Event.h"
#include "engine/SimulatorThread.h"

#include <cstdint>
#include <memory>

namespace lagforge {

class TEmulationEngine;

inline constexpr char TokensEventName[] = "DuruDeviredizTokensAvailable";
// The token timer never ticks faster than this, ms.
inline constexpr std::uint32_t MinTokenTimerPeriod = 10;
// A bucket always holds at least one full Ethernet frame's worth, bytes.
inline constexpr double MinBucketBytes = 1514;

class TDequeuer final : public TSimulatorThread {
public:
    explicit TDequeuer(TEmulationEngine& engine);
    ~TDequeuer() override { Stop(); }
    const char* ClassName() const noexcept override { return "TDequeuer"; }

protected:
    void Execute() override;

private:
    TEmulationEngine& FEngine;
};

class THelper final : public TSimulatorThread {
public:
    class TTokenTimer;

    explicit THelper(TEmulationEngine& engine);
    ~THelper() override { Stop(); }
    const char* ClassName() const noexcept override { return "THelper"; }

    // The token timer's period: the system timer's finest period, but no
    // less than MinTokenTimerPeriod. Throws when the system timer cannot be
    // asked.
    static std::uint32_t TimerPeriod();

protected:
    void Execute() override;

private:
    TEmulationEngine& FEngine;
};

// The periodic token timer: on every period it refills the buckets and sets
// the tokens event (also when no tokens were added). A period the thread
// missed is made up for at its next tick.
class THelper::TTokenTimer final : public TSimulatorThread {
public:
    TTokenTimer(TMainThread& mainThread, TEmulationEngine& engine, std::shared_ptr<TEvent> tokensEvent,
                std::uint32_t periodMs);
    ~TTokenTimer() override { Stop(); }
    const char* ClassName() const noexcept override { return "THelper.TTokenTimer"; }

    // Starts the periodic timer; false with errno set when it cannot run.
    bool Arm() noexcept;

protected:
    void Execute() override;

private:
    TEmulationEngine& FEngine;
    std::shared_ptr<TEvent> FTokensEvent;
    const std::uint32_t FPeriod;
    TWaitableTimer FTimer;
};

}  // namespace lagforge
