#include "engine/Engine.h"

#include "common/Clock.h"
#include "engine/AsyncSend.h"
#include "engine/BridgeProcess.h"
#include "engine/Process.h"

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
}

void TEmulationEngine::StartNormalProcess(TAdapterHandle adapter)
{
    FProcess = std::make_unique<TNormalProcess>(*this, adapter);
}

void TEmulationEngine::StartBridgeProcess(TAdapterHandle adapterA, TAdapterHandle adapterB, const std::uint8_t* macA,
                                          const std::uint8_t* macB, TAdapterHandle selected)
{
    TMacAddress a;
    TMacAddress b;
    std::copy_n(macA, a.size(), a.begin());
    std::copy_n(macB, b.size(), b.begin());
    FProcess = std::make_unique<TBridgeProcess>(*this, adapterA, adapterB, a, b, selected);
}

void TEmulationEngine::EndSession()
{
    // Threads first: nothing may run the pipeline once the queues go.
    FProcess.reset();
    std::lock_guard shaper(ShaperLock);
    Counters.ShaperQueueIn.reset();
    Counters.ShaperQueueOut.reset();
    Counters.ReorderQueueIn.reset();
    Counters.ReorderQueueOut.reset();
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
    if ((outgoing && Settings.Direction == DirectionIncoming) || (!outgoing && Settings.Direction == DirectionOutgoing)) {
        SendPacket(packet, route);
        return;
    }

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

void TEmulationEngine::SendBacklog(TBufferQueue& queue)
{
    TQueuedPacket item;
    while (!queue.Empty()) {
        queue.Take(item);
        SendProcessed({item.Adapter, &item.Buffer}, item.Route);
    }
}

void TEmulationEngine::SendPacket(TPacketRef packet, std::uint8_t route) noexcept
{
    TPacketBuffer& buffer = *packet.Buffer;
    switch (route) {
    case RouteToStack:
        buffer.DeviceFlags = PACKET_FLAG_ON_RECEIVE;
        FSenders.Incoming().Enqueue(packet.Adapter, buffer);
        break;
    case RouteToAdapter:
        buffer.DeviceFlags = PACKET_FLAG_ON_SEND;
        FSenders.Outgoing().Enqueue(packet.Adapter, buffer);
        break;
    default:
        if (IsOutgoing(buffer))
            FSenders.Outgoing().Enqueue(packet.Adapter, buffer);
        else
            FSenders.Incoming().Enqueue(packet.Adapter, buffer);
        break;
    }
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
    SendPacket(packet, route);
}

void TEmulationEngine::DelayPacket(TPacketRef packet, std::uint8_t route)
{
    ApplyEffects(packet, route, 0);
}

void TEmulationEngine::ApplyEffects(TPacketRef packet, std::uint8_t route, std::uint16_t /*delay*/)
{
    const bool outgoing = IsOutgoing(*packet.Buffer);
    ++(outgoing ? Counters.EffectPacketsOut : Counters.EffectPacketsIn);

    SendProcessed(packet, route);

    // Release held packets whose countdown has run out.
    bool reorderingEnabled;
    {
        std::lock_guard settings(SettingsLock);
        reorderingEnabled = Settings.ReorderingEnabled;
    }
    TBufferQueue& in = *Counters.ReorderQueueIn;
    TBufferQueue& out = *Counters.ReorderQueueOut;
    if (in.Empty() && out.Empty())
        return;
    if (!reorderingEnabled) {
        in.Clear();
        out.Clear();
        return;
    }
    TBufferQueue& held = outgoing ? out : in;
    TQueuedPacket item;
    while (!held.Empty() && held.Peek().Countdown <= 0) {
        held.Take(item);
        SendProcessed({item.Adapter, &item.Buffer}, item.Route);
    }
}

}  // namespace lagforge
