#pragma once
// Bridge mode: two Ethernet adapters, A and B, joined into a transparent
// bridge, with the link emulated on the selected one. One capture thread per
// adapter takes its adapter over (promiscuous, so frames for other stations
// arrive too). The machine's own traffic on each adapter is emulated as in
// normal mode; a frame in transit is forwarded to the other adapter's wire
// through the pipeline, counted in the direction it crosses the selected
// adapter.

#include "common/IPUtil.h"
#include "engine/Process.h"

#include <memory>

namespace lagforge {

class TBridgeProcess final : public TProcess {
public:
    class TBridgeThread;

    // Starts the thread of A, then that of B. `selected` is A's or B's handle.
    TBridgeProcess(TEmulationEngine& engine, TAdapterHandle adapterA, TAdapterHandle adapterB, const THWBytes& macA,
                   const THWBytes& macB, TAdapterHandle selected);
    // Ends the thread of A, then that of B; each gives its adapter back.
    ~TBridgeProcess() override;
    bool Capturing() const noexcept override;

private:
    std::unique_ptr<TBridgeThread> FThreadA;
    std::unique_ptr<TBridgeThread> FThreadB;
};

class TBridgeProcess::TBridgeThread final : public TFilteringThread {
public:
    // The inherited Adapter is the selected (emulated) adapter; this thread
    // reads `own` and forwards transit frames to `other`.
    TBridgeThread(TEmulationEngine& engine, TAdapterHandle selected, TAdapterHandle own, TAdapterHandle other,
                  const THWBytes& ownMac);
    ~TBridgeThread() override { Stop(); }
    const char* ClassName() const noexcept override { return "TBridgeProcess.TBridgeThread"; }

protected:
    void Execute() override;

private:
    void HandlePacket(TPacketBuffer& buffer) noexcept;

    const TAdapterHandle FOwnAdapter;
    const TAdapterHandle FOtherAdapter;
    const THWBytes FOwnMac;
};

}  // namespace lagforge
