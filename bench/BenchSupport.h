#pragma once
// A whole engine on the simulated driver for the benchmarks: one adapter,
// running senders, the session controls, and errors printed to stderr.

#include "common/Clock.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/Session.h"
#include "engine/StderrMessages.h"
#include "platform/sim/SimulatedDriver.h"

#include <cstring>
#include <thread>

namespace lagforge::bench {

struct TBenchEngine {
    explicit TBenchEngine(const IClock& clock = TSteadyClock::Instance())
        : Adapter(Driver.AddAdapter({"bench0"})), Handle(Driver.OpenFilterDriver(DriverInstanceName)),
          Senders(Main, Driver, Handle), Engine(Main, Driver, Handle, Senders, clock), Session(Engine, View)
    {
        Driver.SetRecording(false);
        Driver.GetTcpipBoundAdaptersInfo(Handle, &Session.Adapters);
        Session.AdapterIndex = 0;
        Session.SettingsReady = true;
    }
    ~TBenchEngine() { Session.StopEmulation(); }

    // Starts the session and waits until the capture thread has the adapter.
    void Start()
    {
        Session.StartEmulation();
        while (Session.Running() && Driver.AdapterMode(Adapter) != MSTCP_FLAG_TUNNEL)
            std::this_thread::yield();
    }
    std::uint64_t Sent() const { return Driver.SentToWire() + Driver.SentToStack(); }

    TStderrMessages Messages;
    TMainThread Main{Messages, TMainThread::TMode::Inline};
    TSimulatedDriver Driver;
    TAdapterHandle Adapter;
    TDriverHandle Handle;
    TAsyncSenders Senders;
    TEmulationEngine Engine;
    ISessionView View;
    TSessionController Session;
};

// A UDP/IPv4 frame of the given length.
inline void FillUdpFrame(std::uint8_t* frame, std::uint32_t length)
{
    const std::uint8_t header[] = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, 0x08, 0x00, 0x45};
    std::memset(frame, 0, length);
    std::memcpy(frame, header, sizeof header);
    frame[14 + 9] = 17;
    frame[14 + 20 + 3] = 80;
}

}  // namespace lagforge::bench
