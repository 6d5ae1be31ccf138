#include "engine/AsyncSend.h"

#include "common/Errors.h"

namespace lagforge {

TSendThread::TSendThread(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle)
    : TSimulatorThread(mainThread),
      Driver(driver),
      DriverHandle(driverHandle),
      FBuffers(std::make_unique_for_overwrite<TPacketBuffer[]>(PacketsPerBatch))
{
    if (!FWakeEvent.Valid())
        RaiseLastOSError();
    FBatch.PacketsRequested = 0;
    for (std::uint32_t i = 0; i < PacketsPerBatch; ++i)
        FBatch.Packets[i] = &FBuffers[i];
}

void TSendThread::Enqueue(TAdapterHandle adapter, const TPacketBuffer& packet) noexcept
{
    {
        std::lock_guard guard(FQueueLock);
        if (FQueue.Count() < QueueCapacity)
            FQueue.Append(packet, adapter, RouteByDirection);
    }
    FWakeEvent.Set();
}

std::uint32_t TSendThread::QueuedCount()
{
    std::lock_guard guard(FQueueLock);
    return FQueue.Count();
}

void TSendThread::Execute()
{
    while (!Terminated()) {
        try {
            if (WaitForTwo(FWakeEvent, StopEvent) == TWaitResult::Second)
                break;
            Flush();
        } catch (const std::exception& e) {
            ReportError(e.what());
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
            while (!FQueue.Empty() && n < MaxBatch) {
                const TQueuedPacket& head = FQueue.Peek();
                if (n > 0 && head.Adapter != adapter)
                    break;
                CopyPacketBuffer(FBuffers[n], head.Buffer);
                adapter = head.Adapter;
                FQueue.Discard();
                ++n;
            }
        }
        if (n == 0)
            return;
        FBatch.Adapter = adapter;
        FBatch.PacketsRequested = n;
        FBatch.PacketsDone = 0;
        Send(FBatch);
    }
}

TAsyncSenders::TAsyncSenders(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle,
                             bool start)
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
