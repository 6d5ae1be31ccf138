#pragma once
// A whole engine on the simulated driver: two Ethernet adapters, running
// senders, a manual clock and recording stand-ins for the user interface.

#include "common/Clock.h"
#include "engine/AsyncSend.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/Session.h"
#include "platform/sim/SimulatedDriver.h"
#include "tests/support/Frames.h"
#include "tests/support/Recorders.h"
#include "tests/support/SentFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace lagforge::test {

class EngineFixture : public ::testing::Test {
protected:
    EngineFixture()
        : AdapterA(Driver.AddAdapter({"simA", {0x02, 0, 0, 0, 0, 0x0A}})),
          AdapterB(Driver.AddAdapter({"simB", {0x02, 0, 0, 0, 0, 0x0B}})),
          Handle(Driver.OpenFilterDriver(DriverInstanceName)),
          Senders(Main, Driver, Handle),
          Engine(Main, Driver, Handle, Senders, Clock),
          Session(Engine, View)
    {
        Driver.GetTcpipBoundAdaptersInfo(Handle, &Session.Adapters);
        Session.AdapterIndex = 0;
        Session.SettingsReady = true;
    }

    ~EngineFixture() override { Session.StopEmulation(); }

    // A packet buffer holding the frame, travelling the given way.
    static TPacketBuffer Buffer(const TBytes& frame, std::uint32_t deviceFlags)
    {
        TPacketBuffer b{};
        b.DeviceFlags = deviceFlags;
        b.Length = static_cast<std::uint32_t>(frame.size());
        std::memcpy(b.Frame, frame.data(), frame.size());
        return b;
    }

    // Runs one packet through the pipeline as the capture thread would.
    void Process(const TBytes& frame, std::uint32_t deviceFlags, TAdapterHandle adapter = 0,
                 std::uint8_t route = RouteByDirection)
    {
        TPacketBuffer b = Buffer(frame, deviceFlags);
        Engine.ProcessPacket({adapter ? adapter : AdapterA, &b}, route);
    }

    // Waits until the capture thread has taken AdapterA over (tunnel mode);
    // false after 5 s.
    bool WaitForTakeOver() const
    {
        for (int i = 0; i < 5000 && Driver.AdapterMode(AdapterA) != MSTCP_FLAG_TUNNEL; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Driver.AdapterMode(AdapterA) == MSTCP_FLAG_TUNNEL;
    }

    // Starts a session and waits until the capture thread has taken the adapter over.
    void StartCapturing()
    {
        Session.StartEmulation();
        ASSERT_TRUE(Session.Running());
        ASSERT_TRUE(WaitForTakeOver()) << "adapter mode " << Driver.AdapterMode(AdapterA);
    }

    // Every frame the senders handed to the driver, wire and stack together.
    std::size_t SentFrames() const { return Driver.SentToWire() + Driver.SentToStack(); }
    bool WaitForSent(std::size_t n) const { return Driver.WaitForSent(n, 5000); }

    TRecordingMessages Messages;
    TMainThread Main{Messages, TMainThread::TMode::Inline};
    TSimulatedDriver Driver;
    TAdapterHandle AdapterA;
    TAdapterHandle AdapterB;
    TDriverHandle Handle;
    TManualClock Clock{1000};
    TAsyncSenders Senders;
    TEmulationEngine Engine;
    TRecordingView View;
    TSessionController Session;
};

}  // namespace lagforge::test
