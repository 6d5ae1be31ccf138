/*
 * Tests the two-adapter bridge session: each bridge thread takes over its adapter, the engine
 * either emulates a frame or forwards it to the other wire, and each adapter is handed back on
 * stop or failure. The fixture enables a bridge of "simA" and "simB" on top of the engine fixture.
 * StartBridge starts the session and waits until both adapters are in tunnel mode. Pass injects
 * one frame and describes everything the senders produced from it, together with the change in the
 * engine's in and out counters. Most tests therefore follow the order: configure the session, call
 * StartBridge, then Pass, then StopEmulation.
 */
#include "tests/engine/EngineFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <thread>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using TMac = std::array<std::uint8_t, 6>;
const TMac MacA = {0x02, 0, 0, 0, 0, 0x0A};  // the fixture's adapters
const TMac MacB = {0x02, 0, 0, 0, 0, 0x0B};
const TMac StationBehindA = {0x02, 0, 0, 0, 0, 0x1A};
const TMac StationBehindB = {0x02, 0, 0, 0, 0, 0x1B};
const TMac Broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The bridge is set in the constructor, so every test starts with a valid, enabled bridge unless
// it changes the names itself.
class BridgeTest : public EngineFixture {
protected:
    BridgeTest()
    {
        Session.BridgeSettings.Set("simA", "simB");
        Session.BridgeSettings.Enabled = true;
    }

    // Builds an 80-byte UDP frame filled with fill, then writes the destination MAC over bytes 0
    // to 5 and the source MAC over bytes 6 to 11, as an Ethernet header lays them out.
    static TBytes Frame(const TMac& destination, const TMac& source, std::uint8_t fill)
    {
        TBytes frame = MakeFrame({.Protocol = TL4::Udp, .Length = 80, .Fill = fill});
        std::copy(destination.begin(), destination.end(), frame.begin());
        std::copy(source.begin(), source.end(), frame.begin() + 6);
        return frame;
    }

    // A running session does not yet mean the bridge threads have switched their adapters. The
    // loop polls once a millisecond, for about five seconds at most, until both adapters report
    // tunnel mode. The asserts after it fail the test if that never happens.
    void StartBridge()
    {
        Session.StartEmulation();
        ASSERT_TRUE(Session.Running());
        for (int i = 0; i < 5000 && (Driver.AdapterMode(AdapterA) != MSTCP_FLAG_TUNNEL ||
                                     Driver.AdapterMode(AdapterB) != MSTCP_FLAG_TUNNEL);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(Driver.AdapterMode(AdapterA), MSTCP_FLAG_TUNNEL);
        ASSERT_EQ(Driver.AdapterMode(AdapterB), MSTCP_FLAG_TUNNEL);
    }

    // Calls of the log that concern one adapter, in order.
    std::vector<std::string> CallsFor(TAdapterHandle adapter) const
    {
        // Handles in the log appear as the first argument, either "(1," or "(1)". Matching both
        // forms with the bracket means handle 1 is not confused with a handle such as 10 or 21.
        const std::string tag = "(" + std::to_string(adapter);
        std::vector<std::string> calls;
        for (const std::string& call : Driver.CallLog())
            if (call.find(tag + ",") != std::string::npos || call.find(tag + ")") != std::string::npos)
                calls.push_back(call);
        return calls;
    }

    // One frame in, then everything the senders made of it.
    struct TOutcome {
        std::vector<std::string> Sent;  // "wire A", "stack B" ... with " fwd" when the bridge bit is set
        std::uint64_t CountedIn = 0;
        std::uint64_t CountedOut = 0;
    };
    // Records the sender and counter state before injecting, so only batches and counts caused by
    // this one frame are reported. expectSent is the number of frames the caller expects to leave.
    // The 20 ms pause afterwards lets any extra, unexpected send arrive and show up in Sent.
    TOutcome Pass(TAdapterHandle arrivesOn, std::uint32_t deviceFlags, const TBytes& frame, std::size_t expectSent)
    {
        const TCounterSnapshot before = Engine.Snapshot();
        const std::size_t sentBefore = SentFrames();
        const auto wireBefore = Driver.WireBatches().size();
        const auto stackBefore = Driver.StackBatches().size();
        Driver.Inject(arrivesOn, deviceFlags, frame);
        EXPECT_TRUE(WaitForSent(sentBefore + expectSent));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nothing more may follow
        TOutcome outcome;
        const auto name = [&](TAdapterHandle h) { return h == AdapterA ? "A" : h == AdapterB ? "B" : "?"; };
        const auto describe = [&](const char* where, const TSimulatedDriver::TFrame& f) {
            // Every outgoing copy must equal the injected frame byte for byte. The bridge only
            // chooses where a frame goes and whether the forward flag is set.
            EXPECT_EQ(f.Bytes, frame) << "the frame itself is never changed";
            return std::string(where) + " " + name(f.Adapter) + (f.NdisFlags & NDIS_FLAGS_BRIDGE_FORWARD ? " fwd" : "");
        };
        const auto wire = Driver.WireBatches();
        for (std::size_t i = wireBefore; i < wire.size(); ++i)
            for (const auto& f : wire[i])
                outcome.Sent.push_back(describe("wire", f));
        const auto stack = Driver.StackBatches();
        for (std::size_t i = stackBefore; i < stack.size(); ++i)
            for (const auto& f : stack[i])
                outcome.Sent.push_back(describe("stack", f));
        // CountedIn and CountedOut are differences of the engine's sent-packet counters. They show
        // in which emulated direction, if any, this frame was counted.
        const TCounterSnapshot after = Engine.Snapshot();
        outcome.CountedIn = after.SentPacketsIn - before.SentPacketsIn;
        outcome.CountedOut = after.SentPacketsOut - before.SentPacketsOut;
        return outcome;
    }
};

// The call log is cleared first, so only the calls made by StartBridge and StopEmulation are
// checked.
TEST_F(BridgeTest, EachThreadMakesItsAdapterPromiscuousAndRestoresItAtStop)
{
    Driver.ClearCallLog();
    StartBridge();
    // The filter read back from the driver is 0x0B with the promiscuous bit added. In the log
    // below these same values appear in decimal as 43, and as 11 when restored.
    EXPECT_EQ(Driver.HwFilter(AdapterA), 0x0Bu | NDIS_PACKET_TYPE_PROMISCUOUS);
    EXPECT_EQ(Driver.HwFilter(AdapterB), 0x0Bu | NDIS_PACKET_TYPE_PROMISCUOUS);
    Session.StopEmulation();

    // For each adapter the order is: take over (event, filter, mode), then undo in reverse (mode,
    // filter), then flush the packet queue and clear the event.
    for (const TAdapterHandle h : {AdapterA, AdapterB}) {
        const std::string n = std::to_string(h);
        EXPECT_THAT(CallsFor(h), ElementsAre("SetPacketEvent(" + n + ",event)", "GetHwPacketFilter(" + n + ")",
                                             "SetHwPacketFilter(" + n + ",43)", "SetAdapterMode(" + n + ",3)",
                                             "SetAdapterMode(" + n + ",0)", "SetHwPacketFilter(" + n + ",11)",
                                             "FlushAdapterPacketQueue(" + n + ")", "SetPacketEvent(" + n + ",null)"));
        EXPECT_EQ(Driver.HwFilter(h), 0x0Bu);
        EXPECT_EQ(Driver.AdapterMode(h), MSTCP_FLAG_PASS_THROUGH);
    }
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// Where each kind of frame goes and in which direction it is counted, with
// the link emulated on A, then on B.
TEST_F(BridgeTest, OwnTrafficIsEmulatedAndTransitFramesAreForwardedAcrossTheSelectedAdapter)
{
    // Selected is the session's adapter index, 0 for A and 1 for B. Emulation and the In/Out
    // counts follow that adapter. Sent lists the expected outputs in the form produced by Pass. In
    // and Out are the expected counter changes.
    struct TCase {
        const char* What;
        int Selected;  // adapter index
        bool OnA;
        std::uint32_t Flags;
        TMac Destination;
        TMac Source;
        std::vector<std::string> Sent;
        std::uint64_t In;
        std::uint64_t Out;
    } cases[] = {
        // clang-format off
        {"for A itself", 0, true, PACKET_FLAG_ON_RECEIVE, MacA, StationBehindA, {"stack A"}, 1, 0},
        {"sent by A itself", 0, true, PACKET_FLAG_ON_SEND, StationBehindA, MacA, {"wire A"}, 0, 1},
        {"for B itself, A selected", 0, false, PACKET_FLAG_ON_RECEIVE, MacB, StationBehindB, {"stack B"}, 1, 0},
        {"arrives on A for a station behind B", 0, true, PACKET_FLAG_ON_RECEIVE, StationBehindB, StationBehindA,
         {"wire B fwd"}, 1, 0},
        {"arrives on B for a station behind A", 0, false, PACKET_FLAG_ON_RECEIVE, StationBehindA, StationBehindB,
         {"wire A fwd"}, 0, 1},
        {"broadcast arriving on A", 0, true, PACKET_FLAG_ON_RECEIVE, Broadcast, StationBehindA,
         {"wire B fwd", "stack A"}, 1, 0},
        {"sent by the stack with another station's address", 0, true, PACKET_FLAG_ON_SEND, StationBehindA,
         StationBehindB, {"wire A fwd"}, 0, 0},
        {"arrives on A for a station behind B, B selected", 1, true, PACKET_FLAG_ON_RECEIVE, StationBehindB,
         StationBehindA, {"wire B fwd"}, 0, 1},
        {"arrives on B for a station behind A, B selected", 1, false, PACKET_FLAG_ON_RECEIVE, StationBehindA,
         StationBehindB, {"wire A fwd"}, 1, 0},
        // clang-format on
    };
    // Each case gets a fresh start and stop, because the selected adapter is read when the session
    // starts.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Session.AdapterIndex = c.Selected;
        StartBridge();
        const TOutcome outcome =
            Pass(c.OnA ? AdapterA : AdapterB, c.Flags, Frame(c.Destination, c.Source, 7), c.Sent.size());
        EXPECT_THAT(outcome.Sent, ::testing::UnorderedElementsAreArray(c.Sent));
        EXPECT_EQ(outcome.CountedIn, c.In);
        EXPECT_EQ(outcome.CountedOut, c.Out);
        // The session is stopped inside the loop, so the next case's StartBridge finds both
        // adapters handed back.
        Session.StopEmulation();
    }
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// A forwarded frame goes to the other wire even when its direction is not
// emulated; it is then not counted.
TEST_F(BridgeTest, TransitFrameOfANonEmulatedDirectionStillReachesTheOtherWire)
{
    // Only incoming traffic is emulated here. A frame arriving on B for a station behind A is
    // outgoing from A's side, so it is forwarded but counted in neither direction.
    Session.Controls.rgDirection = DirectionIncoming;
    StartBridge();
    const TOutcome outcome = Pass(AdapterB, PACKET_FLAG_ON_RECEIVE, Frame(StationBehindA, StationBehindB, 3), 1);
    EXPECT_THAT(outcome.Sent, ElementsAre("wire A fwd"));
    EXPECT_EQ(outcome.CountedIn + outcome.CountedOut, 0u);
}

TEST_F(BridgeTest, StartIsRefusedWithTheBridgesMessagesAndTouchesNoAdapter)
{
    // A third adapter is added and the session's adapter list is refreshed, so index 2 is a real
    // adapter that is not part of the bridge.
    const TAdapterHandle adapterC = Driver.AddAdapter({"simC", {0x02, 0, 0, 0, 0, 0x0C}});
    Driver.GetTcpipBoundAdaptersInfo(Handle, &Session.Adapters);
    struct {
        const char* A;
        const char* B;
        int Selected;
        const char* Message;
    } cases[] = {
        {"simA", "gone", 0, BridgeInvalidText},
        {"gone", "simB", 0, BridgeInvalidText},
        {"SIMA", "simB", 0, BridgeInvalidText},  // names compare case-sensitively
        {"simA", "simB", 2, AdapterNotInBridgeText},
    };
    std::vector<std::string> messages;
    for (const auto& c : cases) {
        messages.push_back(c.Message);
        Session.BridgeSettings.Set(c.A, c.B);
        Session.AdapterIndex = c.Selected;
        Driver.ClearCallLog();
        Session.StartEmulation();
        EXPECT_FALSE(Session.Running()) << c.A << "," << c.B;
        EXPECT_THAT(Driver.CallLog(), IsEmpty());
        // A refused start must log no driver call and create no process. The checks are made
        // before the adapters are touched.
        EXPECT_FALSE(Engine.HasProcess());
    }
    // One message for each refused start, in the order of the cases.
    EXPECT_THAT(Messages.Errors(), ElementsAreArray(messages));
    // Adapter C stays in pass-through mode after all the refused starts.
    EXPECT_EQ(Driver.AdapterMode(adapterC), MSTCP_FLAG_PASS_THROUGH);
}

// A failed set-up step is undone as far as it got, before the report.
TEST_F(BridgeTest, FailedSetUpStepsAreUndoneAsFarAsTheyGot)
{
    using TCall = TSimulatedDriver::TCall;
    // Calls lists the exact driver calls expected for adapter A when the named step fails. Each
    // list shows the set-up calls made before the failure, followed by the undo of those steps
    // only.
    struct {
        TCall Fails;
        const char* Message;
        std::vector<std::string> Calls;  // for adapter 1
    } cases[] = {
        {TCall::SetPacketEvent, "Failed to setup system event", {"SetPacketEvent(1,event)"}},
        {TCall::GetHwPacketFilter,
         "Error while getting/setting hardware filter",
         {"SetPacketEvent(1,event)", "GetHwPacketFilter(1)", "FlushAdapterPacketQueue(1)", "SetPacketEvent(1,null)"}},
        {TCall::SetHwPacketFilter,
         "Error while getting/setting hardware filter",
         {"SetPacketEvent(1,event)", "GetHwPacketFilter(1)", "SetHwPacketFilter(1,43)", "FlushAdapterPacketQueue(1)",
          "SetPacketEvent(1,null)"}},
        {TCall::SetAdapterMode,
         "Failed to set filter",
         {"SetPacketEvent(1,event)", "GetHwPacketFilter(1)", "SetHwPacketFilter(1,43)", "SetAdapterMode(1,3)",
          "SetHwPacketFilter(1,11)", "FlushAdapterPacketQueue(1)", "SetPacketEvent(1,null)"}},
    };
    for (const auto& c : cases) {
        Driver.ClearCallLog();
        const std::size_t errorsBefore = Messages.Errors().size();
        Driver.FailCall(c.Fails);  // both threads fail
        Session.StartEmulation();
        // Both bridge threads report the same failure, so two new errors are awaited before
        // stopping.
        ASSERT_TRUE(Messages.WaitForErrors(errorsBefore + 2, 5000));
        Session.StopEmulation();
        // A count of 0 turns the injected failure off, so the next case starts from a driver that
        // works.
        Driver.FailCall(c.Fails, 0);
        // Both the first new error and the last one must carry the same message, one from each
        // thread.
        const std::string expected = std::string("Error occured in TBridgeProcess.TBridgeThread: ") + c.Message;
        EXPECT_EQ(Messages.Errors().back(), expected);
        EXPECT_EQ(Messages.Errors().at(errorsBefore), expected);
        EXPECT_THAT(CallsFor(AdapterA), ::testing::ElementsAreArray(c.Calls));
        EXPECT_EQ(Driver.HwFilter(AdapterA), 0x0Bu);
        EXPECT_EQ(Driver.AdapterMode(AdapterA), MSTCP_FLAG_PASS_THROUGH);
    }
}

// After B's thread fails, B must be back in pass-through mode with its original filter, while A's
// thread still delivers frames.
TEST_F(BridgeTest, AdapterThatFailsDuringTheSessionIsGivenBackAndTheOtherBridgeThreadGoesOn)
{
    StartBridge();
    // Only adapter B is made to fail. The test expects exactly one error, coming from B's thread.
    Driver.SetAdapterError(AdapterB, "The network adapter \"simB\" has disappeared");
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_EQ(Messages.Errors().at(0),
              "Error occured in TBridgeProcess.TBridgeThread: The network adapter \"simB\" has disappeared");
    EXPECT_EQ(Driver.AdapterMode(AdapterB), MSTCP_FLAG_PASS_THROUGH);
    EXPECT_EQ(Driver.HwFilter(AdapterB), 0x0Bu);

    // A frame for A itself still reaches A's stack, which shows the remaining bridge thread keeps
    // running.
    const TOutcome outcome = Pass(AdapterA, PACKET_FLAG_ON_RECEIVE, Frame(MacA, StationBehindA, 1), 1);
    EXPECT_THAT(outcome.Sent, ElementsAre("stack A"));
}

}  // namespace
}  // namespace lagforge::test
