#include "tests/engine/EngineFixture.h"
#include "tests/support/Scheduling.h"

#include <gmock/gmock.h>

#include <thread>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;

class CaptureLoopTest : public EngineFixture {
protected:
    TBytes Udp(std::uint8_t fill = 0) { return MakeFrame({.Protocol = TL4::Udp, .Length = 100, .Fill = fill}); }
};

TEST_F(CaptureLoopTest, TakesTheAdapterOverAndGivesItBackAtStop)
{
    StartCapturing();

    Driver.Inject(AdapterA, PACKET_FLAG_ON_RECEIVE, Udp(1));
    Driver.Inject(AdapterA, PACKET_FLAG_ON_SEND, Udp(2));
    ASSERT_TRUE(WaitForSent(2));
    EXPECT_EQ(Driver.StackBatches().at(0).at(0).Bytes, Udp(1)) << "incoming goes to the stack";
    EXPECT_EQ(Driver.WireBatches().at(0).at(0).Bytes, Udp(2)) << "outgoing goes to the wire";

    Session.StopEmulation();
    EXPECT_EQ(Driver.AdapterMode(AdapterA), MSTCP_FLAG_PASS_THROUGH);
    EXPECT_FALSE(Driver.HasPacketEvent(AdapterA));
    EXPECT_THAT(Driver.CallLog(), ElementsAre("OpenFilterDriver(KVODRV)", "SetPacketEvent(1,event)", "SetAdapterMode(1,3)",
                                              "SetAdapterMode(1,0)", "FlushAdapterPacketQueue(1)",
                                              "SetPacketEvent(1,null)"));
    EXPECT_THAT(View.Events, ElementsAre("action off", "timers on", "clear charts", "running", "action on",
                                         "action off", "timers off", "stopped", "action on"));
    EXPECT_TRUE(Messages.Errors().empty());
}

TEST_F(CaptureLoopTest, UnknownDeviceFlagsAreReportedAndTheNextPacketIsProcessed)
{
    StartCapturing();
    Driver.Inject(AdapterA, 3, Udp(1));  // flags the driver must never report
    Driver.Inject(AdapterA, PACKET_FLAG_ON_RECEIVE, Udp(2));
    ASSERT_TRUE(WaitForSent(1));
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_EQ(Messages.Errors().at(0),
              "Error occured in TNormalProcess.TNormalThread: Unknown device flags received from the driver");
    EXPECT_EQ(Driver.StackBatches().at(0).at(0).Bytes, Udp(2));
    EXPECT_EQ(SentFrames(), 1u) << "the bad packet is not forwarded";
}

TEST_F(CaptureLoopTest, ReadOfNoPacketsIsFollowedAtOnceByAnotherRead)
{
    StartCapturing();
    // One event for both packets; the first read after it delivers nothing.
    // Only an immediate second read can find the packets.
    Driver.EmptyReads(1);
    Driver.Inject(AdapterA, PACKET_FLAG_ON_RECEIVE, Udp(1));
    ASSERT_TRUE(WaitForSent(1));
}

TEST_F(CaptureLoopTest, StopEndsTheLoopWhilePacketsKeepArriving)
{
    Driver.SetRecording(false);
    const TBytes frame = Udp();
    Driver.SetPacketSource(AdapterA, [&](TPacketBuffer& b) {
        b = Buffer(frame, PACKET_FLAG_ON_RECEIVE);
        return true;  // endless
    });
    Session.StartEmulation();
    ASSERT_TRUE(WaitForSent(10000));
    Session.StopEmulation();
    EXPECT_EQ(Driver.AdapterMode(AdapterA), MSTCP_FLAG_PASS_THROUGH);
    EXPECT_FALSE(Driver.HasPacketEvent(AdapterA));
    const auto reads = Driver.ReadCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Driver.ReadCalls(), reads) << "no read after the thread ended";
}

// Where the program may, a capture thread runs at a real-time priority
// while the session delays packets and as an ordinary thread otherwise,
// changing with the settings at its next wake-up; the latency thread stays
// real-time throughout.
TEST_F(CaptureLoopTest, CaptureThreadIsRealTimeWhileTheSessionDelaysPackets)
{
    Engine.RealTimeThreads = true;
    StartCapturing();
    const auto passOne = [&](std::size_t total) {
        Driver.Inject(AdapterA, PACKET_FLAG_ON_RECEIVE, Udp());
        return WaitForSent(total);
    };
    ASSERT_TRUE(passOne(1));
    if (RealTimeThreadCount() == 0)
        GTEST_SKIP() << "no CAP_SYS_NICE here: threads cannot be real-time";
    EXPECT_EQ(RealTimeThreadCount(), 1) << "the latency thread only";

    auto& c = Session.Controls;
    c.cbEnableLatency = true;
    c.rgDelaySettings = LatencyFixed;
    c.udDelayFrom = 0;  // the fixture's clock stands still: no wait
    c.tbLatency = 100;
    Session.UpdateSettings(sgLatency);
    ASSERT_TRUE(passOne(2));
    EXPECT_EQ(RealTimeThreadCount(), 2) << "the capture thread as well";

    c.cbEnableLatency = false;
    Session.UpdateSettings(sgLatency);
    ASSERT_TRUE(passOne(3));
    EXPECT_EQ(RealTimeThreadCount(), 1);
}

// An adapter that disappears while taken over ends the capture with the
// driver's reason; the adapter is given back as at a stop.
TEST_F(CaptureLoopTest, AdapterThatFailsDuringTheSessionEndsTheThreadWithTheDriversReason)
{
    StartCapturing();
    Driver.SetAdapterError(AdapterA, "The network adapter \"simA\" has disappeared");
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_EQ(Messages.Errors().at(0),
              "Error occured in TNormalProcess.TNormalThread: The network adapter \"simA\" has disappeared");
    EXPECT_EQ(Driver.AdapterMode(AdapterA), MSTCP_FLAG_PASS_THROUGH);
    EXPECT_FALSE(Driver.HasPacketEvent(AdapterA));
    EXPECT_TRUE(Session.Running());
}

// A failed set-up call is undone as far as it got, before the report, so the
// adapter's traffic is untouched while the message is on screen. The report
// carries the driver's reason when it has one.
struct TSetUpFailure {
    const char* Name;
    TSimulatedDriver::TCall Call;
    const char* Reason;  // the driver's, or nullptr for none
    const char* Message;
    std::vector<std::string> CallsWhenShown;
    bool CheckTraffic = false;  // also send a packet after the report
};

const TSetUpFailure SetUpFailures[] = {
    {"SetAdapterMode",
     TSimulatedDriver::TCall::SetAdapterMode,
     nullptr,
     "Failed to set filter",
     {"SetPacketEvent(1,event)", "SetAdapterMode(1,3)", "FlushAdapterPacketQueue(1)", "SetPacketEvent(1,null)"},
     true},
    {"SetPacketEvent",
     TSimulatedDriver::TCall::SetPacketEvent,
     nullptr,
     "Failed to setup system event",
     {"SetPacketEvent(1,event)", "FlushAdapterPacketQueue(1)", "SetPacketEvent(1,null)"}},
    {"SetAdapterModeWithTheDriversReason",
     TSimulatedDriver::TCall::SetAdapterMode,
     "The network adapter \"simA\" is not an Ethernet adapter",
     "Failed to set filter: The network adapter \"simA\" is not an Ethernet adapter",
     {"SetPacketEvent(1,event)", "SetAdapterMode(1,3)", "FlushAdapterPacketQueue(1)", "SetPacketEvent(1,null)"}},
};

class CaptureLoopSetUpTest : public CaptureLoopTest, public ::testing::WithParamInterface<TSetUpFailure> {};

TEST_P(CaptureLoopSetUpTest, FailedCallIsUndoneInOrderThenReported)
{
    const TSetUpFailure& c = GetParam();
    if (c.Reason)
        Driver.SetAdapterError(AdapterA, c.Reason);
    Driver.ClearCallLog();
    Driver.FailCall(c.Call, 1);
    std::vector<std::string> callsWhenShown;
    Messages.OnShow = [&](const std::string&) { callsWhenShown = Driver.CallLog(); };

    Session.StartEmulation();
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_THAT(Messages.Errors(),
                ElementsAre(std::string("Error occured in TNormalProcess.TNormalThread: ") + c.Message));
    EXPECT_EQ(callsWhenShown, c.CallsWhenShown);
    Messages.OnShow = nullptr;
    if (!c.CheckTraffic)
        return;

    // The session stays marked as running while the adapter's traffic passes untouched.
    EXPECT_TRUE(Session.Running());
    Driver.Inject(AdapterA, PACKET_FLAG_ON_RECEIVE, Udp());
    EXPECT_EQ(Driver.PassedFrames().size(), 1u);
    EXPECT_EQ(SentFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, CaptureLoopSetUpTest, ::testing::ValuesIn(SetUpFailures),
                         [](const ::testing::TestParamInfo<TSetUpFailure>& row) {
                             return std::string(row.param.Name);
                         });

TEST_F(CaptureLoopTest, StartDoesNothingWithoutAValidAdapter)
{
    struct {
        int Index;
        std::uint32_t ReportedCount;
    } cases[] = {{-1, 2}, {2, 2}, {0, 0}, {0, 33}};
    for (const auto& c : cases) {
        Driver.SetReportedAdapterCount(c.ReportedCount);
        Driver.GetTcpipBoundAdaptersInfo(Handle, &Session.Adapters);
        Session.AdapterIndex = c.Index;
        Session.StartEmulation();
        EXPECT_FALSE(Session.Running()) << "index " << c.Index << ", count " << c.ReportedCount;
    }
    EXPECT_EQ(TrustedAdapterCount(Session.Adapters), -1) << "a count beyond 32 is not trusted";
    EXPECT_THAT(Driver.CallLog(), ElementsAre("OpenFilterDriver(KVODRV)"));
}

}  // namespace
}  // namespace lagforge::test
