// The window as the user's one running instance, under a virtual X server:
// later starts of the program hand it a profile or close it, and the
// start/stop hotkey, pressed with xdotool, starts and stops its session.
// The window runs over the simulated adapter (vashtor -simulated), so no
// privileges are needed.

#include "tests/linux/TestNetwork.h"
#include "tests/linux/VirtualDisplay.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lagforge::test {
namespace {

// The hotkey the window registers: Ctrl+K in the stored options.
constexpr int HotkeyCtrlK = 0x4000 | 'K';

class WindowInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the window's process runs Qt, whose own threads are not built for ThreadSanitizer";
#endif
        if (ProgramPath("Xvfb").empty() || ProgramPath("xdotool").empty())
            GTEST_SKIP() << "Xvfb and xdotool are needed (tools/install-deps installs them)";
        Environment = std::make_unique<TWindowEnvironment>(Dir.Path);
        ASSERT_TRUE(Environment->Ready());

        // The simulated adapter's window keeps its settings apart.
        std::filesystem::create_directories(SettingsFile().parent_path());
        std::ofstream(SettingsFile()) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings>\n"
                                      << "  <key name=\"Global\">\n    <value name=\"Hotkey\" type=\"integer\">"
                                      << HotkeyCtrlK << "</value>\n  </key>\n</settings>\n";
        std::ofstream(Dir / "latency.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<simulator-profile>\n"
            << "  <latency><enabled>true</enabled><delayfrom>123</delayfrom><impact>100</impact></latency>\n"
            << "</simulator-profile>\n";
    }

    void TearDown() override
    {
        Window.reset();
        Environment.reset();
    }

    std::filesystem::path SettingsFile() const
    {
        return Dir / "Kovrilo" / "Kovrilo Lagforge" / "settings-simulated.xml";
    }

    // Starts the window; true once it shows. Over the simulated adapter its
    // session runs from the start.
    bool StartWindow()
    {
        // Its standard error with its output, for the failure messages.
        Window = std::make_unique<TChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", std::string("exec ") + LAGFORGE_VASHTOR + " -simulated 2>&1"});
        return WaitUntil([] { return Visible("^Kovrilo Lagforge$"); }, std::chrono::seconds(15));
    }

    // A later start of the program, from `folder`; its exit status.
    static TCommandResult Later(const std::filesystem::path& folder, const std::string& arguments)
    {
        return RunCommand("cd '" + folder.string() + "' && " + LAGFORGE_VASHTOR + " " + arguments + " 2>&1");
    }

    static bool Visible(const std::string& name)
    {
        return RunCommand("xdotool search --onlyvisible --name '" + name + "'").Status == 0;
    }

    // Presses the hotkey; true when the tooltip then shows `message`.
    static bool PressHotkeyAndSee(const std::string& message)
    {
        RunCommand("xdotool key ctrl+k");
        return WaitUntil([&] { return Visible("^" + message); }, std::chrono::seconds(10));
    }

    // The stored configuration: the profile the window stores on closing,
    // kept hex-encoded in the settings file.
    std::string StoredConfiguration() const
    {
        std::ifstream in(SettingsFile());
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        const std::string mark = "name=\"Configuration\" type=\"binary\">";
        const auto begin = all.find(mark);
        if (begin == std::string::npos)
            return {};
        std::string decoded;
        for (auto i = begin + mark.size(); i + 1 < all.size() && all[i] != '<'; i += 2)
            decoded.push_back(static_cast<char>(std::stoi(all.substr(i, 2), nullptr, 16)));
        return decoded;
    }

    TTempFolder Dir{"lagforge-wi"};
    std::unique_ptr<TWindowEnvironment> Environment;
    std::unique_ptr<TChildProcess> Window;
};

TEST_F(WindowInstance, ASecondQuitClosesTheWindowWhichSavesItsSettings)
{
    ASSERT_TRUE(StartWindow()) << Window->WaitForExit(std::chrono::seconds(1)) << Window->Output();
    std::filesystem::remove(SettingsFile());

    const TCommandResult quit = Later(Dir.Path, "-QUIT");
    EXPECT_EQ(quit.Status, 0) << quit.Output;
    const int status = Window->WaitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(WIFEXITED(status)) << Window->Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << Window->Output();
    ASSERT_TRUE(std::filesystem::exists(SettingsFile())) << "closing saves the settings";
    EXPECT_NE(StoredConfiguration().find("<simulator-profile>"), std::string::npos);

    // Nothing runs now: a quit ends at once and starts nothing.
    const TCommandResult again = Later(Dir.Path, "-quit");
    EXPECT_EQ(again.Status, 0) << again.Output;
    EXPECT_FALSE(Visible("^Kovrilo Lagforge$"));
}

TEST_F(WindowInstance, TheHotkeyStartsAndStopsAndAForwardedProfileLeavesAStoppedSessionStopped)
{
    ASSERT_TRUE(StartWindow()) << Window->WaitForExit(std::chrono::seconds(1)) << Window->Output();
    ASSERT_TRUE(PressHotkeyAndSee("Emulation Stopped"));

    // A relative path names a file in the folder of the start that sends it.
    const TCommandResult forwarded = Later(Dir.Path, "latency.xml");
    EXPECT_EQ(forwarded.Status, 0) << forwarded.Output;
    // Still stopped: the next press starts.
    ASSERT_TRUE(PressHotkeyAndSee("Emulation Started"));
    ASSERT_TRUE(PressHotkeyAndSee("Emulation Stopped"));

    ASSERT_EQ(Later(Dir.Path, "-quit").Status, 0);
    const int status = Window->WaitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(WIFEXITED(status)) << Window->Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << Window->Output();
    // The profile was loaded and applied: closing stored it.
    const std::string stored = StoredConfiguration();
    EXPECT_NE(stored.find("<delayfrom>123</delayfrom>"), std::string::npos) << stored;
}

TEST_F(WindowInstance, AProfileThatCannotBeLoadedIsReportedToTheLaterStartAtOnce)
{
    ASSERT_TRUE(StartWindow()) << Window->WaitForExit(std::chrono::seconds(1)) << Window->Output();
    // Answered, not left to the sender's time-out: the window shows its box
    // after the sender has the answer.
    const TCommandResult forwarded = Later(Dir.Path, "missing.xml");
    EXPECT_NE(forwarded.Status, 0);
    EXPECT_NE(forwarded.Output.find("Unable to open the profile: "), std::string::npos) << forwarded.Output;

    // The box does not keep the window from closing.
    ASSERT_EQ(Later(Dir.Path, "-quit").Status, 0);
    const int status = Window->WaitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(WIFEXITED(status)) << Window->Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << Window->Output();
}

TEST_F(WindowInstance, AnInvalidSeedIsShownAndEndsTheStartWithCode2)
{
    TChildProcess run({LAGFORGE_VASHTOR, "-simulated", "-seed:x7"});
    // The error box, captioned "Lagforge".
    ASSERT_TRUE(WaitUntil([] { return Visible("Lagforge"); }, std::chrono::seconds(15)))
        << run.WaitForExit(std::chrono::seconds(1)) << run.Output();
    // Answered with Enter; the window never opens.
    RunCommand("xdotool search --onlyvisible --name 'Lagforge' windowfocus key Return");
    const int status = run.WaitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(WIFEXITED(status)) << run.Output();
    EXPECT_EQ(WEXITSTATUS(status), 2) << run.Output();
}

TEST_F(WindowInstance, ASecondStartWithoutArgumentsShowsAHiddenWindow)
{
    Window = std::make_unique<TChildProcess>(std::vector<std::string>{LAGFORGE_VASHTOR, "-simulated", "-hide"});
    // A start waits for the window to serve it once the instance listens.
    ASSERT_TRUE(WaitUntil([this] { return std::filesystem::exists(Dir / "runtime" / "KovriloLagforge"); },
                          std::chrono::seconds(15)))
        << Window->WaitForExit(std::chrono::seconds(1)) << Window->Output();
    EXPECT_FALSE(Visible("^Kovrilo Lagforge$"));

    const TCommandResult front = Later(Dir.Path, "");
    EXPECT_EQ(front.Status, 0) << front.Output;
    EXPECT_TRUE(WaitUntil([] { return Visible("^Kovrilo Lagforge$"); }, std::chrono::seconds(10)));
    ASSERT_EQ(Later(Dir.Path, "-quit").Status, 0);
    const int status = Window->WaitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(WIFEXITED(status)) << Window->Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << Window->Output();
}

}  // namespace
}  // namespace lagforge::test
