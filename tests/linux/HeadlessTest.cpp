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
        // The run reads its options from the settings file: a folder of the test's own.
        ::setenv("XDG_CONFIG_HOME", Dir.Path.c_str(), 1);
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
        return Emu->Exec("env XDG_CONFIG_HOME=" + Dir.Path.string() + " timeout -s KILL 30 " + LAGFORGE_VASHTOR +
                         " " + arguments);
    }

    bool TakenOver() const { return TcxProgramCount(LinkIndex(*Emu, Link.First.Name), false) > 0; }

    std::unique_ptr<TNamespace> Emu;
    std::unique_ptr<TNamespace> Peer;
    TVethPair Link;
    TTempFolder Dir{"lagforge-hl"};
    const TEnvGuard ConfigHome{"XDG_CONFIG_HOME"};
};

TEST_F(HeadlessTest, RunsAProfileAndWritesOneJsonLinePerSecond)
{
    const std::string profile = Profile(Link.First.Name, 30);
    TNamespaceEntry inside(*Emu);
    TChildProcess run({LAGFORGE_VASHTOR, "-headless", "-runtime:3", profile});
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
        ++count;
        for (const char* key : {"\"time\":", "\"TotalBytesIn\":", "\"TotalBytesOut\":", "\"SentPacketsIn\":",
                                "\"DelayedIn\":", "\"DroppedOut\":", "\"CorruptedIn\":"})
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
            EXPECT_NE(result.Output.find("usage: vashtor -headless"), std::string::npos) << result.Output;
        }
    }
    EXPECT_EQ(Emu->MustExec("ip -o link show"), linksBefore);
    TNamespaceEntry inside(*Emu);
    EXPECT_FALSE(TakenOver());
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
            Emu->Exec("bash -c 'set -o pipefail; env XDG_CONFIG_HOME=" + Dir.Path.string() + " timeout -s KILL 30 " +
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
