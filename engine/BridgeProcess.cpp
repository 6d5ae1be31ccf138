#include "engine/BridgeProcess.h"

#include "engine/AsyncSend.h"
#include "engine/Engine.h"

#include <cstring>
#include <stdexcept>

namespace lagforge {

namespace {

constexpr char HardwareFilterError[] = "Error while getting/setting hardware filter";

// How far a bridge thread's set-up got, which decides what is undone.
enum TBridgeStage { bsNothing, bsEventAttached, bsFilterSet, bsTunnel };

}  // namespace

TBridgeProcess::TBridgeProcess(TEmulationEngine& engine, TAdapterHandle adapterA, TAdapterHandle adapterB,
                               const TMacAddress& macA, const TMacAddress& macB, TAdapterHandle selected)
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
                                             TAdapterHandle other, const TMacAddress& ownMac)
    : TFilteringThread(engine, selected), FOwnAdapter(own), FOtherAdapter(other), FOwnMac(ownMac)
{
}

void TBridgeProcess::TBridgeThread::Execute()
{
    TBridgeStage stage = bsNothing;
    std::uint32_t savedFilter = 0;
    TEvent packetEvent;
    // Undoes what the set-up did, in the reverse order; results are ignored.
    const auto giveBack = [&] {
        if (stage >= bsTunnel) {
            const TAdapterModeRequest passThrough{FOwnAdapter, MSTCP_FLAG_PASS_THROUGH};
            Driver.SetAdapterMode(DriverHandle, &passThrough);
        }
        if (stage >= bsFilterSet)
            Driver.SetHwPacketFilter(DriverHandle, FOwnAdapter, savedFilter);
        if (stage >= bsEventAttached) {
            Driver.FlushAdapterPacketQueue(DriverHandle, FOwnAdapter);
            Driver.SetPacketEvent(DriverHandle, FOwnAdapter, nullptr);
        }
    };
    try {
        try {
            if (!packetEvent.Valid())
                throw std::runtime_error("Failed to initialise system event");
            if (!Driver.SetPacketEvent(DriverHandle, FOwnAdapter, &packetEvent))
                throw std::runtime_error(SetupFailure("Failed to setup system event", FOwnAdapter));
            stage = bsEventAttached;
            if (!Driver.GetHwPacketFilter(DriverHandle, FOwnAdapter, &savedFilter) ||
                !Driver.SetHwPacketFilter(DriverHandle, FOwnAdapter, savedFilter | NDIS_PACKET_TYPE_PROMISCUOUS))
                throw std::runtime_error(SetupFailure(HardwareFilterError, FOwnAdapter));
            stage = bsFilterSet;
            const TAdapterModeRequest tunnel{FOwnAdapter, MSTCP_FLAG_TUNNEL};
            if (!Driver.SetAdapterMode(DriverHandle, &tunnel))
                throw std::runtime_error(SetupFailure("Failed to set filter", FOwnAdapter));
            stage = bsTunnel;

            while (!Terminated()) {
                if (WaitForTwo(packetEvent, StopEvent) == TWaitResult::Second)
                    break;
                Batch.Adapter = FOwnAdapter;
                for (;;) {
                    if (!Driver.ReadPackets(DriverHandle, &Batch) || Terminated())
                        break;
                    TSendWakeDeferral oneWakePerBatch;
                    for (std::uint32_t i = 0; i < Batch.PacketsDone; ++i)
                        HandlePacket(*Batch.Packets[i]);
                }
                if (!Terminated())
                    CheckAdapter(FOwnAdapter);
            }
        } catch (...) {
            giveBack();
            throw;
        }
        giveBack();
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
}

void TBridgeProcess::TBridgeThread::HandlePacket(TPacketBuffer& buffer) noexcept
{
    const bool incoming = buffer.DeviceFlags == PACKET_FLAG_ON_RECEIVE;
    const bool outgoing = buffer.DeviceFlags == PACKET_FLAG_ON_SEND;
    const std::uint8_t* destination = buffer.Frame;
    const std::uint8_t* source = buffer.Frame + 6;
    // Frames without both addresses, or with device flags the driver must
    // never report, are the pipeline's to refuse.
    if ((!incoming && !outgoing) || buffer.Length < 12 ||
        (incoming && std::memcmp(destination, FOwnMac.data(), 6) == 0) ||
        (outgoing && std::memcmp(source, FOwnMac.data(), 6) == 0)) {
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
        ProcessPacket({FOtherAdapter, &buffer}, RouteToAdapter);
    } else {
        // Sent by this machine's stack with another station's address.
        Engine.SendPacket({FOwnAdapter, &buffer}, RouteByDirection);
    }
}

}  // namespace lagforge
