/*
 * Runs bridge mode with one TBridgeThread per adapter, each reading its own adapter and forwarding
 * transit frames to its partner. A thread's Execute takes its adapter over step by step (packet
 * event, promiscuous hardware filter, tunnel mode, bridge partner), then hands every frame it
 * reads to HandlePacket. HandlePacket sends the machine's own frames through the normal pipeline
 * and passes transit frames on. Capturing turns false as soon as either thread has finished.
 */
#include "engine/BridgeProcess.h"

#include "engine/Engine.h"

#include <cstring>
#include <stdexcept>

namespace lagforge {

namespace {

constexpr char HardwareFilterError[] = "Error while getting/setting hardware filter";

}  // namespace

TBridgeProcess::TBridgeProcess(TEmulationEngine& engine, TAdapterHandle adapterA, TAdapterHandle adapterB,
                               const THWBytes& macA, const THWBytes& macB, TAdapterHandle selected)
    : TProcess(engine)
{
    FThreadA = std::make_unique<TBridgeThread>(engine, selected, adapterA, adapterB, macA);
    FThreadA->Start();
    FThreadB = std::make_unique<TBridgeThread>(engine, selected, adapterB, adapterA, macB);
    FThreadB->Start();
}

bool TBridgeProcess::Capturing() const noexcept
{
    return !FThreadA->Finished() && !FThreadB->Finished();
}

TBridgeProcess::~TBridgeProcess()
{
    FThreadA.reset();
    FThreadB.reset();
}

TBridgeProcess::TBridgeThread::TBridgeThread(TEmulationEngine& engine, TAdapterHandle selected, TAdapterHandle own,
                                             TAdapterHandle other, const THWBytes& ownMac)
    : TFilteringThread(engine, selected), FOwnAdapter(own), FOtherAdapter(other), FOwnMac(ownMac)
{
}

void TBridgeProcess::TBridgeThread::Execute()
{
    TEvent packetEvent;
    try {
        TTakeover takeover(*this, FOwnAdapter);
        if (!packetEvent.Valid())
            throw std::runtime_error("Failed to initialise system event");
        if (!Driver.SetPacketEvent(DriverHandle, FOwnAdapter, &packetEvent))
            throw std::runtime_error(SetupFailure("Failed to setup system event", FOwnAdapter));
        // Each Stage value is set only after its step has succeeded, so a throw leaves takeover
        // recording how far the adapter was taken over.
        takeover.Stage = ssEventAttached;
        std::uint32_t ownFilter = 0;
        if (!Driver.GetHwPacketFilter(DriverHandle, FOwnAdapter, &ownFilter) ||
            !Driver.SetHwPacketFilter(DriverHandle, FOwnAdapter, ownFilter | NDIS_PACKET_TYPE_PROMISCUOUS))
            throw std::runtime_error(SetupFailure(HardwareFilterError, FOwnAdapter));
        // The filter saved is the one read before the promiscuous bit was added.
        takeover.SavedFilter = ownFilter;
        takeover.Stage = ssHwFilterSet;
        const TAdapterModeRequest tunnel{FOwnAdapter, MSTCP_FLAG_TUNNEL};
        if (!Driver.SetAdapterMode(DriverHandle, &tunnel))
            throw std::runtime_error(SetupFailure("Failed to set filter", FOwnAdapter));
        takeover.Stage = ssTunnel;
        Driver.SetBridgePartner(DriverHandle, FOwnAdapter, FOtherAdapter);

        ReadUntilStopped(packetEvent, FOwnAdapter, [this](TPacketBuffer& packet) { HandlePacket(packet); });
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
}

void TBridgeProcess::TBridgeThread::HandlePacket(TPacketBuffer& buffer) noexcept
{
    // Flags are compared whole, so a buffer counts as incoming, outgoing or neither, never both.
    const bool incoming = buffer.DeviceFlags == PACKET_FLAG_ON_RECEIVE;
    const bool outgoing = buffer.DeviceFlags == PACKET_FLAG_ON_SEND;
    const std::uint8_t* destination = buffer.Frame;
    const std::uint8_t* source = buffer.Frame + 6;
    // Frames without both addresses, or with device flags the driver must
    // never report, are the pipeline's to refuse.
    if ((!incoming && !outgoing) || buffer.Length < 12 ||
        (incoming && std::memcmp(destination, FOwnMac.data(), 6) == 0) ||
        (outgoing && std::memcmp(source, FOwnMac.data(), 6) == 0)) {
        // Length is checked before either memcmp reads the 12 address bytes. A frame to this
        // adapter's MAC, or from it, is the machine's own traffic and is emulated as in normal
        // mode.
        ProcessPacket({FOwnAdapter, &buffer}, RouteByDirection);
        return;
    }

    // In transit. A group address is for this machine too, unemulated.
    if (incoming && (destination[0] & 1))
        Engine.SendPacket({FOwnAdapter, &buffer}, RouteByDirection);
    buffer.NdisFlags |= NDIS_FLAGS_BRIDGE_FORWARD;
    if (incoming) {
        // Counted as it crosses the selected adapter: arriving on it is
        // incoming; arriving on the other one, it leaves through the
        // selected adapter, so outgoing.
        if (Adapter == FOtherAdapter)
            buffer.DeviceFlags = PACKET_FLAG_ON_SEND;
        // RouteToAdapter sends the frame out through the other adapter's wire.
        ProcessPacket({FOtherAdapter, &buffer}, RouteToAdapter);
    } else {
        // Sent by this machine's stack with another station's address.
        Engine.SendPacket({FOwnAdapter, &buffer}, RouteByDirection);
    }
}

}  // namespace lagforge
