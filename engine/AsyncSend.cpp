#include "engine/AsyncSend.h"

#include "common/Errors.h"

#include <mutex>

namespace lagforge {

TSendThread::TSendThread(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle)
    : TSimulatorThread(mainThread), Driver(driver), DriverHandle(driverHandle)
{
    if (!FWakeEvent.Valid())
        RaiseLastOSError();
    FBatch.PacketsRequested = 0;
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
            sender->Wake();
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
        // Drain, then declare the sender idle and look once more: a
        // producer that still saw it awake has appended before looking.
        for (;;) {
            try {
                Flush();
            } catch (const std::exception& e) {
                ReportError(e.what());
                continue;
            }
            FAwake.store(false, std::memory_order_seq_cst);
            if (QueuedCount() == 0 || FAwake.exchange(true, std::memory_order_seq_cst))
                break;
        }
    }
}

void TSendThread::Flush()
{
    for (;;) {
        std::uint32_t n = 0;
        TAdapterHandle adapter = 0;
        {
            std::lock_guard guard(FQueueLock);
            const std::uint32_t queued = FQueue.Count();
            while (n < queued && n < MaxBatch) {
                TQueuedPacket& item = FQueue.At(n);
                if (n > 0 && item.Adapter != adapter)
                    break;
                adapter = item.Adapter;
                FBatch.Packets[n] = &item.Buffer;
                ++n;
            }
            FInFlight = n;
        }
        if (n == 0)
            return;
        FBatch.Adapter = adapter;
        FBatch.PacketsRequested = n;
        FBatch.PacketsDone = 0;
        // The run leaves the queue however the call ends.
        const auto release = [this, n]() noexcept {
            std::lock_guard guard(FQueueLock);
            FQueue.Discard(n);
            FInFlight = 0;
        };
        try {
            Send(FBatch);
        } catch (...) {
            release();
            throw;
        }
        release();
    }
}

TAsyncSenders::TAsyncSenders(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle, bool start)
{
    FIncoming = std::make_unique<TSendIncoming>(mainThread, driver, driverHandle);
    if (start)
        FIncoming->Start();
    FOutgoing = std::make_unique<TSendOutgoing>(mainThread, driver, driverHandle);
    if (start)
        FOutgoing->Start();
}

TAsyncSenders::~TAsyncSenders()
{
    FIncoming.reset();
    FOutgoing.reset();
}

void TAsyncSenders::Start()
{
    FIncoming->Start();
    FOutgoing->Start();
}

}  // namespace lagforge
