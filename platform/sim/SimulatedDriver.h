#pragma once
// An in-memory packet-filter driver. Adapters are declared by the caller;
// frames are injected per adapter and direction as if the wire delivered
// them or the stack sent them. While an adapter is taken over (tunnel mode)
// injected frames wait for ReadPackets and the packet event is set;
// otherwise they pass straight on. Frames the system sends back are recorded
// with their batch boundaries (or only counted, for benchmarks). Any call can
// be made to fail on demand. Backs the tests, the benchmarks and the demo.

#include "engine/Adapters.h"
#include "engine/WinPkf.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lagforge {

class TSimulatedDriver final : public IPacketDriver, public IAdapterNames {
public:
    enum class TCall {
        OpenFilterDriver,
        IsDriverLoaded,
        GetTcpipBoundAdaptersInfo,
        ConvertWindows2000AdapterName,
        SetPacketEvent,
        SetAdapterMode,
        ReadPackets,
        FlushAdapterPacketQueue,
        SendPacketsToAdapter,
        SendPacketsToMstcp,
        GetHwPacketFilter,
        SetHwPacketFilter,
    };

    struct TAdapterInfo {
        std::string Name;
        std::array<std::uint8_t, 6> Mac{};
        std::uint32_t Medium = NdisMedium802_3;
        std::uint16_t Mtu = 1500;
        bool Wan = false;
        std::string WanName;         // what ConvertWindows2000AdapterName gives for a WAN adapter
        std::string ConnectionName;  // the name the user gave it (empty: none)
    };

    struct TFrame {
        TAdapterHandle Adapter = 0;
        std::uint32_t DeviceFlags = 0;
        std::uint32_t NdisFlags = 0;
        std::vector<std::uint8_t> Bytes;
    };
    using TBatch = std::vector<TFrame>;

    // Fills one buffer of a read (header fields and frame); false when the
    // source has run dry. Called under the driver's lock.
    using TPacketSource = std::function<bool(TPacketBuffer&)>;

    TSimulatedDriver();
    ~TSimulatedDriver() override;

    // --- set-up and traffic (any thread) ---

    TAdapterHandle AddAdapter(const TAdapterInfo& info);
    // A frame arriving from the wire (PACKET_FLAG_ON_RECEIVE) or sent by the
    // stack (PACKET_FLAG_ON_SEND). Frames longer than MaxEtherFrame are cut.
    void Inject(TAdapterHandle adapter, std::uint32_t deviceFlags, const std::uint8_t* frame, std::uint32_t length);
    void Inject(TAdapterHandle adapter, std::uint32_t deviceFlags, const std::vector<std::uint8_t>& frame)
    {
        Inject(adapter, deviceFlags, frame.data(), static_cast<std::uint32_t>(frame.size()));
    }
    // An endless (or counted) source read before the injected frames, for
    // benchmarks and the demo. Setting one signals the packet event.
    void SetPacketSource(TAdapterHandle adapter, TPacketSource source);

    // Fails the call `times` times from now (-1: until cleared with 0).
    void FailCall(TCall call, int times = -1);
    // The next n successful reads deliver no packets.
    void EmptyReads(int n);
    // Makes GetTcpipBoundAdaptersInfo report this count (a driver fault).
    void SetReportedAdapterCount(std::uint32_t count);
    // Off: sent frames are only counted, not kept.
    void SetRecording(bool on);
    // Called at the start of every send call, without the driver's lock,
    // with the batch as the caller handed it (a test can hold a send there).
    using TSendHook = std::function<void(const TPacketBatch&)>;
    void SetSendHook(TSendHook hook);
    // Makes the adapter unusable with this reason (GetAdapterError), as when
    // it disappears, and signals its packet event; an empty text clears it.
    void SetAdapterError(TAdapterHandle adapter, const std::string& text);

    // --- observation (any thread) ---

    std::vector<TBatch> WireBatches() const;   // SendPacketsToAdapter calls
    std::vector<TBatch> StackBatches() const;  // SendPacketsToMstcp calls
    std::vector<TFrame> PassedFrames() const;  // frames that went by untouched (adapter not taken over)
    std::uint64_t SentToWire() const noexcept { return FSentToWire.load(); }
    std::uint64_t SentToStack() const noexcept { return FSentToStack.load(); }
    std::uint64_t ReadCalls() const noexcept { return FReadCalls.load(); }
    // Calls that change an adapter's state, in order, e.g. "SetAdapterMode(1,3)".
    std::vector<std::string> CallLog() const;
    void ClearCallLog();
    std::uint32_t AdapterMode(TAdapterHandle adapter) const;
    std::uint32_t HwFilter(TAdapterHandle adapter) const;
    bool HasPacketEvent(TAdapterHandle adapter) const;
    // Waits until at least `frames` frames in all have been sent to the wire
    // and the stack together; false on time-out.
    bool WaitForSent(std::uint64_t frames, int timeoutMs) const;

    // --- IPacketDriver ---

    TDriverHandle OpenFilterDriver(const char* instanceName) override;
    int IsDriverLoaded(TDriverHandle driver) override;
    void CloseFilterDriver(TDriverHandle driver) override;
    int GetTcpipBoundAdaptersInfo(TDriverHandle driver, TAdapterList* list) override;
    int IsNdiswanIp(const char* adapterName) override;
    int IsNdiswanIpv6(const char* adapterName) override;
    int IsNdiswanBh(const char* adapterName) override;
    int ConvertWindows2000AdapterName(const char* adapterName, char* userName, std::uint32_t size) override;
    int SetPacketEvent(TDriverHandle driver, TAdapterHandle adapter, TEvent* event) override;
    int SetAdapterMode(TDriverHandle driver, const TAdapterModeRequest* mode) override;
    int ReadPackets(TDriverHandle driver, TPacketBatch* batch) override;
    int FlushAdapterPacketQueue(TDriverHandle driver, TAdapterHandle adapter) override;
    int SendPacketsToAdapter(TDriverHandle driver, const TPacketBatch* batch) override;
    int SendPacketsToMstcp(TDriverHandle driver, const TPacketBatch* batch) override;
    int GetHwPacketFilter(TDriverHandle driver, TAdapterHandle adapter, std::uint32_t* filter) override;
    int SetHwPacketFilter(TDriverHandle driver, TAdapterHandle adapter, std::uint32_t filter) override;
    int GetAdapterError(TDriverHandle driver, TAdapterHandle adapter, char* text, std::uint32_t size) override;

    // --- IAdapterNames ---

    bool ConnectionName(const char* internalName, std::string& name) override;

    static constexpr TDriverHandle Handle = 0x5117;

private:
    struct TAdapter {
        TAdapterInfo Info;
        std::uint32_t Mode = MSTCP_FLAG_PASS_THROUGH;
        std::uint32_t HwFilter = 0x0B;  // directed, multicast, broadcast
        TEvent* Event = nullptr;
        std::deque<TFrame> Pending;
        TPacketSource Source;
        std::string Error;
    };

    bool ShouldFail(TCall call);             // under FLock
    TAdapter* Find(TAdapterHandle adapter);  // under FLock
    const TAdapter* Find(TAdapterHandle adapter) const;
    void Log(std::string entry);  // under FLock
    // One send call: the failure check, the batch check, the hook, then the
    // record into `into` and `counter`.
    int RecordSend(TDriverHandle driver, TCall call, const TPacketBatch* batch, std::vector<TBatch>& into,
                   std::atomic<std::uint64_t>& counter);
    const char* AdapterNameOf(const char* name) const;

    mutable std::mutex FLock;
    mutable std::condition_variable FSent;
    std::vector<TAdapter> FAdapters;  // handle = index + 1
    std::map<TCall, int> FFailures;
    int FEmptyReads = 0;
    std::int64_t FReportedCount = -1;
    bool FRecording = true;
    TSendHook FSendHook;
    bool FOpen = false;
    std::vector<TBatch> FWireBatches;
    std::vector<TBatch> FStackBatches;
    std::vector<TFrame> FPassed;
    std::vector<std::string> FCallLog;
    std::atomic<std::uint64_t> FSentToWire{0};
    std::atomic<std::uint64_t> FSentToStack{0};
    std::atomic<std::uint64_t> FReadCalls{0};
    // Total a WaitForSent caller waits for; senders notify only once it is
    // reached, so a waiting test or benchmark is not woken per batch.
    mutable std::atomic<std::uint64_t> FWaitTarget{UINT64_MAX};
};

}  // namespace lagforge
