#include "engine/AsyncSend.h"

#include "common/Errors.h"

#include <mutex>

namespace lagforge {

TSendThread::TSendThread(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle)
    : TSimulatorThread(mainThread), Driver(driver), DriverHandle(driverHandle)
{
    if (!FWakeEvent.Valid())
        RaiseLastOSError();
}

bool TSendThread::Enqueue(TAdapterHandle adapter, const TPacketBuffer& packet) noexcept
{
    bool queued = false;
    {
        std::lock_guard guard(FQueueLock);
        if (FQueue.Count() - FInFlight < QueueCapacity) {
            FQueue.Append(packet, adapter, RouteByDirection);
            queued = true;
        }
    }
    // Also when the packet was dropped: a full queue must be drained.
    if (TSendWakeDeferral* deferral = TSendWakeDeferral::Current())
        deferral->Defer(*this);
    else
        Wake();
    return queued;
}

void TSendThread::Wake() noexcept
{
    if (!FAwake.load(std::memory_order_seq_cst) && !FAwake.exchange(true, std::memory_order_seq_cst))
        FWakeEvent.Set();
}

void TSendThread::SendOrWake() noexcept
{
    if (FAwake.load(std::memory_order_seq_cst) || FAwake.exchange(true, std::memory_order_seq_cst))
        return;
    for (;;) {
        bool empty;
        try {
            empty = Flush(InlineLimit);
        } catch (const std::exception& e) {
            ReportError(e.what());
            empty = false;
        }
        if (!empty) {
            // The token goes to the sender's thread with the rest.
            FWakeEvent.Set();
            return;
        }
        if (Sleep())
            return;
    }
}

bool TSendThread::Sleep() noexcept
{
    FAwake.store(false, std::memory_order_seq_cst);
    return QueuedCount() == 0 || FAwake.exchange(true, std::memory_order_seq_cst);
}

namespace {
thread_local TSendWakeDeferral* GCurrentDeferral = nullptr;
}  // namespace

TSendWakeDeferral::TSendWakeDeferral() noexcept
{
    GCurrentDeferral = this;
}

TSendWakeDeferral::~TSendWakeDeferral()
{
    GCurrentDeferral = nullptr;
    for (TSendThread* sender : FSenders)
        if (sender)
            sender->SendOrWake();
}

TSendWakeDeferral* TSendWakeDeferral::Current() noexcept
{
    return GCurrentDeferral;
}

void TSendWakeDeferral::Defer(TSendThread& sender) noexcept
{
    if (FSenders[0] == &sender || FSenders[1] == &sender)
        return;
    (FSenders[0] ? FSenders[1] : FSenders[0]) = &sender;
}

std::uint32_t TSendThread::QueuedCount()
{
    std::lock_guard guard(FQueueLock);
    return FQueue.Count();
}

void TSendThread::Execute()
{
    // A failed wait ends the sender (the base reports it); a batch whose
    // sending failed is reported and counted as sent, and the sender goes
    // on with the next: ending here would drop every later packet.
    while (!Terminated()) {
        if (WaitForTwo(FWakeEvent, StopEvent) == TWaitResult::Second)
            break;
        // The event is set only by whoever took the token for this thread;
        // reading the token orders this thread after that one (and after an
        // engine thread that sent before it).
        [[maybe_unused]] const bool awake = FAwake.load(std::memory_order_acquire);
        // Drain, then declare the sender idle and look once more.
        for (;;) {
            try {
                Flush();
            } catch (const std::exception& e) {
                ReportError(e.what());
                continue;
            }
            if (Sleep())
                break;
        }
    }
}

bool TSendThread::Flush(std::uint32_t maxPackets)
{
    TPacketBatch batch;  // points into FQueue's slots
    for (std::uint32_t sent = 0;;) {
        std::uint32_t n = 0;
        TAdapterHandle adapter = 0;
        {
            std::lock_guard guard(FQueueLock);
            const std::uint32_t queued = FQueue.Count();
            if (queued > 0 && sent >= maxPackets)
                return false;
            while (n < queued && n < MaxBatch) {
                TQueuedPacket& item = FQueue.At(n);
                if (n > 0 && item.Adapter != adapter)
                    break;
                adapter = item.Adapter;
                batch.Packets[n] = &item.Buffer;
                ++n;
            }
            FInFlight = n;
        }
        if (n == 0)
            return true;
        sent += n;
        batch.Adapter = adapter;
        batch.PacketsRequested = n;
        batch.PacketsDone = 0;
        // The run leaves the queue however the call ends.
        const auto release = [this, n]() noexcept {
            std::lock_guard guard(FQueueLock);
            FQueue.Discard(n);
            FInFlight = 0;
        };
        try {
            Send(batch);
        } catch (...) {
            release();
            throw;
        }
        release();
    }
}

TAsyncSenders::TAsyncSenders(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle, bool start)
{
    for (auto& sender : FIncoming) {
        sender = std::make_unique<TSendIncoming>(mainThread, driver, driverHandle);
        if (start)
            sender->Start();
    }
    for (auto& sender : FOutgoing) {
        sender = std::make_unique<TSendOutgoing>(mainThread, driver, driverHandle);
        if (start)
            sender->Start();
    }
}

TAsyncSenders::~TAsyncSenders()
{
    for (auto& sender : FIncoming)
        sender.reset();
    for (auto& sender : FOutgoing)
        sender.reset();
}

void TAsyncSenders::Start()
{
    for (auto& sender : FIncoming)
        sender->Start();
    for (auto& sender : FOutgoing)
        sender->Start();
}

std::uint32_t TAsyncSenders::QueuedCount()
{
    std::uint32_t count = 0;
    for (unsigned lane = 0; lane < Lanes; ++lane)
        count += FIncoming[lane]->QueuedCount() + FOutgoing[lane]->QueuedCount();
    return count;
}

bool TAsyncSenders::RaiseToRealTime() noexcept
{
    bool raised = true;
    for (unsigned lane = 0; lane < Lanes; ++lane)
        raised = FIncoming[lane]->RaiseToRealTime() && FOutgoing[lane]->RaiseToRealTime() && raised;
    return raised;
}

unsigned TAsyncSenders::Lane(TAdapterHandle adapter) noexcept
{
    if (adapter == 0)
        return 0;
    for (unsigned lane = 0; lane < Lanes; ++lane) {
        TAdapterHandle owner = FLaneOwners[lane].load(std::memory_order_acquire);
        // A failed claim leaves the adapter that took the lane first in owner.
        if (owner == 0 && FLaneOwners[lane].compare_exchange_strong(owner, adapter, std::memory_order_acq_rel))
            return lane;
        if (owner == adapter)
            return lane;
    }
    return 0;
}

}  // namespace lagforge
