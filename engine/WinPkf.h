#pragma once
// The packet-filter driver contract. Every packet the system touches comes
// from and goes back through an IPacketDriver. The records are byte layouts
// shared with the driver backends (packed, little-endian, 64-bit), checked
// below at compile time; the calls keep the driver library's contract: the
// driver handle comes first (except the name helpers) and a zero result is a
// failure.

#include <cstddef>
#include <cstdint>

namespace lagforge {

class TEvent;

static_assert(sizeof(void*) == 8, "the driver records are laid out for 64-bit builds");

// Opaque handles issued by a driver backend. 0 is never a valid handle.
using TDriverHandle = std::uint64_t;
using TAdapterHandle = std::uint64_t;

inline constexpr std::size_t MaxEtherFrame = 1514;        // bytes of an Ethernet frame without FCS
inline constexpr std::size_t AdapterNameSize = 256;       // bytes of an internal adapter name
inline constexpr std::size_t MaxAdapters = 32;            // entries of a TAdapterList
inline constexpr std::uint32_t PacketsPerBatch = 64;      // buffers of a TPacketBatch
inline constexpr char DriverInstanceName[] = "KVODRV";

// Device flags of a packet buffer: which way the frame was travelling.
inline constexpr std::uint32_t PACKET_FLAG_ON_SEND = 1;     // outgoing, from the stack
inline constexpr std::uint32_t PACKET_FLAG_ON_RECEIVE = 2;  // incoming, from the wire
// NDIS flag the bridge sets on frames it forwards to the other adapter.
inline constexpr std::uint32_t NDIS_FLAGS_BRIDGE_FORWARD = 0x80;

// Adapter mode flags.
inline constexpr std::uint32_t MSTCP_FLAG_SENT_TUNNEL = 1;     // take over frames the stack sends
inline constexpr std::uint32_t MSTCP_FLAG_RECV_TUNNEL = 2;     // take over frames the wire delivers
inline constexpr std::uint32_t MSTCP_FLAG_TUNNEL = MSTCP_FLAG_SENT_TUNNEL | MSTCP_FLAG_RECV_TUNNEL;
inline constexpr std::uint32_t MSTCP_FLAG_PASS_THROUGH = 0;

// Hardware packet filter bits.
inline constexpr std::uint32_t NDIS_PACKET_TYPE_PROMISCUOUS = 0x20;

// Medium of an Ethernet (802.3) adapter.
inline constexpr std::uint32_t NdisMedium802_3 = 0;

#pragma pack(push, 1)

// One frame with its driver metadata: 1566 bytes.
struct TPacketBuffer {
    std::uint8_t ListLink[16];   // driver's own list link; never touched
    std::uint32_t DeviceFlags;   // PACKET_FLAG_ON_SEND or PACKET_FLAG_ON_RECEIVE; no other value is valid
    std::uint32_t Length;        // frame length in bytes, at most MaxEtherFrame
    std::uint32_t NdisFlags;     // NDIS_FLAGS_BRIDGE_FORWARD on frames the bridge forwards
    std::uint8_t Reserved[24];   // driver's own; never touched
    std::uint8_t Frame[MaxEtherFrame];
};

// A read or send request over up to 64 buffers owned by the calling thread.
struct TPacketBatch {
    TAdapterHandle Adapter;
    std::uint32_t PacketsRequested;
    std::uint32_t PacketsDone;      // set by ReadPackets
    TPacketBuffer* Packets[PacketsPerBatch];
};

struct TAdapterModeRequest {
    TAdapterHandle Adapter;
    std::uint32_t Flags;  // MSTCP_FLAG_TUNNEL or MSTCP_FLAG_PASS_THROUGH
};

// The adapters the driver sees, in the driver's order.
struct TAdapterList {
    std::uint32_t Count;
    std::uint8_t Names[MaxAdapters][AdapterNameSize];  // 8-bit, zero-terminated
    TAdapterHandle Handles[MaxAdapters];
    std::uint32_t Media[MaxAdapters];
    std::uint8_t MacAddresses[MaxAdapters][6];
    std::uint16_t Mtus[MaxAdapters];
};

#pragma pack(pop)

// Header bytes of a TPacketBuffer in front of the frame. A copy of a packet
// takes the header and the frame's Length bytes, never the whole buffer.
inline constexpr std::size_t PacketHeaderSize = offsetof(TPacketBuffer, Frame);

static_assert(sizeof(TPacketBuffer) == 1566);
static_assert(offsetof(TPacketBuffer, DeviceFlags) == 16);
static_assert(offsetof(TPacketBuffer, Length) == 20);
static_assert(offsetof(TPacketBuffer, NdisFlags) == 24);
static_assert(offsetof(TPacketBuffer, Reserved) == 28);
static_assert(offsetof(TPacketBuffer, Frame) == 52);
static_assert(sizeof(TPacketBatch) == 528);
static_assert(offsetof(TPacketBatch, PacketsRequested) == 8);
static_assert(offsetof(TPacketBatch, PacketsDone) == 12);
static_assert(offsetof(TPacketBatch, Packets) == 16);
static_assert(sizeof(TAdapterModeRequest) == 12);
static_assert(offsetof(TAdapterModeRequest, Flags) == 8);
static_assert(sizeof(TAdapterList) == 8836);
static_assert(offsetof(TAdapterList, Names) == 4);
static_assert(offsetof(TAdapterList, Handles) == 8196);
static_assert(offsetof(TAdapterList, Media) == 8452);
static_assert(offsetof(TAdapterList, MacAddresses) == 8580);
static_assert(offsetof(TAdapterList, Mtus) == 8772);

// The driver library. Backends: the in-memory simulated driver (tests,
// benchmarks, demo) and the Linux backend. Every call may be made from any
// thread; a backend serialises what it must.
class IPacketDriver {
public:
    virtual ~IPacketDriver() = default;

    // Returns the driver handle for the whole run (0 when none can be had).
    virtual TDriverHandle OpenFilterDriver(const char* instanceName) = 0;
    virtual int IsDriverLoaded(TDriverHandle driver) = 0;
    virtual void CloseFilterDriver(TDriverHandle driver) = 0;

    virtual int GetTcpipBoundAdaptersInfo(TDriverHandle driver, TAdapterList* list) = 0;

    // Name helpers: non-zero for a dial-up (WAN) adapter.
    virtual int IsNdiswanIp(const char* adapterName) = 0;
    virtual int IsNdiswanIpv6(const char* adapterName) = 0;
    virtual int IsNdiswanBh(const char* adapterName) = 0;
    virtual int ConvertWindows2000AdapterName(const char* adapterName, char* userName, std::uint32_t size) = 0;

    // The event is set while packets wait for ReadPackets; null detaches it.
    virtual int SetPacketEvent(TDriverHandle driver, TAdapterHandle adapter, TEvent* event) = 0;
    virtual int SetAdapterMode(TDriverHandle driver, const TAdapterModeRequest* mode) = 0;
    // Fills up to PacketsRequested buffers and sets PacketsDone; zero when none wait.
    virtual int ReadPackets(TDriverHandle driver, TPacketBatch* batch) = 0;
    virtual int FlushAdapterPacketQueue(TDriverHandle driver, TAdapterHandle adapter) = 0;
    // 1..63 packets; to the wire and to the protocol stack respectively.
    virtual int SendPacketsToAdapter(TDriverHandle driver, const TPacketBatch* batch) = 0;
    virtual int SendPacketsToMstcp(TDriverHandle driver, const TPacketBatch* batch) = 0;
    virtual int GetHwPacketFilter(TDriverHandle driver, TAdapterHandle adapter, std::uint32_t* filter) = 0;
    virtual int SetHwPacketFilter(TDriverHandle driver, TAdapterHandle adapter, std::uint32_t filter) = 0;

    // Why the adapter cannot be used: its last take-over failed, or it
    // disappeared while taken over. Non-zero, with a zero-terminated text
    // for the user (cut to `size`), while that holds; a successful take-over
    // clears it. Capture threads ask after a set-up call failed and when a
    // read finds nothing. Backends whose adapters cannot fail keep this.
    virtual int GetAdapterError(TDriverHandle /*driver*/, TAdapterHandle /*adapter*/, char* /*text*/,
                                std::uint32_t /*size*/)
    {
        return 0;
    }

    // An adapter named explicitly by its internal name, also one that the
    // adapter list left out (it holds at most MaxAdapters): non-zero, with
    // its handle and hardware address (6 bytes), when the driver has it.
    virtual int GetAdapterByName(TDriverHandle /*driver*/, const char* /*name*/, TAdapterHandle* /*adapter*/,
                                 std::uint8_t* /*mac*/)
    {
        return 0;
    }

    // Bridges the adapter (taken over) to `partner` (0: to none) for the
    // frames the driver passes on itself, too long for a packet buffer:
    // one that arrives in transit (not for the adapter's own address) goes
    // to the partner's wire, as the bridge forwards every other frame. Until
    // the adapter is given back. Non-zero when the driver does so.
    virtual int SetBridgePartner(TDriverHandle /*driver*/, TAdapterHandle /*adapter*/, TAdapterHandle /*partner*/)
    {
        return 0;
    }

    // Frames of the adapter that the driver lost before ReadPackets could
    // deliver them (its capture queues overflowed), since the last call:
    // received from the wire, and sent by the stack. Non-zero when it
    // could tell. Backends that lose nothing keep this.
    virtual int GetCaptureDrops(TDriverHandle /*driver*/, TAdapterHandle /*adapter*/, std::uint64_t* incoming,
                                std::uint64_t* outgoing)
    {
        if (incoming)
            *incoming = 0;
        if (outgoing)
            *outgoing = 0;
        return 0;
    }
};

// Copies a packet buffer's header and the used part of its frame (at most
// MaxEtherFrame bytes, whatever Length claims).
void CopyPacketBuffer(TPacketBuffer& dst, const TPacketBuffer& src) noexcept;

// Count of a driver's adapter list, or -1 when it cannot be trusted
// (more than MaxAdapters entries).
int TrustedAdapterCount(const TAdapterList& list) noexcept;

}  // namespace lagforge
