#pragma once
// Capture threads and the process objects that own them for one session.
//
// TFilteringThread reads one adapter in batches of 64 into buffers that live
// inside the thread object and hands each packet to the pipeline. TProcess
// is the per-session base: it reseeds the random generator and owns the
// latency release thread, which it starts before and ends after the capture
// threads of its derived classes. TNormalProcess owns the capture thread of
// the selected adapter.

#include "engine/AsyncSend.h"
#include "engine/BufferQueue.h"
#include "engine/SimulatorThread.h"
#include "engine/WinPkf.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lagforge {

class TEmulationEngine;

class TFilteringThread : public TSimulatorThread {
protected:
    TFilteringThread(TEmulationEngine& engine, TAdapterHandle adapter);

    // How far the set-up of a captured adapter got, which decides what is
    // undone. The hardware-filter stage is the bridge threads' only.
    enum TSetupStage { ssNothing, ssEventAttached, ssHwFilterSet, ssTunnel };

    // Gives the adapter back, in this order: pass-through mode (if it was
    // taken over), its saved hardware filter (if one was saved and replaced),
    // flush of its queue and detaching of the event (if one was attached).
    // Results are ignored: there is nothing better to do at this point.
    void GiveBack(TAdapterHandle adapter, TSetupStage stage, std::optional<std::uint32_t> savedFilter) noexcept;

    // The set-up progress of one adapter. When it goes out of scope, also
    // by an exception, the adapter is given back as far as the set-up got:
    // before the error is reported, so that the adapter's traffic flows
    // while the message is on screen. The packet event must outlive it.
    class TTakeover {
    public:
        TTakeover(TFilteringThread& thread, TAdapterHandle adapter) noexcept : FThread(thread), FAdapter(adapter) {}
        ~TTakeover() { FThread.GiveBack(FAdapter, Stage, SavedFilter); }
        TTakeover(const TTakeover&) = delete;
        TTakeover& operator=(const TTakeover&) = delete;

        TSetupStage Stage = ssNothing;
        std::optional<std::uint32_t> SavedFilter;  // the adapter's own hardware filter

    private:
        TFilteringThread& FThread;
        const TAdapterHandle FAdapter;
    };

    // Reads the adapter in batches whenever its packet event is set, until
    // the thread is stopped, and calls onPacket(TPacketBuffer&) for each
    // packet read. Senders are woken once per batch. Throws the driver's
    // reason when the adapter can no longer be used.
    template <class F> void ReadUntilStopped(TEvent& packetEvent, TAdapterHandle adapter, F&& onPacket);

    // Runs the pipeline for one packet; an exception is reported and the
    // caller goes on with the next packet.
    void ProcessPacket(TPacketRef packet, std::uint8_t route) noexcept;

    // The message of a failed set-up call, followed by the driver's reason
    // when it knows one ("Failed to set filter: The network adapter ...").
    std::string SetupFailure(const char* message, TAdapterHandle adapter);
    // Throws the driver's reason when the adapter can no longer be used (it
    // disappeared while taken over). Asked whenever a read finds nothing.
    void CheckAdapter(TAdapterHandle adapter);
    // Adds the frames the driver lost on the adapter's capture path to the
    // session's counters. Asked after a series of reads that found a full
    // batch waiting (only a thread that fell behind loses frames) and when
    // the adapter is given back, so the calm path makes no extra calls.
    void CountCaptureDrops(TAdapterHandle adapter) noexcept;
    // Moves this capture thread to the real-time class while the session
    // delays packets, and back to the ordinary one while it does not (only
    // where the program may, see TEmulationEngine::RealTimeThreads). Called
    // once per wake-up: a system call only when the wish changes.
    void FollowLatencyPriority() noexcept;

    TEmulationEngine& Engine;
    IPacketDriver& Driver;
    const TDriverHandle DriverHandle;
    const TAdapterHandle Adapter;
    std::unique_ptr<TPacketBuffer[]> Buffers;
    TPacketBatch Batch{};

private:
    bool FRealTimeWanted = false;
};

template <class F> void TFilteringThread::ReadUntilStopped(TEvent& packetEvent, TAdapterHandle adapter, F&& onPacket)
{
    while (!Terminated()) {
        if (WaitForTwo(packetEvent, StopEvent) == TWaitResult::Second)
            break;
        FollowLatencyPriority();
        Batch.Adapter = adapter;
        bool behind = false;
        for (;;) {
            if (!Driver.ReadPackets(DriverHandle, &Batch) || Terminated())
                break;
            behind |= Batch.PacketsDone == PacketsPerBatch;
            TSendWakeDeferral oneWakePerBatch;
            for (std::uint32_t i = 0; i < Batch.PacketsDone; ++i)
                onPacket(*Batch.Packets[i]);
        }
        if (behind)
            CountCaptureDrops(adapter);
        if (!Terminated())
            CheckAdapter(adapter);
    }
}

class TProcess {
public:
    class TLatencySimulationThread;

    virtual ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // True while every capture thread of the session runs; false once one
    // has ended on an error (its adapter is given back by then).
    virtual bool Capturing() const noexcept = 0;

protected:
    explicit TProcess(TEmulationEngine& engine);

    TEmulationEngine& Engine;

private:
    std::unique_ptr<TLatencySimulationThread> FLatencyThread;
};

// Hands the latency-queued packets to the impairment stage at their due
// times (the engine's LatencyTimer).
class TProcess::TLatencySimulationThread final : public TSimulatorThread {
public:
    explicit TLatencySimulationThread(TEmulationEngine& engine);
    ~TLatencySimulationThread() override { Stop(); }
    const char* ClassName() const noexcept override { return "TProcess.TLatencySimulationThread"; }

protected:
    void Execute() override;

private:
    // Bounds of the early wake-up and of the wait awake that follows it, ns.
    static constexpr std::uint64_t MaxLeadNs = 200'000;
    static constexpr std::uint64_t MaxSpinNs = 250'000;

    TEmulationEngine& FEngine;
};

class TNormalProcess final : public TProcess {
public:
    class TNormalThread;

    // Starts capturing the adapter. Throws, having freed what it built,
    // when a thread cannot be created.
    TNormalProcess(TEmulationEngine& engine, TAdapterHandle adapter);
    // Ends the capture thread (the adapter is given back), then the rest.
    ~TNormalProcess() override;
    bool Capturing() const noexcept override;

private:
    std::unique_ptr<TNormalThread> FThread;
};

class TNormalProcess::TNormalThread final : public TFilteringThread {
public:
    TNormalThread(TEmulationEngine& engine, TAdapterHandle adapter) : TFilteringThread(engine, adapter) {}
    ~TNormalThread() override { Stop(); }
    const char* ClassName() const noexcept override { return "TNormalProcess.TNormalThread"; }

protected:
    void Execute() override;
};

}  // namespace lagforge
