// Giving adapters back: after a stop, after the program is killed, after an
// adapter disappears; with tcx links and with the netlink fallback.

#include "tests/linux/LinuxFixture.h"
#include "tests/support/Scheduling.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace lagforge::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class LifecycleTest : public LinuxFixture {
protected:
    // Nothing of ours is left on the emulated end: no capture device, no
    // program on either hook, no filter.
    void ExpectNothingLeft()
    {
        const int index = LinkIndex(*Emu, Link.First.Name);
        EXPECT_EQ(CaptureDeviceCount(), 0);
        EXPECT_EQ(TcxProgramCount(index, false), 0);
        EXPECT_EQ(TcxProgramCount(index, true), 0);
        for (const char* hook : {"ingress", "egress"})
            EXPECT_THAT(Emu->MustExec(std::string("tc filter show dev ") + Link.First.Name + " " + hook), IsEmpty())
                << hook;
    }

    // Traffic flows normally within a second: a TCP connection to the peer
    // is made (each attempt waits 100 ms at most), then pings go both ways.
    void ExpectTrafficFlows()
    {
        const int listener = ListenTcp(*Peer, Link.Second.Ipv4, 7777);
        const auto start = std::chrono::steady_clock::now();
        int connection = -1;
        while (connection < 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            connection = ConnectTcp(Link.Second.Ipv4, 7777, 100);
        EXPECT_GE(connection, 0) << "no connection within a second";
        for (const int fd : {connection, listener})
            if (fd >= 0)
                ::close(fd);
        EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 2), 0);
        EXPECT_GT(PingAverageMs(*Emu, Link.Second.Ipv6, 2), 0);
    }

    std::vector<std::string> Helper(const std::string& mode) const
    {
        std::vector<std::string> arguments = {LAGFORGE_SESSION_HELPER, "session", Link.First.Name};
        if (!mode.empty())
            arguments.push_back(mode);
        return arguments;
    }
};

TEST_F(LifecycleTest, StopGivesTheAdapterBackAndLeavesNothing)
{
    StartOn(Link.First.Name);
    ASSERT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 2), 0);
    const std::uint64_t crossed = Engine->Snapshot().SentPacketsIn;
    Session->StopEmulation();

    ExpectNothingLeft();
    ExpectTrafficFlows();
    EXPECT_EQ(Engine->Snapshot().SentPacketsIn, crossed) << "nothing crosses the engine after the stop";
    EXPECT_THAT(Messages.Errors(), IsEmpty());
}

// The adapter is given back just as a sender, having found it taken over,
// is about to give frames back to the stack: the give-back waits, so the
// frames are turned round into the stack, and none leaves on the wire,
// back to the peer that sent it.
class GiveBackDuringASendToTheStackTest : public LifecycleTest {
protected:
    GiveBackDuringASendToTheStackTest()
    {
        Options.BeforeStackSend = [this] {
            if (GiveBack.joinable())
                return;
            GiveBack = std::thread([this] {
                const TAdapterModeRequest passThrough{Adapter, MSTCP_FLAG_PASS_THROUGH};
                Driver->SetAdapterMode(Handle, &passThrough);
            });
            // Time enough for a give-back that does not wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        };
    }

    TAdapterHandle Adapter = 0;
    std::thread GiveBack;
};

TEST_F(GiveBackDuringASendToTheStackTest, FramesAreTurnedRoundNotSentToTheWire)
{
    ASSERT_TRUE(Select(Link.First.Name));
    Adapter = Session->Adapters.Handles[Session->AdapterIndex];
    TRawSocket peer(*Peer, Link.Second.Name);
    TRawSocket stackSide(*Emu, Link.First.Name);
    const TBytes frame = TaggedFrame(Link.First.Mac, Link.Second.Mac, 0x8100, 1, "for the stack");
    TPacketBuffer buffer{};
    buffer.DeviceFlags = PACKET_FLAG_ON_RECEIVE;
    buffer.Length = static_cast<std::uint32_t>(frame.size());
    std::memcpy(buffer.Frame, frame.data(), frame.size());
    TPacketBatch batch{};
    batch.Adapter = Adapter;
    batch.PacketsRequested = 1;
    batch.Packets[0] = &buffer;

    const TAdapterModeRequest tunnel{Adapter, MSTCP_FLAG_TUNNEL};
    ASSERT_EQ(Driver->SetAdapterMode(Handle, &tunnel), 1);
    Driver->SendPacketsToMstcp(Handle, &batch);
    ASSERT_TRUE(GiveBack.joinable());
    GiveBack.join();
    EXPECT_FALSE(Driver->TakenOver(Adapter));

    const auto ours = [](const TBytes& f) { return Contains(f, "for the stack"); };
    EXPECT_EQ(stackSide.Receive(ours, 1000), frame) << "turned round into the stack";
    EXPECT_TRUE(peer.Receive(ours, 500).empty()) << "a frame for the stack went back to its sender";
}

TEST_F(LifecycleTest, KilledProgramLeavesNothingAndTrafficFlowsAtOnce)
{
    TChildProcess program(Helper(""));
    ASSERT_TRUE(program.WaitForLine("ready", std::chrono::seconds(10))) << program.Output();
    ASSERT_TRUE(WaitUntil([&] { return TakenOver(Link.First.Name); }, std::chrono::seconds(5)));
    ASSERT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 2), 0) << "traffic crosses the running program";

    program.Kill(SIGKILL);
    ExpectTrafficFlows();
    ExpectNothingLeft();
}

// With CAP_SYS_NICE the packet threads of a session that delays packets run
// at a real-time priority; without it the refusal changes nothing else: the
// program runs as an ordinary one and carries the traffic.
TEST_F(LifecycleTest, PacketThreadsAreRealTimeOnlyWhereTheProgramMay)
{
    for (const bool mayRaise : {true, false}) {
        SCOPED_TRACE(mayRaise ? "with CAP_SYS_NICE" : "without CAP_SYS_NICE");
        TChildProcess program(Helper(mayRaise ? "latency" : "latency-without-nice"));
        ASSERT_TRUE(program.WaitForLine("ready", std::chrono::seconds(10))) << program.Output();
        ASSERT_TRUE(WaitUntil([&] { return TakenOver(Link.First.Name); }, std::chrono::seconds(5)));
        EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 2), 2) << "pings cross the 1 ms delay both ways";
        // A sender per lane and direction, the latency thread, and the
        // capture thread (raised at its first wake-up, which the pings made).
        EXPECT_EQ(RealTimeThreadCount(program.Pid()), mayRaise ? 2 * int{TAsyncSenders::Lanes} + 2 : 0);
        program.Kill(SIGKILL);
        ASSERT_TRUE(WaitUntil([&] { return !TakenOver(Link.First.Name); }, std::chrono::seconds(5)));
    }
}

class NetlinkFallbackTest : public LifecycleTest {
protected:
    NetlinkFallbackTest() { Options.ForceNetlinkAttach = true; }
};

TEST_F(NetlinkFallbackTest, SessionWorksAndStopRemovesTheFilters)
{
    StartOn(Link.First.Name);
    EXPECT_EQ(Driver->AttachMode(), TAttachMode::Netlink);
    EXPECT_THAT(Emu->MustExec("tc filter show dev " + Link.First.Name + " ingress"), HasSubstr("lfg_ingress"));
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 3), 0);
    EXPECT_GT(PingAverageMs(*Emu, Link.Second.Ipv6, 3), 0);
    EXPECT_GE(Engine->Snapshot().SentPacketsIn, 6u);
    Session->StopEmulation();
    ExpectNothingLeft();
    ExpectTrafficFlows();
}

// Netlink filters outlive a killed program and cut the adapter off; the next
// start removes them.
TEST_F(NetlinkFallbackTest, FiltersLeftByAKilledProgramAreRemovedAtTheNextStart)
{
    TChildProcess program(Helper("netlink"));
    ASSERT_TRUE(program.WaitForLine("ready", std::chrono::seconds(10))) << program.Output();
    ASSERT_TRUE(WaitUntil([&] { return TakenOver(Link.First.Name); }, std::chrono::seconds(5)));
    program.Kill(SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return CaptureDeviceCount() == 0; }, std::chrono::seconds(5)));
    EXPECT_LT(PingAverageMs(*Peer, Link.First.Ipv4, 1), 0) << "the stale filters redirect into the void";

    TLinuxDriver next(Options);
    ASSERT_NE(next.OpenFilterDriver(DriverInstanceName), 0u) << next.OpenError();
    EXPECT_EQ(next.RemovedStaleFilters(), 2);
    ExpectNothingLeft();
    ExpectTrafficFlows();
}

// The start-up clean-up leaves the filters of a session that runs: only
// those whose owner is gone are leftovers.
TEST_F(NetlinkFallbackTest, AnotherStartLeavesTheFiltersOfARunningSession)
{
    TChildProcess program(Helper("netlink"));
    ASSERT_TRUE(program.WaitForLine("ready", std::chrono::seconds(10))) << program.Output();
    ASSERT_TRUE(WaitUntil([&] { return TakenOver(Link.First.Name); }, std::chrono::seconds(5)));

    TLinuxDriver next(Options);
    ASSERT_NE(next.OpenFilterDriver(DriverInstanceName), 0u) << next.OpenError();
    EXPECT_EQ(next.RemovedStaleFilters(), 0);
    EXPECT_THAT(Emu->MustExec("tc filter show dev " + Link.First.Name + " ingress"), HasSubstr("lfg_ingress"));
    EXPECT_THAT(Emu->MustExec("tc filter show dev " + Link.First.Name + " egress"), HasSubstr("lfg_egress"));
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 2), 0) << "the running session still carries the traffic";
}

TEST_F(LifecycleTest, AdapterThatDisappearsDuringASessionEndsItWithAClearMessage)
{
    StartOn(Link.First.Name);
    Emu->MustExec("ip link del " + Link.First.Name);
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_THAT(Messages.Errors(), ElementsAre("Error occured in TNormalProcess.TNormalThread: The network adapter \"" +
                                               Link.First.Name + "\" has disappeared"));
    EXPECT_TRUE(WaitUntil([&] { return CaptureDeviceCount() == 0; }, std::chrono::seconds(5)));
    EXPECT_THAT(Emu->MustExec("ip -o link show"), ::testing::Not(HasSubstr(CaptureDevicePrefix)));
    Session->StopEmulation();
}

// The adapter vanishes while datagrams stream through the session both
// ways, so capture threads and senders are in the middle of batches (and
// sends at a batch's end) when its devices go: the session still ends with
// the one message, the capture devices go, and the stop returns.
TEST_F(LifecycleTest, AdapterThatDisappearsUnderAFloodEndsTheSessionCleanly)
{
    StartOn(Link.First.Name);
    ASSERT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 1), 0);
    std::atomic<bool> flooding{true};
    const auto flood = [&flooding](const TNamespace& ns, const std::string& from, const std::string& to) {
        return std::thread([&flooding, &ns, from, to] {
            const int fd = BindUdp(ns, from, 0);
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(9);
            ::inet_pton(AF_INET, to.c_str(), &target.sin_addr);
            const char payload[64] = {};
            while (flooding.load(std::memory_order_relaxed))
                ::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
            ::close(fd);
        });
    };
    std::thread in = flood(*Peer, Link.Second.Ipv4, Link.First.Ipv4);
    std::thread out = flood(*Emu, Link.First.Ipv4, Link.Second.Ipv4);
    const bool streaming = WaitUntil(
        [&] {
            const TCounterSnapshot now = Engine->Snapshot();
            return now.SentPacketsIn > 2000 && now.SentPacketsOut > 2000;
        },
        std::chrono::seconds(10));

    if (streaming)
        Emu->MustExec("ip link del " + Link.First.Name);
    const bool ended = streaming && Messages.WaitForErrors(1, 5000);
    flooding = false;
    in.join();
    out.join();
    ASSERT_TRUE(streaming) << "the flood does not cross the session";
    ASSERT_TRUE(ended) << "the session runs on a vanished adapter";
    EXPECT_THAT(Messages.Errors(), ElementsAre("Error occured in TNormalProcess.TNormalThread: The network adapter \"" +
                                               Link.First.Name + "\" has disappeared"));
    EXPECT_TRUE(WaitUntil([&] { return CaptureDeviceCount() == 0; }, std::chrono::seconds(5)));
    Session->StopEmulation();
    EXPECT_FALSE(Engine->Capturing());
}

// Somebody deletes a capture device (they are ordinary links of the
// namespace): the session ends with a message instead of spinning on a
// device that reports nothing but errors, and the adapter is given back.
TEST_F(LifecycleTest, CaptureDeviceDeletedDuringASessionEndsItAndGivesTheAdapterBack)
{
    StartOn(Link.First.Name);
    const std::string links = Emu->MustExec("ip -o link show");
    const auto at = links.find(std::string(": ") + CaptureDevicePrefix);
    ASSERT_NE(at, std::string::npos);
    const std::string device = links.substr(at + 2, links.find(':', at + 2) - at - 2);
    Emu->MustExec("ip link del " + device);
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_THAT(
        Messages.Errors(),
        ElementsAre("Error occured in TNormalProcess.TNormalThread: The capture device of the network adapter \"" +
                    Link.First.Name + "\" has disappeared"));
    ExpectTrafficFlows();
    Session->StopEmulation();
    ExpectNothingLeft();
}

// Deleted after the programs are attached but before the take-over is
// complete, the adapter ends the session like any adapter that vanishes.
class AdapterDeletedDuringTakeOverTest : public LifecycleTest {
protected:
    AdapterDeletedDuringTakeOverTest()
    {
        Options.AfterAttach = [this] { Emu->MustExec("ip link del " + Link.First.Name); };
    }
};

TEST_F(AdapterDeletedDuringTakeOverTest, EndsTheSessionWithTheMessage)
{
    ASSERT_TRUE(Select(Link.First.Name));
    Session->StartEmulation();
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000)) << "the session runs on a vanished adapter";
    EXPECT_THAT(Messages.Errors(), ElementsAre("Error occured in TNormalProcess.TNormalThread: The network adapter \"" +
                                               Link.First.Name + "\" has disappeared"));
    EXPECT_TRUE(WaitUntil([&] { return !Engine->Capturing(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(WaitUntil([&] { return CaptureDeviceCount() == 0; }, std::chrono::seconds(5)));
    Session->StopEmulation();
}

TEST_F(LifecycleTest, AdapterGoneSinceTheListWasReadIsReportedByName)
{
    ASSERT_TRUE(Select(Link.First.Name));
    Emu->MustExec("ip link del " + Link.First.Name);
    Session->StartEmulation();
    ASSERT_TRUE(Messages.WaitForErrors(1, 5000));
    EXPECT_EQ(Messages.Errors().at(0), "Error occured in TNormalProcess.TNormalThread: Failed to setup system event: "
                                       "The network adapter \"" +
                                           Link.First.Name + "\" has disappeared");
    EXPECT_EQ(CaptureDeviceCount(), 0);
    Session->StopEmulation();
}

}  // namespace
}  // namespace lagforge::test
