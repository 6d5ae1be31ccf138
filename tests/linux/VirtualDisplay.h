#pragma once
// Programs the window's end-to-end tests need, and a virtual X server for
// them (Xvfb), shared by the tests that run the real window.

#include "tests/linux/TestNetwork.h"
#include "tests/support/TempFolder.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lagforge::test {

// The program's path, or empty when it is not installed.
inline std::string ProgramPath(const std::string& name)
{
    TCommandResult result = RunCommand("command -v " + name);
    while (!result.Output.empty() && (result.Output.back() == '\n' || result.Output.back() == ' '))
        result.Output.pop_back();
    return result.Status == 0 ? result.Output : std::string();
}

inline bool HaveProgram(const std::string& name)
{
    return !ProgramPath(name).empty();
}

// A virtual X server on a free display number.
class TVirtualDisplay {
public:
    TVirtualDisplay()
        : FNumber(FreeDisplay()),
          FServer({ProgramPath("Xvfb"), FNumber, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-ac", "-noreset"})
    {
        // Answering, not only its socket file there: the file of a server
        // of that number that just ended may still be in the folder. The
        // server never resets: by default it does when its last client (this
        // probe) leaves, and a client connecting meanwhile can be refused.
        Ready =
            WaitUntil([this] { return RunCommand("DISPLAY=" + FNumber + " xdotool getdisplaygeometry").Status == 0; },
                      std::chrono::seconds(10));
    }
    const std::string& Name() const noexcept { return FNumber; }
    bool Ready = false;

private:
    static std::string FreeDisplay()
    {
        // Each display of this process a number of its own, so the server
        // the last test ended is not taken for the next one.
        static int next = 0;
        int n = 200 + (::getpid() * 7 + next++ * 53) % 600;
        while (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            ++n;
        return ":" + std::to_string(n);
    }
    std::string FNumber;
    TChildProcess FServer;
};

// What a test running the real window sets up around it, and gives back
// when it goes: an X server of its own; settings and the one-instance socket
// in folders under `folder`, so no other instance of the user answers for
// the window; and the sanitizer options the window's process needs (the
// desktop's libraries keep memory until exit, and the X keyboard library
// hands strndup a buffer without an ending zero, which strndup allows but
// strict string checks refuse).
class TWindowEnvironment {
public:
    explicit TWindowEnvironment(const std::filesystem::path& folder)
    {
        if (!FDisplay.Ready)
            return;
        ::setenv("DISPLAY", FDisplay.Name().c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        const std::filesystem::path runtime = folder / "runtime";
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const std::filesystem::path suppressions = folder / "lsan.supp";
        std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libxcb\n";
        ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions.string()).c_str(), 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":strict_string_checks=0").c_str(), 1);
    }
    bool Ready() const noexcept { return FDisplay.Ready; }

private:
    const TEnvGuard FConfigHome{"XDG_CONFIG_HOME"};
    const TEnvGuard FRuntimeFolder{"XDG_RUNTIME_DIR"};
    const TEnvGuard FDisplayName{"DISPLAY"};
    const TEnvGuard FPlatform{"QT_QPA_PLATFORM"};
    const TEnvGuard FLeakOptions{"LSAN_OPTIONS"};
    const TEnvGuard FAddressOptions{"ASAN_OPTIONS"};
    TVirtualDisplay FDisplay;
};

}  // namespace lagforge::test
