#include "engine/SimulatorThread.h"

#include "common/Errors.h"
#include "engine/MainThread.h"

#include <pthread.h>
#include <sched.h>

#include <cassert>
#include <exception>

namespace lagforge {

TSimulatorThread::TSimulatorThread(TMainThread& mainThread) : FMainThread(mainThread)
{
    if (!StopEvent.Valid() || !FFinishedEvent.Valid())
        RaiseLastOSError();
}

TSimulatorThread::~TSimulatorThread()
{
    // A derived destructor must have stopped the thread: by now its members
    // are gone and the thread must not be running them.
    assert(!FThread.joinable());
    if (FThread.joinable()) {
        Terminate();
        FThread.join();
    }
}

void TSimulatorThread::Start()
{
    if (FThread.joinable())
        return;
    FThread = std::thread([this] { Run(); });
}

namespace {

// Low among real-time priorities: the kernel's own real-time threads stay
// ahead, and the kernel's real-time throttling still leaves ordinary programs
// a share of each second should a thread never block.
constexpr int RealTimePriority = 10;

bool SetRealTime(pthread_t thread) noexcept
{
    sched_param parameters{};
    parameters.sched_priority = RealTimePriority;
    return ::pthread_setschedparam(thread, SCHED_RR, &parameters) == 0;
}

bool SetNormal(pthread_t thread) noexcept
{
    sched_param parameters{};
    return ::pthread_setschedparam(thread, SCHED_OTHER, &parameters) == 0;
}

}  // namespace

bool TSimulatorThread::RaiseToRealTime() noexcept
{
    return FThread.joinable() && SetRealTime(FThread.native_handle());
}

bool TSimulatorThread::RaiseCurrentToRealTime() noexcept
{
    return SetRealTime(::pthread_self());
}

bool TSimulatorThread::LowerCurrentToNormal() noexcept
{
    return SetNormal(::pthread_self());
}

void TSimulatorThread::Terminate() noexcept
{
    FTerminated.store(true, std::memory_order_release);
    StopEvent.Set();
}

void TSimulatorThread::WaitFor()
{
    if (!FThread.joinable())
        return;
    if (FThread.get_id() == std::this_thread::get_id())
        return;  // a thread never waits for itself
    if (FMainThread.IsCurrent()) {
        while (!Finished()) {
            if (WaitForTwo(FFinishedEvent, FMainThread.PendingEvent()) == TWaitResult::Second)
                FMainThread.CheckSynchronize();
        }
    }
    FThread.join();
}

std::string TSimulatorThread::LastError() const
{
    std::lock_guard guard(FLastErrorLock);
    return FLastError;
}

void TSimulatorThread::ReportError(const std::string& message)
{
    {
        std::lock_guard guard(FLastErrorLock);
        FLastError = message;
    }
    FMainThread.ShowError(std::string("Error occured in ") + ClassName() + ": " + message);
}

void TSimulatorThread::Run() noexcept
{
    try {
        Execute();
    } catch (const std::exception& e) {
        ReportError(e.what());
    } catch (...) {
        ReportError("Unknown error");
    }
    FFinished.store(true, std::memory_order_release);
    FFinishedEvent.Set();
}

}  // namespace lagforge
