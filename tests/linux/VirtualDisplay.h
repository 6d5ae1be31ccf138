#pragma once
// Programs the window's end-to-end tests need, and a virtual X server for
// them (Xvfb), shared by the tests that run the real window.

#include "tests/linux/TestNetwork.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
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

}  // namespace lagforge::test
