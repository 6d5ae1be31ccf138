#include "engine/Process.h"

#include "common/Clock.h"
#include "common/Errors.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace lagforge {

TFilteringThread::TFilteringThread(TEmulationEngine& engine, TAdapterHandle adapter)
    : TSimulatorThread(engine.MainThread), Engine(engine), Driver(engine.Driver), DriverHandle(engine.DriverHandle),
      Adapter(adapter), Buffers(std::make_unique_for_overwrite<TPacketBuffer[]>(PacketsPerBatch))
{
    Batch.PacketsRequested = PacketsPerBatch;
    for (std::uint32_t i = 0; i < PacketsPerBatch; ++i)
        Batch.Packets[i] = &Buffers[i];
}

void TFilteringThread::GiveBack(TAdapterHandle adapter, TSetupStage stage,
                                std::optional<std::uint32_t> savedFilter) noexcept
{
    if (stage >= ssTunnel) {
        const TAdapterModeRequest passThrough{adapter, MSTCP_FLAG_PASS_THROUGH};
        Driver.SetAdapterMode(DriverHandle, &passThrough);
        CountCaptureDrops(adapter);
    }
    if (stage >= ssHwFilterSet && savedFilter)
        Driver.SetHwPacketFilter(DriverHandle, adapter, *savedFilter);
    if (stage >= ssEventAttached) {
        Driver.FlushAdapterPacketQueue(DriverHandle, adapter);
        Driver.SetPacketEvent(DriverHandle, adapter, nullptr);
    }
}

void TFilteringThread::ProcessPacket(TPacketRef packet, std::uint8_t route) noexcept
{
    try {
        Engine.ProcessPacket(packet, route);
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
}

std::string TFilteringThread::SetupFailure(const char* message, TAdapterHandle adapter)
{
    char reason[256] = {};
    if (Driver.GetAdapterError(DriverHandle, adapter, reason, sizeof reason) && reason[0])
        return std::string(message) + ": " + reason;
    return message;
}

void TFilteringThread::FollowLatencyPriority() noexcept
{
    const bool wanted = Engine.RealTimeThreads.load(std::memory_order_relaxed) &&
                        Engine.DelayingPackets.load(std::memory_order_relaxed);
    if (wanted == FRealTimeWanted)
        return;
    FRealTimeWanted = wanted;
    // A refusal leaves the thread as it was; it is not asked again until
    // the wish changes.
    if (wanted)
        RaiseCurrentToRealTime();
    else
        LowerCurrentToNormal();
}

void TFilteringThread::CountCaptureDrops(TAdapterHandle adapter) noexcept
{
    std::uint64_t incoming = 0;
    std::uint64_t outgoing = 0;
    if (!Driver.GetCaptureDrops(DriverHandle, adapter, &incoming, &outgoing) || (incoming == 0 && outgoing == 0))
        return;
    try {
        std::lock_guard shaper(Engine.ShaperLock);
        Engine.Counters.KernelDroppedIn += incoming;
        Engine.Counters.KernelDroppedOut += outgoing;
    } catch (const std::system_error&) {
        // The lock cannot be had: these frames stay uncounted.
    }
}

void TFilteringThread::CheckAdapter(TAdapterHandle adapter)
{
    char reason[256] = {};
    if (Driver.GetAdapterError(DriverHandle, adapter, reason, sizeof reason))
        throw std::runtime_error(reason[0] ? reason : "The network adapter can no longer be used");
}

TProcess::TProcess(TEmulationEngine& engine) : Engine(engine)
{
    {
        std::lock_guard shaper(engine.ShaperLock);
        if (engine.FixedSeed)
            engine.Random.SetSeed(*engine.FixedSeed);
        else
            engine.Random.Randomize(engine.Clock);
        engine.SessionSeed = engine.Random.Seed();
    }
    FLatencyThread = std::make_unique<TLatencySimulationThread>(engine);
    FLatencyThread->Start();
    if (engine.RealTimeThreads.load())
        FLatencyThread->RaiseToRealTime();
}

// The derived destructor has ended the capture threads by now.
TProcess::~TProcess() = default;

TProcess::TLatencySimulationThread::TLatencySimulationThread(TEmulationEngine& engine)
    : TSimulatorThread(engine.MainThread), FEngine(engine)
{
}

void TProcess::TLatencySimulationThread::Execute()
{
    if (!FEngine.LatencyTimer.Valid())
        RaiseLastOSError();
    // The thread's sleeps end at the packets' due times: no slack added.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    FEngine.LatencyWakeLeadNs = 0;
    // Each pass releases what is due and arms the timer for the next packet;
    // a packet entering the empty queue arms it too. The first pass takes
    // what was queued before this thread ran.
    for (;;) {
        std::uint64_t dueNs = 0;
        // The senders wake once per batch; a long pass (after a stall, or
        // at a high packet rate) does not fill their queues while they sleep.
        for (bool more = true; more;) {
            TSendWakeDeferral oneWakePerBatch;
            more = FEngine.ReleaseDueLatencyPackets(PacketsPerBatch, &dueNs);
        }
        // Woken early by the lead (or by a packet due within it): the rest
        // is waited out awake, which a sleep could not hit as closely. The
        // clock is read without a pause instruction in between: a guest's
        // pause loop can hand its core to the hypervisor. (The bound on
        // real time matters only to an engine clock that stands still.)
        if (dueNs != 0 && dueNs <= FEngine.Clock.NowNs() + MaxSpinNs) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::nanoseconds(MaxSpinNs);
            while (FEngine.Clock.NowNs() < dueNs && std::chrono::steady_clock::now() < giveUp && !Terminated()) {
            }
            continue;
        }
        const std::uint64_t asleepAt = FEngine.Clock.NowNs();
        if (Terminated() || WaitForTwo(FEngine.LatencyTimer, StopEvent) == TWaitResult::Second)
            break;
        // How late the wake-up came: the lead follows it, smoothed, so the
        // next wake-up comes about when the packet is due. A timer set for a
        // moment already past when the thread went to sleep (armed for a
        // packet it then waited out awake) says nothing of that.
        const std::uint64_t now = FEngine.Clock.NowNs();
        const std::uint64_t target = FEngine.LatencyTimerTarget.load(std::memory_order_relaxed);
        if (target < asleepAt)
            continue;
        const std::uint64_t late = now > target ? std::min<std::uint64_t>(now - target, MaxLeadNs) : 0;
        const std::uint64_t lead = FEngine.LatencyWakeLeadNs.load(std::memory_order_relaxed);
        FEngine.LatencyWakeLeadNs.store(std::min<std::uint64_t>(lead - lead / 8 + late / 8, MaxLeadNs),
                                        std::memory_order_relaxed);
    }
}

TNormalProcess::TNormalProcess(TEmulationEngine& engine, TAdapterHandle adapter) : TProcess(engine)
{
    FThread = std::make_unique<TNormalThread>(engine, adapter);
    FThread->Start();
}

bool TNormalProcess::Capturing() const noexcept
{
    return !FThread->Finished();
}

TNormalProcess::~TNormalProcess()
{
    FThread.reset();
}

void TNormalProcess::TNormalThread::Execute()
{
    TEvent packetEvent;
    try {
        TTakeover takeover(*this, Adapter);
        if (!packetEvent.Valid())
            throw std::runtime_error("Failed to initialise system event");
        // Even after a failed attach the queue is flushed and the event detached.
        if (!Driver.SetPacketEvent(DriverHandle, Adapter, &packetEvent)) {
            takeover.Stage = ssEventAttached;
            throw std::runtime_error(SetupFailure("Failed to setup system event", Adapter));
        }
        takeover.Stage = ssEventAttached;
        const TAdapterModeRequest tunnel{Adapter, MSTCP_FLAG_TUNNEL};
        if (!Driver.SetAdapterMode(DriverHandle, &tunnel))
            throw std::runtime_error(SetupFailure("Failed to set filter", Adapter));
        takeover.Stage = ssTunnel;

        ReadUntilStopped(packetEvent, Adapter, [this](TPacketBuffer& packet) {
            ProcessPacket({Adapter, &packet}, RouteByDirection);
        });
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
}

}  // namespace lagforge
