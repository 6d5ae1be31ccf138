#pragma once
// The two program-wide senders that give packets back to the network path:
// TSendOutgoing to the wire, TSendIncoming to the protocol stack. Engine
// threads append to a sender's queue; packets go out in runs of up to 63
// consecutive packets of one adapter per driver call, without the queue lock
// held during the call. A run is sent from where it is queued: the queue has
// room for one run in flight beyond its capacity, so producers never touch
// those slots, and the run leaves the queue when the call returns.
//
// Whoever sends holds the sender's one "awake" token, so runs leave in queue
// order. An engine thread that ends a batch (TSendWakeDeferral) and finds the
// sender idle takes the token and sends its own packets itself: the common
// case costs no wake-up of another thread and no hand-over to another core.
// A backlog beyond what that thread should carry, or a producer outside a
// batch, wakes the sender's own thread instead.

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
    // Sends what is queued on the calling thread when the sender is idle, at
    // most InlineLimit packets, and leaves the rest to the sender's thread;
    // does nothing when the sender is awake (it sees the queue before it
    // sleeps). A failed send is reported like one on the sender's thread.
    void SendOrWake() noexcept;

    // Packets one SendOrWake sends at most on the calling thread: two full
    // runs, a capture batch's worth with room for the other producers' packets.
    static constexpr std::uint32_t InlineLimit = 2 * MaxBatch;

protected:
    TSendThread(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle);

    virtual void Send(TPacketBatch& batch) = 0;
    void Execute() override;

    IPacketDriver& Driver;
    const TDriverHandle DriverHandle;

private:
    // Sends runs until the queue is empty (true) or maxPackets have gone and
    // more wait (false). The caller holds the awake token.
    bool Flush(std::uint32_t maxPackets = UINT32_MAX);
    // Gives the token back once the queue is empty, and looks once more: a
    // producer that still saw the sender awake has appended before looking.
    // False when the token was taken back to send what came meanwhile.
    bool Sleep() noexcept;

    TEvent FWakeEvent;
    // True from the first Enqueue that finds the sender idle until the sender,
    // having emptied its queue, goes back to sleep. Producers that find it
    // set skip the wake-up: the sender is signalled or still draining, and it
    // looks at the queue again before it sleeps.
    std::atomic<bool> FAwake{false};
    TBufferQueue FQueue{QueueCapacity + MaxBatch};
    std::uint32_t FInFlight = 0;  // FQueueLock; packets at the head of FQueue being sent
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
// it lives: a capture thread wraps each batch it reads, and at the scope's
// end each sender it fed either gets the whole batch sent on this thread
// (SendOrWake) or is woken once. Scopes do not nest, and none may be open
// while the thread holds an engine lock: sending calls the driver.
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

// The senders for the program's whole run, in lanes: each adapter that sends
// gets a lane of its own (a TSendIncoming and a TSendOutgoing) while lanes
// last, and later ones share the first. An adapter always sends through the
// same lane, so its order holds; two bridged adapters send in parallel, each
// capture thread on its partner's lane without waiting for the other. The
// incoming senders are created and started first, then the outgoing ones;
// they are freed in the same order.
class TAsyncSenders {
public:
    static constexpr unsigned Lanes = 2;

    TAsyncSenders(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle, bool start = true);
    ~TAsyncSenders();

    void Start();
    // The adapter's senders; without an adapter, the first lane's.
    TSendIncoming& Incoming(TAdapterHandle adapter = 0) noexcept { return *FIncoming[Lane(adapter)]; }
    TSendOutgoing& Outgoing(TAdapterHandle adapter = 0) noexcept { return *FOutgoing[Lane(adapter)]; }
    // Packets waiting in every sender.
    std::uint32_t QueuedCount();
    // Every sender's thread to a real-time priority; false when the program
    // may not (TSimulatorThread::RaiseToRealTime).
    bool RaiseToRealTime() noexcept;

private:
    unsigned Lane(TAdapterHandle adapter) noexcept;

    std::atomic<TAdapterHandle> FLaneOwners[Lanes] = {};  // set once each, never cleared
    std::unique_ptr<TSendIncoming> FIncoming[Lanes];
    std::unique_ptr<TSendOutgoing> FOutgoing[Lanes];
};

}  // namespace lagforge
