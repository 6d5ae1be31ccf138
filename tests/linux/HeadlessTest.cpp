// The program run without a window, as users and scripts meet it:
// vashtor -headless on a profile, in a namespace of the test's own.

#include "platform/linux/LinuxDriver.h"
#include "tests/linux/TestNetwork.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lagforge::test {
namespace {

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing = MissingPrivileges();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        Emu = std::make_unique<TNamespace>("e");
        Peer = std::make_unique<TNamespace>("p");
        Link = MakeVethPair(*Emu, *Peer, 7);
        // The run reads its options from the settings file, and meets other
        // starts of the program in its runtime folder: folders of the test's own.
        ::setenv("XDG_CONFIG_HOME", Dir.Path.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", Dir.Path.c_str(), 1);
    }

    void TearDown() override
    {
        Emu.reset();
        Peer.reset();
    }

    // A profile selecting `adapter` by its display text, with a fixed delay
    // each way.
    std::string Profile(const std::string& adapter, int delayMs, const std::string& root = "simulator-profile")
    {
        const std::filesystem::path file = Dir / (adapter + std::to_string(delayMs) + root + ".xml");
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" << root << ">\n"
                            << "  <general><cardindex>" << adapter << "</cardindex></general>\n"
                            << "  <latency><enabled>true</enabled><delayfrom>" << delayMs
                            << "</delayfrom><impact>100</impact></latency>\n</" << root << ">\n";
        return file.string();
    }

    // A profile selecting `adapter`, with more values of "general" and other
    // sections besides.
    std::string Profile(const std::string& name, const std::string& adapter, const std::string& sections,
                        const std::string& general = "")
    {
        const std::filesystem::path file = Dir / (name + ".xml");
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<simulator-profile>\n"
                            << "  <general><cardindex>" << adapter << "</cardindex>" << general << "</general>\n"
                            << sections << "\n</simulator-profile>\n";
        return file.string();
    }

    // Runs the program to its end inside the emulator's namespace; a run
    // that hangs is ended after 30 s.
    TCommandResult Run(const std::string& arguments)
    {
        return Emu->Exec("env XDG_CONFIG_HOME=" + Dir.Path.string() + " XDG_RUNTIME_DIR=" + Dir.Path.string() +
                         " timeout -s KILL 30 " + LAGFORGE_VASHTOR + " " + arguments);
    }

    bool TakenOver() const { return TcxProgramCount(LinkIndex(*Emu, Link.First.Name), false) > 0; }

    std::unique_ptr<TNamespace> Emu;
    std::unique_ptr<TNamespace> Peer;
    TVethPair Link;
    TTempFolder Dir{"lagforge-hl"};
    const TEnvGuard ConfigHome{"XDG_CONFIG_HOME"};
    const TEnvGuard RuntimeFolder{"XDG_RUNTIME_DIR"};
};

TEST_F(HeadlessTest, RunsAProfileAndWritesOneJsonLinePerSecond)
{
    const std::string profile = Profile(Link.First.Name, 30);
    TNamespaceEntry inside(*Emu);
    TChildProcess run({LAGFORGE_VASHTOR, "-headless", "-runtime:3", "-seed:77", profile});
    ASSERT_TRUE(WaitUntil([&] { return TakenOver(); }, std::chrono::seconds(5)));
    // 30 ms each way on the peer's pings.
    const double rtt = PingAverageMs(*Peer, Link.First.Ipv4, 5);
    EXPECT_GT(rtt, 55);
    EXPECT_LT(rtt, 200);

    const int status = run.WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(status)) << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::istringstream lines(run.Output());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (++count == 1) {
            EXPECT_EQ(line.rfind("{\"seed\":77,", 0), 0u) << "the first line names the seed: " << line;
        }
        for (const char* key : {"\"time\":", "\"TotalBytesIn\":", "\"TotalBytesOut\":", "\"SentPacketsIn\":",
                                "\"DelayedIn\":", "\"DroppedOut\":", "\"CorruptedIn\":", "\"KernelDroppedIn\":",
                                "\"KernelDroppedOut\":"})
            EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
        EXPECT_EQ(line.front(), '{');
        EXPECT_EQ(line.back(), '}');
    }
    EXPECT_EQ(count, 3) << run.Output();
    EXPECT_EQ(run.Output().find("\"DelayedIn\":0,"), std::string::npos) << "the pings were delayed";
    EXPECT_FALSE(TakenOver()) << "the adapter is given back";
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 3), 0);
}

TEST_F(HeadlessTest, SigtermStopsTheSessionAndGivesTheAdapterBack)
{
    const std::string profile = Profile(Link.First.Name, 0);
    TNamespaceEntry inside(*Emu);
    TChildProcess run({LAGFORGE_VASHTOR, "/headless", profile});
    ASSERT_TRUE(WaitUntil([&] { return TakenOver(); }, std::chrono::seconds(5)));
    const int status = run.Kill(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(TakenOver());
    EXPECT_EQ(Emu->MustExec("ip -o link show").find(CaptureDevicePrefix), std::string::npos);
}

// On a host with more interfaces than the adapter list holds, a profile
// naming one the list left out (40 idle pairs come after the one in use)
// still runs on it: the adapter is asked for by its name.
TEST_F(HeadlessTest, AProfileNamingAnAdapterLeftOutOfTheListRunsOnIt)
{
    std::string batch;
    std::string last;
    for (int i = 0; i < 40; ++i) {
        last = UniqueName("y");
        batch += "link add " + UniqueName("x") + " type veth peer " + last + "\n";
    }
    const std::string file = (Dir / "links.batch").string();
    std::ofstream(file) << batch;
    Emu->MustExec("ip -b " + file);

    const std::string profile = Profile(last, 0);
    TNamespaceEntry inside(*Emu);
    TChildProcess run({LAGFORGE_VASHTOR, "-headless", profile});
    EXPECT_TRUE(WaitUntil([&] { return TcxProgramCount(LinkIndex(*Emu, last), false) > 0; }, std::chrono::seconds(5)))
        << run.Output();
    const int status = run.Kill(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.Output();
    EXPECT_EQ(TcxProgramCount(LinkIndex(*Emu, last), false), 0) << "given back";
}

// A running headless run is the instance: a second start hands it a profile
// (a path relative to the second program's folder), which the running
// session takes at once; a window or a second headless run cannot join;
// -quit ends the run and gives the adapter back.
TEST_F(HeadlessTest, ALaterStartSwitchesTheProfileOrQuitsTheRun)
{
    const std::string fast = Profile(Link.First.Name, 0);
    const std::filesystem::path slow = Profile(Link.First.Name, 100);
    TNamespaceEntry inside(*Emu);
    TChildProcess run({LAGFORGE_VASHTOR, "-headless", fast});
    ASSERT_TRUE(WaitUntil([&] { return TakenOver(); }, std::chrono::seconds(5)));
    EXPECT_LT(PingAverageMs(*Peer, Link.First.Ipv4, 3), 50);

    const TCommandResult switched =
        RunCommand("cd " + slow.parent_path().string() + " && " + Emu->In("env") +
                   " XDG_RUNTIME_DIR=" + Dir.Path.string() + " " + LAGFORGE_VASHTOR + " " + slow.filename().string());
    EXPECT_EQ(switched.Status, 0) << switched.Output;
    // Handled before the second program ended: the next pings, sent within
    // a second, wait 100 ms each way.
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 3), 190);

    struct {
        std::string Arguments;
        std::string Message;
    } refused[] = {
        {"", "is running headless (vashtor -headless, process"},
        {"-headless " + fast, "is already running headless"},
        // A profile the run cannot load: the sender learns why.
        {(Dir / "missing.xml").string(), "Unable to open the profile: Cannot open file"},
    };
    for (const auto& c : refused) {
        const TCommandResult result = Run(c.Arguments);
        EXPECT_NE(result.Status, 0) << c.Arguments;
        EXPECT_NE(result.Output.find(c.Message), std::string::npos) << c.Arguments << "\n" << result.Output;
    }
    EXPECT_TRUE(TakenOver()) << "the refused starts left the run alone";
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 2), 190) << "and its settings";

    const TCommandResult quit = Run("-QUIT");
    EXPECT_EQ(quit.Status, 0) << quit.Output;
    const int status = run.WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(status)) << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(TakenOver());
    EXPECT_EQ(Emu->MustExec("ip -o link show").find(CaptureDevicePrefix), std::string::npos);
    // Nothing runs now: a quit ends at once, successfully.
    EXPECT_EQ(Run("-quit").Status, 0);
}

// Each failure names its cause once on standard error, ends with a non-zero
// exit code (2 for a command line it does not accept, with the usage) and
// leaves the interfaces as they were: the adapter is never taken over.
TEST_F(HeadlessTest, FailuresSayWhyAndTouchNothing)
{
    const std::string adapter = Link.First.Name;
    const std::string good = Profile(adapter, 0);
    const std::string empty = (Dir / "empty.xml").string();
    std::ofstream{empty};
    const std::string fifo = (Dir / "fifo.xml").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string Arguments;
        std::string Message;
        int Status;
    } cases[] = {
        {"-headless " + Profile("nosuch0", 0), "The profile names no network adapter of this machine", 1},
        {"-headless " + Profile(adapter, 0, "Simulator-Profile"), "Unable to open the profile: Incorrect profile supplied",
         1},
        {"-headless " + (Dir / "missing.xml").string(), "Unable to open the profile: Cannot open file", 1},
        {"-headless -bridge:" + adapter + ",gone0 " + good, "Cannot start simulation because the bridge is invalid", 1},
        {"-headless -bridge:" + adapter + " " + good, "Invalid bridge", 2},
        {"-headless", "No profile given", 1},
        {"-headless " + empty, "Unable to open the profile: Cannot open file \"" + empty + "\". The file is empty", 1},
        {"-headless " + fifo, "Unable to open the profile: Cannot open file \"" + fifo + "\". Not a regular file", 1},
        // Values the profile holds but the engine refuses.
        {"-headless " + Profile("rate", adapter, "", "<rateindex>99</rateindex>"),
         "Unable to set the transfer rate", 1},
        {"-headless " + Profile("kind", adapter, "<latency><enabled>true</enabled><type>-1</type></latency>"),
         "Wrong latency kind", 1},
        {"-headless " + Profile("ports", adapter, "<blocking><enabled>true</enabled><portlist>t80,x</portlist></blocking>"),
         "'x' is not a valid integer value", 1},
        // Mistyped switches and values.
        {"-headless -runtime:-1 " + good, "Invalid run time \"-1\"", 2},
        {"-headless -runtime: " + good, "Invalid run time \"\"", 2},
        {"-headless -runtime:abc " + good, "Invalid run time \"abc\"", 2},
        {"-headless -runtime:99999999999 " + good, "Invalid run time \"99999999999\"", 2},
        {"-headless -seed:soon " + good, "Invalid seed \"soon\"", 2},
        {"-headless -frobnicate " + good, "Unknown switch \"-frobnicate\"", 2},
        {"-headless --runtime=1 " + good, "Unknown switch \"--runtime=1\"", 2},
    };
    const std::string linksBefore = Emu->MustExec("ip -o link show");
    for (const auto& c : cases) {
        const TCommandResult result = Run(c.Arguments);
        EXPECT_EQ(result.Status, c.Status) << c.Arguments << "\n" << result.Output;
        const std::size_t at = result.Output.find(c.Message);
        EXPECT_NE(at, std::string::npos) << c.Arguments << "\n" << result.Output;
        if (at != std::string::npos) {
            EXPECT_EQ(result.Output.find(c.Message, at + 1), std::string::npos) << "said once\n" << result.Output;
        }
        if (c.Status == 2 && c.Message != "Invalid bridge") {
            EXPECT_NE(result.Output.find("       vashtor -headless [-bridge:A,B]"), std::string::npos) << result.Output;
        }
    }
    EXPECT_EQ(Emu->MustExec("ip -o link show"), linksBefore);
    TNamespaceEntry inside(*Emu);
    EXPECT_FALSE(TakenOver());
}

// A second program on an adapter that a session of another process holds,
// alone or in a bridge, is refused with a message naming the adapter and
// touches nothing; the first session goes on carrying the traffic.
TEST_F(HeadlessTest, SecondSessionOnAHeldAdapterIsRefusedAndTheFirstGoesOn)
{
    const TVethPair other = MakeVethPair(*Emu, *Peer, 8);
    const std::string held = Link.First.Name;
    TNamespaceEntry inside(*Emu);
    TChildProcess first({LAGFORGE_SESSION_HELPER, "session", held});
    ASSERT_TRUE(first.WaitForLine("ready", std::chrono::seconds(10))) << first.Output();
    ASSERT_TRUE(TakenOver());

    const std::string cases[] = {
        "-headless -runtime:2 " + Profile(held, 0),
        "-headless -runtime:2 -bridge:" + other.First.Name + "," + held + " " + Profile(other.First.Name, 0),
    };
    for (const std::string& arguments : cases) {
        const TCommandResult result = Run(arguments);
        EXPECT_NE(result.Status, 0) << arguments;
        const std::string message =
            "The network adapter \"" + held + "\" is already in use by another emulation session";
        EXPECT_NE(result.Output.find(message), std::string::npos) << arguments << "\n" << result.Output;
    }
    EXPECT_EQ(TcxProgramCount(LinkIndex(*Emu, held), false), 1) << "only the first session's program";
    EXPECT_EQ(TcxProgramCount(LinkIndex(*Emu, other.First.Name), false), 0) << "the bridge's other adapter is free";
    EXPECT_GT(PingAverageMs(*Peer, Link.First.Ipv4, 3), 0) << "the first session still carries the traffic";
}

// Samples that cannot be written end the run with the reason on standard
// error, and the adapter is given back.
TEST_F(HeadlessTest, AStandardOutputThatCannotBeWrittenEndsTheRun)
{
    const std::string profile = Profile(Link.First.Name, 0);
    struct {
        const char* Redirection;
        const char* Message;
    } cases[] = {
        {" >/dev/full", "Cannot write to standard output. No space left on device"},
        {" | true", "Cannot write to standard output. Broken pipe"},
    };
    for (const auto& c : cases) {
        // The pipe's reader ends at once; the run's status is the pipe's
        // first member's, and its standard error goes to a file.
        const std::string errors = (Dir / "errors.txt").string();
        const TCommandResult result =
            Emu->Exec("bash -c 'set -o pipefail; env XDG_CONFIG_HOME=" + Dir.Path.string() + " XDG_RUNTIME_DIR=" + Dir.Path.string() + " timeout -s KILL 30 " +
                      LAGFORGE_VASHTOR + " -headless -runtime:10 " + profile + " 2>" + errors + c.Redirection + "'");
        EXPECT_NE(result.Status, 0) << c.Redirection;
        std::ifstream in(errors);
        std::string text, line;
        while (std::getline(in, line))
            text += line + "\n";
        EXPECT_NE(text.find(c.Message), std::string::npos) << c.Redirection << ": " << text;
        TNamespaceEntry inside(*Emu);
        EXPECT_FALSE(TakenOver()) << c.Redirection;
    }
}

}  // namespace
}  // namespace lagforge::test
