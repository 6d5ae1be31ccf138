#pragma once
// The two program-wide sender threads that give packets back to the network
// path: TSendOutgoing to the wire, TSendIncoming to the protocol stack.
// Engine threads only append to a sender's queue and wake it; the sender
// sends runs of up to 63 consecutive packets of one adapter per driver call,
// without holding its queue lock during the call. A run is sent from where
// it is queued: the queue has room for one run in flight beyond its
// capacity, so producers never touch those slots, and the run leaves the
// queue when the call returns.

#include "common/SpinLock.h"
#include "engine/BufferQueue.h"
#include "engine/SimulatorThread.h"
#include "engine/WinPkf.h"

#include <atomic>
#include <memory>

namespace lagforge {

class TSendThread : public TSimulatorThread {
public:
    static constexpr std::uint32_t QueueCapacity = 10000;
    static constexpr std::uint32_t MaxBatch = PacketsPerBatch - 1;

    // Callable from any thread: queues a copy of the packet, or drops it
    // when QueueCapacity packets wait (false); wakes the sender either way.
    bool Enqueue(TAdapterHandle adapter, const TPacketBuffer& packet) noexcept;

    // Packets waiting to be sent (with those being sent right now).
    std::uint32_t QueuedCount();

    // Sets the wake event unless the sender is already awake.
    void Wake() noexcept;

protected:
    TSendThread(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle);

    virtual void Send(TPacketBatch& batch) = 0;
    void Execute() override;

    IPacketDriver& Driver;
    const TDriverHandle DriverHandle;

private:
    // Sends batches until a pass moves no packet.
    void Flush();

    TEvent FWakeEvent;
    // True from the first Enqueue that finds the sender idle until the sender,
    // having emptied its queue, goes back to sleep. Producers that find it
    // set skip the wake-up: the sender is signalled or still draining, and it
    // looks at the queue again before it sleeps.
    std::atomic<bool> FAwake{false};
    TBufferQueue FQueue{QueueCapacity + MaxBatch};
    std::uint32_t FInFlight = 0;  // FQueueLock; packets at the head of FQueue being sent
    TPacketBatch FBatch{};        // points into FQueue's slots
    TSpinLock FQueueLock;         // guards FQueue and FInFlight only; always the innermost lock
};

class TSendIncoming final : public TSendThread {
public:
    TSendIncoming(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle)
        : TSendThread(mainThread, driver, driverHandle)
    {
    }
    ~TSendIncoming() override { Stop(); }
    const char* ClassName() const noexcept override { return "TSendIncoming"; }

protected:
    void Send(TPacketBatch& batch) override { Driver.SendPacketsToMstcp(DriverHandle, &batch); }
};

class TSendOutgoing final : public TSendThread {
public:
    TSendOutgoing(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle)
        : TSendThread(mainThread, driver, driverHandle)
    {
    }
    ~TSendOutgoing() override { Stop(); }
    const char* ClassName() const noexcept override { return "TSendOutgoing"; }

protected:
    void Send(TPacketBatch& batch) override { Driver.SendPacketsToAdapter(DriverHandle, &batch); }
};

// Defers the senders' wake-ups for packets the calling thread enqueues while
// it lives: a capture thread wraps each batch it reads, so a sender is woken
// once per batch rather than per packet, and then finds the whole batch
// waiting. Scopes do not nest.
class TSendWakeDeferral {
public:
    TSendWakeDeferral() noexcept;
    ~TSendWakeDeferral();
    TSendWakeDeferral(const TSendWakeDeferral&) = delete;
    TSendWakeDeferral& operator=(const TSendWakeDeferral&) = delete;

    // The calling thread's open scope, or null.
    static TSendWakeDeferral* Current() noexcept;
    void Defer(TSendThread& sender) noexcept;

private:
    TSendThread* FSenders[2] = {nullptr, nullptr};
};

// The pair of senders for the program's whole run: TSendIncoming is created
// and started first, then TSendOutgoing; they are freed in the same order.
class TAsyncSenders {
public:
    TAsyncSenders(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle, bool start = true);
    ~TAsyncSenders();

    void Start();
    TSendIncoming& Incoming() noexcept { return *FIncoming; }
    TSendOutgoing& Outgoing() noexcept { return *FOutgoing; }

private:
    std::unique_ptr<TSendIncoming> FIncoming;
    std::unique_ptr<TSendOutgoing> FOutgoing;
};

}  // namespace lagforge
