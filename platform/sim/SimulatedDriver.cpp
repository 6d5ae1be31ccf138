/*
 * Implements the in-memory driver behind one mutex, FLock. Each driver call checks the handle,
 * finds the adapter by handle (index + 1) and asks the per-call failure counters before it acts.
 * Injected frames either queue on a taken-over adapter or pass by and are recorded. ReadPackets
 * drains an adapter's packet source first and then its queue. The two send calls share RecordSend,
 * which records batches, adds to atomic counters and wakes WaitForSent only once its target is
 * reached. Packet events are set after FLock is released.
 */
#include "platform/sim/SimulatedDriver.h"

#include "common/Event.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace lagforge {

namespace {

// Formats adapter handles for the call-log entries.
std::string Num(std::uint64_t v)
{
    return std::to_string(v);
}

}  // namespace

TSimulatedDriver::TSimulatedDriver() = default;
TSimulatedDriver::~TSimulatedDriver() = default;

// The handle is the vector's size after the push, so the first adapter gets 1 and the second gets
// 2, which matches Find's index + 1; handle 0 is never issued.
TAdapterHandle TSimulatedDriver::AddAdapter(const TAdapterInfo& info)
{
    std::lock_guard guard(FLock);
    TAdapter adapter;
    adapter.Info = info;
    FAdapters.push_back(std::move(adapter));
    return FAdapters.size();
}

// Handle 0, or one past the adapter count, gives null; with two adapters, handle 2 maps to index 1
// and handle 3 to null. The pointer is used only while FLock is held, because a later AddAdapter
// can move the vector's elements.
TSimulatedDriver::TAdapter* TSimulatedDriver::Find(TAdapterHandle adapter)
{
    return adapter >= 1 && adapter <= FAdapters.size() ? &FAdapters[adapter - 1] : nullptr;
}

const TSimulatedDriver::TAdapter* TSimulatedDriver::Find(TAdapterHandle adapter) const
{
    return adapter >= 1 && adapter <= FAdapters.size() ? &FAdapters[adapter - 1] : nullptr;
}

// A missing or zero count means no failure. A positive count drops by one for each failed call, so
// FailCall(c, 2) fails the next two calls and then lets them through. A negative count is never
// lowered, so it fails until FailCall(c, 0).
bool TSimulatedDriver::ShouldFail(TCall call)
{
    auto it = FFailures.find(call);
    if (it == FFailures.end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    return true;
}

void TSimulatedDriver::Log(std::string entry)
{
    FCallLog.push_back(std::move(entry));
}

// The direction picks the tunnel bit that must be set: ON_SEND frames need MSTCP_FLAG_SENT_TUNNEL
// and all others need MSTCP_FLAG_RECV_TUNNEL. A frame for an unknown handle is dropped without a
// trace.
void TSimulatedDriver::Inject(TAdapterHandle handle, std::uint32_t deviceFlags, const std::uint8_t* frame,
                              std::uint32_t length)
{
    TEvent* event = nullptr;
    {
        std::lock_guard guard(FLock);
        TAdapter* adapter = Find(handle);
        if (!adapter)
            return;
        TFrame f;
        f.Adapter = handle;
        f.DeviceFlags = deviceFlags;
        f.Bytes.assign(frame, frame + std::min<std::uint32_t>(length, MaxEtherFrame));
        const std::uint32_t takenOver =
            deviceFlags == PACKET_FLAG_ON_SEND ? MSTCP_FLAG_SENT_TUNNEL : MSTCP_FLAG_RECV_TUNNEL;
        // The adapter is not taken over for this direction, so the frame passes on. It is kept in
        // FPassed only while recording, and no event is set.
        if ((adapter->Mode & takenOver) == 0) {
            if (FRecording)
                FPassed.push_back(std::move(f));
            return;
        }
        adapter->Pending.push_back(std::move(f));
        event = adapter->Event;
    }
    // The event is set outside FLock, so a reader it wakes can enter ReadPackets without waiting
    // for this lock.
    if (event)
        event->Set();
}

// Replaces any earlier source; an empty function removes it. The event is set so that a reader
// already waiting picks the new source up.
void TSimulatedDriver::SetPacketSource(TAdapterHandle handle, TPacketSource source)
{
    TEvent* event = nullptr;
    {
        std::lock_guard guard(FLock);
        TAdapter* adapter = Find(handle);
        if (!adapter)
            return;
        adapter->Source = std::move(source);
        event = adapter->Event;
    }
    if (event)
        event->Set();
}

// Overwrites any earlier count for this call; 0 clears it.
void TSimulatedDriver::FailCall(TCall call, int times)
{
    std::lock_guard guard(FLock);
    FFailures[call] = times;
}

// Only reads that pass the handle and failure checks use up these empty reads.
void TSimulatedDriver::EmptyReads(int n)
{
    std::lock_guard guard(FLock);
    FEmptyReads = n;
}

// FReportedCount starts at -1, which means the real count is reported. Any value set here is
// non-negative, so from then on it overrides the real count.
void TSimulatedDriver::SetReportedAdapterCount(std::uint32_t count)
{
    std::lock_guard guard(FLock);
    FReportedCount = count;
}

void TSimulatedDriver::SetRecording(bool on)
{
    std::lock_guard guard(FLock);
    FRecording = on;
}

void TSimulatedDriver::SetSendHook(TSendHook hook)
{
    std::lock_guard guard(FLock);
    FSendHook = std::move(hook);
}

// An empty text makes GetAdapterError return 0 again.
void TSimulatedDriver::SetAdapterError(TAdapterHandle handle, const std::string& text)
{
    TEvent* event = nullptr;
    {
        std::lock_guard guard(FLock);
        TAdapter* adapter = Find(handle);
        if (!adapter)
            return;
        adapter->Error = text;
        event = adapter->Event;
    }
    if (event)
        event->Set();
}

// Each observer returns a copy taken under FLock, so the caller gets a snapshot that later sends
// do not change.
std::vector<TSimulatedDriver::TBatch> TSimulatedDriver::WireBatches() const
{
    std::lock_guard guard(FLock);
    return FWireBatches;
}

std::vector<TSimulatedDriver::TBatch> TSimulatedDriver::StackBatches() const
{
    std::lock_guard guard(FLock);
    return FStackBatches;
}

std::vector<TSimulatedDriver::TFrame> TSimulatedDriver::PassedFrames() const
{
    std::lock_guard guard(FLock);
    return FPassed;
}

std::vector<std::string> TSimulatedDriver::CallLog() const
{
    std::lock_guard guard(FLock);
    return FCallLog;
}

void TSimulatedDriver::ClearCallLog()
{
    std::lock_guard guard(FLock);
    FCallLog.clear();
}

std::uint32_t TSimulatedDriver::AdapterMode(TAdapterHandle handle) const
{
    std::lock_guard guard(FLock);
    const TAdapter* adapter = Find(handle);
    return adapter ? adapter->Mode : 0;
}

std::uint32_t TSimulatedDriver::HwFilter(TAdapterHandle handle) const
{
    std::lock_guard guard(FLock);
    const TAdapter* adapter = Find(handle);
    return adapter ? adapter->HwFilter : 0;
}

bool TSimulatedDriver::HasPacketEvent(TAdapterHandle handle) const
{
    std::lock_guard guard(FLock);
    const TAdapter* adapter = Find(handle);
    return adapter && adapter->Event;
}

// Publishes the target so that RecordSend notifies only once the total reaches it, and afterwards
// resets it to UINT64_MAX so that senders stop notifying. The predicate is checked under the lock
// first, so sends that have already finished make the wait return at once.
bool TSimulatedDriver::WaitForSent(std::uint64_t frames, int timeoutMs) const
{
    std::unique_lock lock(FLock);
    FWaitTarget.store(frames);
    const bool reached = FSent.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return FSentToWire.load() + FSentToStack.load() >= frames; });
    FWaitTarget.store(UINT64_MAX);
    return reached;
}

// The call is logged before the failure check, so failed opens also appear in the call log. A
// failure returns 0 and leaves FOpen unchanged.
TDriverHandle TSimulatedDriver::OpenFilterDriver(const char* instanceName)
{
    std::lock_guard guard(FLock);
    Log(std::string("OpenFilterDriver(") + (instanceName ? instanceName : "") + ")");
    if (ShouldFail(TCall::OpenFilterDriver))
        return 0;
    FOpen = true;
    return Handle;
}

// The driver counts as loaded only for the fixed handle after a successful open. The failure
// counter is consulted last, so it is used up only when the driver would otherwise be loaded.
int TSimulatedDriver::IsDriverLoaded(TDriverHandle driver)
{
    std::lock_guard guard(FLock);
    return driver == Handle && FOpen && !ShouldFail(TCall::IsDriverLoaded);
}

void TSimulatedDriver::CloseFilterDriver(TDriverHandle driver)
{
    std::lock_guard guard(FLock);
    Log("CloseFilterDriver()");
    if (driver == Handle)
        FOpen = false;
}

// The list is zeroed first, so each name, copied with at most AdapterNameSize - 1 bytes, stays
// NUL-terminated and unused rows read as zero. The handles i + 1 match Find.
int TSimulatedDriver::GetTcpipBoundAdaptersInfo(TDriverHandle driver, TAdapterList* list)
{
    std::lock_guard guard(FLock);
    if (driver != Handle || !list || ShouldFail(TCall::GetTcpipBoundAdaptersInfo))
        return 0;
    std::memset(list, 0, sizeof *list);
    const std::size_t n = std::min(FAdapters.size(), MaxAdapters);
    for (std::size_t i = 0; i < n; ++i) {
        const TAdapterInfo& info = FAdapters[i].Info;
        const std::size_t len = std::min(info.Name.size(), AdapterNameSize - 1);
        std::memcpy(list->Names[i], info.Name.data(), len);
        list->Handles[i] = i + 1;
        list->Media[i] = info.Medium;
        std::memcpy(list->MacAddresses[i], info.Mac.data(), 6);
        list->Mtus[i] = info.Mtu;
    }
    // With three adapters and SetReportedAdapterCount(5), Count is 5 while rows 3 and 4 stay
    // zeroed.
    list->Count = FReportedCount >= 0 ? static_cast<std::uint32_t>(FReportedCount) : static_cast<std::uint32_t>(n);
    return 1;
}

// Gives the WanName only for an adapter flagged Wan whose name matches; a null or non-WAN name
// gives null. The caller holds FLock.
const char* TSimulatedDriver::AdapterNameOf(const char* name) const
{
    for (const TAdapter& a : FAdapters)
        if (name && a.Info.Name == name && a.Info.Wan)
            return a.Info.WanName.c_str();
    return nullptr;
}

int TSimulatedDriver::IsNdiswanIp(const char* adapterName)
{
    std::lock_guard guard(FLock);
    return AdapterNameOf(adapterName) != nullptr;
}

// Gives the same answer as IsNdiswanIp, which takes the lock itself.
int TSimulatedDriver::IsNdiswanIpv6(const char* adapterName)
{
    return IsNdiswanIp(adapterName);
}

int TSimulatedDriver::IsNdiswanBh(const char* adapterName)
{
    return IsNdiswanIp(adapterName);
}

// The copy is cut to size - 1 bytes and then terminated: with size 4 and WanName "wan0x", userName
// becomes "wan". The failure counter is checked last.
int TSimulatedDriver::ConvertWindows2000AdapterName(const char* adapterName, char* userName, std::uint32_t size)
{
    std::lock_guard guard(FLock);
    const char* wanName = AdapterNameOf(adapterName);
    if (!wanName || !userName || size == 0 || ShouldFail(TCall::ConvertWindows2000AdapterName))
        return 0;
    std::strncpy(userName, wanName, size - 1);
    userName[size - 1] = '\0';
    return 1;
}

// A null event detaches the adapter. When frames are already queued or a source is set, the new
// event is set at once, so a reader that registers late does not miss them.
int TSimulatedDriver::SetPacketEvent(TDriverHandle driver, TAdapterHandle handle, TEvent* event)
{
    bool signal = false;
    {
        std::lock_guard guard(FLock);
        Log("SetPacketEvent(" + Num(handle) + "," + (event ? "event" : "null") + ")");
        TAdapter* adapter = Find(handle);
        if (driver != Handle || !adapter || ShouldFail(TCall::SetPacketEvent))
            return 0;
        adapter->Event = event;
        signal = event && (!adapter->Pending.empty() || adapter->Source);
    }
    if (signal)
        event->Set();
    return 1;
}

// A null request returns 0 before anything is logged. The flags replace the whole mode, and Inject
// tests the tunnel bits in it.
int TSimulatedDriver::SetAdapterMode(TDriverHandle driver, const TAdapterModeRequest* mode)
{
    std::lock_guard guard(FLock);
    if (!mode)
        return 0;
    Log("SetAdapterMode(" + Num(mode->Adapter) + "," + std::to_string(mode->Flags) + ")");
    TAdapter* adapter = Find(mode->Adapter);
    if (driver != Handle || !adapter || ShouldFail(TCall::SetAdapterMode))
        return 0;
    adapter->Mode = mode->Flags;
    return 1;
}

// The read is counted before any check, so refused and failing reads are included in ReadCalls.
int TSimulatedDriver::ReadPackets(TDriverHandle driver, TPacketBatch* batch)
{
    FReadCalls.fetch_add(1);
    std::lock_guard guard(FLock);
    TAdapter* adapter = batch ? Find(batch->Adapter) : nullptr;
    if (driver != Handle || !adapter || ShouldFail(TCall::ReadPackets))
        return 0;
    batch->PacketsDone = 0;
    // An empty read still succeeds, with PacketsDone at 0.
    if (FEmptyReads > 0) {
        --FEmptyReads;
        return 1;
    }
    // With 10 requested, a source that fills 3 buffers and then returns false, and 20 queued
    // frames, the read gives 3 source packets and 7 queued ones. The source is then gone, and 13
    // frames remain queued.
    const std::uint32_t wanted = std::min(batch->PacketsRequested, PacketsPerBatch);
    std::uint32_t n = 0;
    while (n < wanted && adapter->Source) {
        if (!adapter->Source(*batch->Packets[n])) {
            adapter->Source = nullptr;
            break;
        }
        ++n;
    }
    while (n < wanted && !adapter->Pending.empty()) {
        const TFrame& f = adapter->Pending.front();
        TPacketBuffer& buffer = *batch->Packets[n];
        buffer.DeviceFlags = f.DeviceFlags;
        buffer.Length = static_cast<std::uint32_t>(f.Bytes.size());
        buffer.NdisFlags = 0;
        // Queued frames were already cut to MaxEtherFrame in Inject, so the copy fits the buffer.
        std::memcpy(buffer.Frame, f.Bytes.data(), f.Bytes.size());
        adapter->Pending.pop_front();
        ++n;
    }
    batch->PacketsDone = n;
    // Returns 1 only when at least one packet was delivered.
    return n > 0;
}

// Drops the queued frames only; a packet source stays in place.
int TSimulatedDriver::FlushAdapterPacketQueue(TDriverHandle driver, TAdapterHandle handle)
{
    std::lock_guard guard(FLock);
    Log("FlushAdapterPacketQueue(" + Num(handle) + ")");
    TAdapter* adapter = Find(handle);
    if (driver != Handle || !adapter || ShouldFail(TCall::FlushAdapterPacketQueue))
        return 0;
    adapter->Pending.clear();
    return 1;
}

// The failure check runs before the batch check, so a counted failure is used up even by an
// invalid batch. A refused batch is neither recorded nor counted.
int TSimulatedDriver::RecordSend(TDriverHandle driver, TCall call, const TPacketBatch* batch, std::vector<TBatch>& into,
                                 std::atomic<std::uint64_t>& counter)
{
    std::unique_lock lock(FLock);
    if (driver != Handle || ShouldFail(call))
        return 0;
    if (!batch || batch->PacketsRequested == 0 || batch->PacketsRequested >= PacketsPerBatch)
        return 0;
    // Without a hook the whole call is one lock hold; a hook runs unlocked.
    if (FSendHook) {
        // The hook is copied before unlocking, so a SetSendHook call during the unlocked run does
        // not destroy the function that is running.
        const TSendHook hook = FSendHook;
        lock.unlock();
        hook(*batch);
        lock.lock();
    }
    if (FRecording) {
        TBatch recorded;
        recorded.reserve(batch->PacketsRequested);
        for (std::uint32_t i = 0; i < batch->PacketsRequested; ++i) {
            const TPacketBuffer& b = *batch->Packets[i];
            TFrame f;
            f.Adapter = batch->Adapter;
            f.DeviceFlags = b.DeviceFlags;
            f.NdisFlags = b.NdisFlags;
            f.Bytes.assign(b.Frame, b.Frame + std::min<std::size_t>(b.Length, MaxEtherFrame));
            recorded.push_back(std::move(f));
        }
        into.push_back(std::move(recorded));
    }
    // The counter grows even when recording is off, which is all that benchmarks rely on.
    counter.fetch_add(batch->PacketsRequested);
    // While nobody waits, the target is UINT64_MAX, so this returns without notifying.
    if (FSentToWire.load() + FSentToStack.load() < FWaitTarget.load())
        return 1;
    // The lock is released before notifying, so the woken waiter can take it at once.
    lock.unlock();
    FSent.notify_all();
    return 1;
}

int TSimulatedDriver::SendPacketsToAdapter(TDriverHandle driver, const TPacketBatch* batch)
{
    return RecordSend(driver, TCall::SendPacketsToAdapter, batch, FWireBatches, FSentToWire);
}

int TSimulatedDriver::SendPacketsToMstcp(TDriverHandle driver, const TPacketBatch* batch)
{
    return RecordSend(driver, TCall::SendPacketsToMstcp, batch, FStackBatches, FSentToStack);
}

// The filter starts at 0x0B for each adapter. A null output pointer is refused.
int TSimulatedDriver::GetHwPacketFilter(TDriverHandle driver, TAdapterHandle handle, std::uint32_t* filter)
{
    std::lock_guard guard(FLock);
    Log("GetHwPacketFilter(" + Num(handle) + ")");
    TAdapter* adapter = Find(handle);
    if (driver != Handle || !adapter || !filter || ShouldFail(TCall::GetHwPacketFilter))
        return 0;
    *filter = adapter->HwFilter;
    return 1;
}

int TSimulatedDriver::SetHwPacketFilter(TDriverHandle driver, TAdapterHandle handle, std::uint32_t filter)
{
    std::lock_guard guard(FLock);
    Log("SetHwPacketFilter(" + Num(handle) + "," + std::to_string(filter) + ")");
    TAdapter* adapter = Find(handle);
    if (driver != Handle || !adapter || ShouldFail(TCall::SetHwPacketFilter))
        return 0;
    adapter->HwFilter = filter;
    return 1;
}

// This call has no failure injection. It returns 0 while no error text is set, and a longer text
// is cut to size - 1 bytes.
int TSimulatedDriver::GetAdapterError(TDriverHandle driver, TAdapterHandle handle, char* text, std::uint32_t size)
{
    std::lock_guard guard(FLock);
    const TAdapter* adapter = Find(handle);
    if (driver != Handle || !adapter || adapter->Error.empty() || !text || size == 0)
        return 0;
    std::strncpy(text, adapter->Error.c_str(), size - 1);
    text[size - 1] = '\0';
    return 1;
}

// An empty connection name counts as none. On false, `name` is left untouched.
bool TSimulatedDriver::ConnectionName(const char* internalName, std::string& name)
{
    std::lock_guard guard(FLock);
    for (const TAdapter& a : FAdapters)
        if (internalName && a.Info.Name == internalName && !a.Info.ConnectionName.empty()) {
            name = a.Info.ConnectionName;
            return true;
        }
    return false;
}

}  // namespace lagforge
