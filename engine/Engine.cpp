#include "engine/Engine.h"

#include "common/Clock.h"
#include "engine/AsyncSend.h"
#include "engine/BridgeProcess.h"
#include "engine/LibpcapWriter.h"
#include "engine/Process.h"
#include "engine/Shaper.h"

#include <algorithm>
#include <stdexcept>

namespace lagforge {

TEmulationEngine::TEmulationEngine(TMainThread& mainThread, IPacketDriver& driver, TDriverHandle driverHandle,
                                   TAsyncSenders& senders, const IClock& clock)
    : Driver(driver), DriverHandle(driverHandle), MainThread(mainThread), Clock(clock), FSenders(senders)
{
}

TEmulationEngine::~TEmulationEngine()
{
    EndSession();
}

void TEmulationEngine::BeginSession()
{
    std::lock_guard shaper(ShaperLock);
    Counters = TEngineCounters{};
    const std::uint32_t capacity = std::clamp<std::uint32_t>(MaxQueueSize.load(), 1, DefaultMaxQueueSize);
    Counters.ShaperQueueIn = std::make_unique<TBufferQueue>(capacity);
    Counters.ShaperQueueOut = std::make_unique<TBufferQueue>(capacity);
    Counters.ReorderQueueIn = std::make_unique<TBufferQueue>(capacity);
    Counters.ReorderQueueOut = std::make_unique<TBufferQueue>(capacity);
    {
        std::lock_guard latency(LatencyQueueLock);
        LatencyQueue = std::make_unique<TLatencyQueue>(LatencyQueueMaxBytes);
    }
    std::fill(std::begin(FChartCounts), std::end(FChartCounts), 0u);
    FChartWindowStart = Clock.NowMs();
}

void TEmulationEngine::OpenCaptureFiles(const std::string& before, const std::string& after, int mode,
                                        std::uint32_t snapLen)
{
    if (mode != cwmOverwrite && mode != cwmAppend && mode != cwmRename)
        throw std::runtime_error("Wrong capture mode");
    CheckDistinctCaptureFiles(before, after, mode);
    if (!before.empty())
        BeforeWriter = std::make_unique<TLibpcapWriter>(MainThread, Clock, before, mode, snapLen, CaptureQueueMaxBytes);
    // Once "before" exists, a name that only now leads to it (a link that
    // pointed nowhere) shows as the same file too.
    CheckDistinctCaptureFiles(before, after, mode);
    if (!after.empty())
        AfterWriter = std::make_unique<TLibpcapWriter>(MainThread, Clock, after, mode, snapLen, CaptureQueueMaxBytes);
}

void TEmulationEngine::StartNormalProcess(TAdapterHandle adapter)
{
    FProcess = std::make_unique<TNormalProcess>(*this, adapter);
}

void TEmulationEngine::StartBridgeProcess(TAdapterHandle adapterA, TAdapterHandle adapterB, const std::uint8_t* macA,
                                          const std::uint8_t* macB, TAdapterHandle selected)
{
    THWBytes a;
    THWBytes b;
    std::copy_n(macA, a.size(), a.begin());
    std::copy_n(macB, b.size(), b.begin());
    FProcess = std::make_unique<TBridgeProcess>(*this, adapterA, adapterB, a, b, selected);
}

bool TEmulationEngine::Capturing() const noexcept
{
    return FProcess && FProcess->Capturing();
}

void TEmulationEngine::EndSession()
{
    // Threads first: nothing may run the pipeline once the capture files
    // and the queues go.
    FProcess.reset();
    FDequeuer.reset();
    FHelper.reset();
    // Each writer is absent before it is freed; freeing writes out its queue.
    std::unique_ptr<TLibpcapWriter> writer = std::move(BeforeWriter);
    writer.reset();
    writer = std::move(AfterWriter);
    writer.reset();
    std::lock_guard shaper(ShaperLock);
    Counters.ShaperQueueIn.reset();
    Counters.ShaperQueueOut.reset();
    Counters.ReorderQueueIn.reset();
    Counters.ReorderQueueOut.reset();
    std::lock_guard latency(LatencyQueueLock);
    LatencyQueue.reset();
}

TCounterSnapshot TEmulationEngine::Snapshot()
{
    std::lock_guard shaper(ShaperLock);
    const TEngineCounters& c = Counters;
    TCounterSnapshot s;
    s.SentBytesIn = c.SentBytesIn;
    s.SentBytesOut = c.SentBytesOut;
    s.DroppedIn = c.DroppedIn;
    s.DroppedOut = c.DroppedOut;
    s.DelayedIn = c.DelayedIn;
    s.DelayedOut = c.DelayedOut;
    s.DuplicatedIn = c.DuplicatedIn;
    s.DuplicatedOut = c.DuplicatedOut;
    s.ReorderedIn = c.ReorderedIn;
    s.ReorderedOut = c.ReorderedOut;
    s.CorruptedOut = c.CorruptedOut;
    s.CorruptedIn = c.CorruptedIn;
    s.SentPacketsIn = c.SentPacketsIn;
    s.SentPacketsOut = c.SentPacketsOut;
    s.EffectPacketsIn = c.EffectPacketsIn;
    s.EffectPacketsOut = c.EffectPacketsOut;
    s.KernelDroppedIn = c.KernelDroppedIn;
    s.KernelDroppedOut = c.KernelDroppedOut;
    return s;
}

void TEmulationEngine::ProcessPacket(TPacketRef packet, std::uint8_t route)
{
    std::lock_guard shaper(ShaperLock);
    TPacketBuffer& buffer = *packet.Buffer;
    if (buffer.DeviceFlags != PACKET_FLAG_ON_SEND && buffer.DeviceFlags != PACKET_FLAG_ON_RECEIVE)
        throw std::runtime_error("Unknown device flags received from the driver");
    // A length beyond the frame area would make every later stage read past
    // the buffer: such a packet is refused like one with bad flags.
    if (buffer.Length > MaxEtherFrame)
        throw std::runtime_error("Invalid frame length received from the driver");

    std::unique_lock settings(SettingsLock);
    const bool outgoing = IsOutgoing(buffer);
    if ((outgoing && Settings.Direction == DirectionIncoming) ||
        (!outgoing && Settings.Direction == DirectionOutgoing)) {
        SendPacket(packet, route);
        return;
    }

    // The filter is consulted only when its scope asks for it; a scope this
    // build does not know counts as "Everything".
    if (Filter.Scope == fsMatching || Filter.Scope == fsNotMatching) {
        const TFilterContext context{Filter, Groups, Settings.Direction == DirectionBoth, LocalAddressLock,
                                     LocalAddresses};
        if (MatchFilter(context, buffer.Frame, buffer.Length) != (Filter.Scope == fsMatching)) {
            SendPacket(packet, route);
            return;
        }
    }

    if (BeforeWriter)
        BeforeWriter->Write(buffer.Frame, buffer.Length);

    if (PortBlocking.IsBlocked(buffer.Frame, buffer.Length)) {
        ++(outgoing ? Counters.DroppedOut : Counters.DroppedIn);
        return;
    }

    TBufferQueue& queue = outgoing ? *Counters.ShaperQueueOut : *Counters.ShaperQueueIn;
    if ((outgoing ? Counters.RateOut : Counters.RateIn) == 0) {
        SendBacklog(queue);
        DelayPacket(packet, route);
        return;
    }

    settings.unlock();
    const double tokens = outgoing ? Counters.TokensOut : Counters.TokensIn;
    if (queue.Empty() && tokens >= buffer.Length) {
        DelayPacket(packet, route);
        return;
    }
    // The threshold follows the option at once, but never beyond the slots
    // the queue was created with.
    const std::uint32_t limit = std::min(MaxQueueSize.load(std::memory_order_relaxed), queue.Capacity());
    if (queue.Count() >= limit) {
        ++(outgoing ? Counters.DroppedOut : Counters.DroppedIn);
        return;
    }
    queue.Append(buffer, packet.Adapter, route);
}

void TEmulationEngine::RefreshLocalAddresses()
{
    TIPAddrList fresh;
    fresh.GetLocal(true, true);
    std::lock_guard lock(LocalAddressLock);
    LocalAddresses.Swap(fresh);
}

void TEmulationEngine::SendBacklog(TBufferQueue& queue)
{
    TQueuedPacket item;
    while (!queue.Empty()) {
        queue.Take(item);
        SendProcessed({item.Adapter, &item.Buffer}, item.Route);
    }
}

bool TEmulationEngine::SendPacket(TPacketRef packet, std::uint8_t route) noexcept
{
    // The flags a route sets travel with the sender's copy only: the caller's
    // buffer keeps the direction it was emulated in, so the second copy of a
    // duplicate is counted and shaped like the first.
    TPacketBuffer& buffer = *packet.Buffer;
    const std::uint32_t flags = buffer.DeviceFlags;
    bool queued;
    switch (route) {
    case RouteToStack:
        buffer.DeviceFlags = PACKET_FLAG_ON_RECEIVE;
        queued = FSenders.Incoming(packet.Adapter).Enqueue(packet.Adapter, buffer);
        buffer.DeviceFlags = flags;
        break;
    case RouteToAdapter:
        buffer.DeviceFlags = PACKET_FLAG_ON_SEND;
        queued = FSenders.Outgoing(packet.Adapter).Enqueue(packet.Adapter, buffer);
        buffer.DeviceFlags = flags;
        break;
    default:
        if (IsOutgoing(buffer))
            queued = FSenders.Outgoing(packet.Adapter).Enqueue(packet.Adapter, buffer);
        else
            queued = FSenders.Incoming(packet.Adapter).Enqueue(packet.Adapter, buffer);
        break;
    }
    return queued;
}

void TEmulationEngine::SendProcessed(TPacketRef packet, std::uint8_t route)
{
    bool latencyEnabled;
    {
        std::lock_guard settings(SettingsLock);
        latencyEnabled = Settings.LatencyEnabled;
    }
    const TPacketBuffer& buffer = *packet.Buffer;
    const std::uint32_t length = buffer.Length;
    TEngineCounters& c = Counters;
    // A packet the sender refuses (its queue is full) never leaves: it is
    // lost like one refused by a full shaper queue, not counted as sent.
    if (!SendPacket(packet, route)) {
        ++(IsOutgoing(buffer) ? c.DroppedOut : c.DroppedIn);
        return;
    }
    if (IsOutgoing(buffer)) {
        TotalBytesOut.fetch_add(length, std::memory_order_relaxed);
        if (!latencyEnabled && c.TokensOut >= length)
            c.TokensOut -= length;
        ++c.SentPacketsOut;
        c.SentBytesOut += length;
        c.ReorderQueueOut->DecrementCountdowns();
    } else {
        TotalBytesIn.fetch_add(length, std::memory_order_relaxed);
        if (!latencyEnabled && c.TokensIn >= length)
            c.TokensIn -= length;
        ++c.SentPacketsIn;
        c.SentBytesIn += length;
        c.ReorderQueueIn->DecrementCountdowns();
    }
    if (AfterWriter)
        AfterWriter->Write(buffer.Frame, buffer.Length);
}

}  // namespace lagforge
