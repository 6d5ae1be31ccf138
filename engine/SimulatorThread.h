#pragma once
// Base of every engine thread: a stop event that wakes every wait of the
// thread, a termination request, and the error report that shows
// "Error occured in <class>: <message>" on the main thread and blocks the
// reporting thread until the box has been closed.
//
// Threads are created suspended and started with Start(). The owner stops a
// thread (Terminate, then WaitFor) before destroying it; every concrete
// thread class calls Stop() in its destructor, before its own members go.

#include "common/Event.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace lagforge {

class TMainThread;

class TSimulatorThread {
public:
    TSimulatorThread(const TSimulatorThread&) = delete;
    TSimulatorThread& operator=(const TSimulatorThread&) = delete;
    virtual ~TSimulatorThread();

    void Start();
    // Requests termination: sets the stop event so that the thread's wait
    // returns at once.
    void Terminate() noexcept;
    // Waits until the thread has ended. On the main thread, calls queued by
    // engine threads are run meanwhile.
    void WaitFor();
    void Stop()
    {
        Terminate();
        WaitFor();
    }

    // Moves the started thread to the real-time round-robin class at a low
    // priority: on a busy machine it then runs as soon as its packets or
    // timer call, ahead of every ordinary program, instead of waiting for its
    // turn among them. Needs CAP_SYS_NICE; false (and the thread as it was)
    // without it.
    bool RaiseToRealTime() noexcept;

    bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
    bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
    std::string LastError() const;

    // The qualified class name the error report shows ("TNormalProcess.TNormalThread").
    virtual const char* ClassName() const noexcept = 0;

protected:
    explicit TSimulatorThread(TMainThread& mainThread);

    // The calling thread, which must be this one, to the real-time class
    // or back to the ordinary one (always permitted). The running thread
    // must not read FThread, which Start may still be assigning when the
    // thread's first loop begins.
    static bool RaiseCurrentToRealTime() noexcept;
    static bool LowerCurrentToNormal() noexcept;

    virtual void Execute() = 0;
    // Stores the message and shows the report on the main thread; returns
    // once the user has closed it.
    void ReportError(const std::string& message);

    TMainThread& MainThread() noexcept { return FMainThread; }

    TEvent StopEvent;

private:
    void Run() noexcept;

    TMainThread& FMainThread;
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    TEvent FFinishedEvent;
    mutable std::mutex FLastErrorLock;
    std::string FLastError;
};

}  // namespace lagforge
