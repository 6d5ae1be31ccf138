#pragma once
// The main thread's loop of a run without a window: once a second it takes
// a sample of the running session (the byte totals since the last sample and
// the counters), and it runs the calls engine threads queue for the main
// thread. It ends on SIGINT or SIGTERM, after a given number of samples, or
// when the session's capture has ended on an error.

#include "engine/Counters.h"

#include <cstdint>
#include <functional>

namespace lagforge {

class TEmulationEngine;
class TMainThread;

struct TSample {
    double Time = 0;  // seconds since the session started
    std::uint32_t TotalBytesIn = 0;
    std::uint32_t TotalBytesOut = 0;
    TCounterSnapshot Counters;
};

enum class TLoopEnd { Signal, RunTime, CaptureEnded, Quit };

// A further descriptor the loop waits on (another start's request to the
// running instance) and its handler, run on the loop's thread. The handler
// may change the sample limit, and returns false to end the loop (Quit).
struct TLoopInput {
    int Fd = -1;
    std::function<bool(int& sampleLimit)> OnReady;
};

// Blocks SIGINT and SIGTERM in the calling thread, so threads created after
// it inherit the mask and the loop receives them through a descriptor. Call
// before any thread is started.
void BlockStopSignals();

// Takes a stop signal that arrived while they were blocked (before the loop
// runs); true when there was one.
bool TakePendingStopSignal() noexcept;

// Runs until an end; onSample is called for every sample. sampleLimit 0
// means no limit; a limit lowered below the samples taken ends the loop at
// the next sample.
TLoopEnd RunSamplingLoop(TEmulationEngine& engine, TMainThread& mainThread, int sampleLimit,
                         const std::function<void(const TSample&)>& onSample, const TLoopInput& input = {});

}  // namespace lagforge
