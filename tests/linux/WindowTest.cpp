// The program with its window, under a virtual X server (Xvfb), on a
// network of the test's own: vashtor -runtime:N PROFILE.xml.

#include "platform/linux/LinuxDriver.h"
#include "tests/linux/TestNetwork.h"
#include "tests/linux/VirtualDisplay.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace lagforge::test {
namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the window's process runs Qt, whose own threads are not built for ThreadSanitizer";
#endif
        const std::string missing = MissingPrivileges();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        if (!HaveProgram("Xvfb") || !HaveProgram("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are needed (tools/install-deps installs them)";
        Environment = std::make_unique<TWindowEnvironment>(Dir.Path);
        ASSERT_TRUE(Environment->Ready());
        // The settings folder is also read by the run as an unprivileged user.
        namespace fs = std::filesystem;
        fs::permissions(Dir.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        Emu = std::make_unique<TNamespace>("e");
        Peer = std::make_unique<TNamespace>("p");
        Link = MakeVethPair(*Emu, *Peer, 9);
    }

    void TearDown() override
    {
        Emu.reset();
        Peer.reset();
        Environment.reset();
    }

    std::string Profile(int delayMs)
    {
        const std::filesystem::path file = Dir / "latency.xml";
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<simulator-profile>\n"
                            << "  <general><cardindex>" << Link.First.Name << "</cardindex></general>\n"
                            << "  <latency><enabled>true</enabled><delayfrom>" << delayMs
                            << "</delayfrom><impact>100</impact></latency>\n</simulator-profile>\n";
        return file.string();
    }

    bool TakenOver() const
    {
        return TcxProgramCount(LinkIndex(*Emu, Link.First.Name), false) > 0;
    }
    bool WindowShown() const
    {
        return RunCommand("xdotool search --onlyvisible --name 'Kovrilo Lagforge'").Status == 0;
    }

    TTempFolder Dir{"lagforge-win"};
    std::unique_ptr<TWindowEnvironment> Environment;
    std::unique_ptr<TNamespace> Emu;
    std::unique_ptr<TNamespace> Peer;
    TVethPair Link;
};

TEST_F(WindowTest, RunsTheProfileInTheWindowAndEndsAfterThreeSamples)
{
    const std::string profile = Profile(50);
    TNamespaceEntry inside(*Emu);
    TChildProcess run({LAGFORGE_VASHTOR, "-runtime:3", profile});
    ASSERT_TRUE(WaitUntil([&] { return TakenOver(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(WindowShown());
    // 50 ms each way on the peer's pings.
    const double rtt = PingAverageMs(*Peer, Link.First.Ipv4, 4);
    EXPECT_GT(rtt, 95);
    EXPECT_LT(rtt, 300);

    const int status = run.WaitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(WIFEXITED(status)) << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.Output();
    EXPECT_FALSE(TakenOver()) << "the adapter is given back";
    const double after = PingAverageMs(*Peer, Link.First.Ipv4, 3);
    EXPECT_GT(after, 0);
    EXPECT_LT(after, 40);
    // The closing window stored the session's settings.
    EXPECT_TRUE(std::filesystem::exists(Dir / "Kovrilo/Kovrilo Lagforge/settings.xml"));
}

TEST_F(WindowTest, WithoutTheDriversPrivilegesTheErrorSaysWhyAndTheProgramEnds)
{
    if (!HaveProgram("setpriv"))
        GTEST_SKIP() << "setpriv is needed to run without privileges";
    // As an unprivileged user; the box is answered with Enter once it shows.
    // A runtime folder of its own, so no other run of that user (another
    // test, another build's tests) is taken for the running instance.
    const std::filesystem::path runtime = Dir / "runtime-nobody";
    std::filesystem::create_directory(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    TChildProcess run({ProgramPath("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", ProgramPath("env"),
                       "HOME=/tmp", "XDG_CONFIG_HOME=/tmp", "XDG_RUNTIME_DIR=" + runtime.string(), LAGFORGE_VASHTOR});
    ASSERT_TRUE(
        WaitUntil([] { return RunCommand("xdotool search --onlyvisible --name 'Kovrilo Lagforge'").Status == 0; },
                  std::chrono::seconds(10)))
        << run.WaitForExit(std::chrono::seconds(1)) << run.Output();
    RunCommand("xdotool search --onlyvisible --name 'Kovrilo Lagforge' windowfocus key Return");
    const int status = run.WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(status)) << run.Output();
    EXPECT_NE(WEXITSTATUS(status), 0);
}

TEST(WindowStart, WithoutADisplayItNamesTheHeadlessRun)
{
    // A runtime folder of its own: a running instance of the user would
    // otherwise be handed this start.
    const TTempFolder runtime{"lagforge-nodisplay"};
    for (const char* display : {"", "DISPLAY=:987"}) {
        const TCommandResult result =
            RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=") +
                       runtime.Path.string() + " " + display + " " + LAGFORGE_VASHTOR + " 2>&1");
        EXPECT_NE(result.Status, 0) << display;
        EXPECT_NE(result.Output.find("vashtor -headless"), std::string::npos) << display << "\n" << result.Output;
    }
}

}  // namespace
}  // namespace lagforge::test
