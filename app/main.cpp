// vashtor: the Lagforge network-link emulator.
//
//   vashtor [-hide] [-runtime:N] [-seed:N] [PROFILE.xml]   the window
//   vashtor -headless [-bridge:A,B] [-runtime:N] [-seed:N] PROFILE.xml
//   vashtor -demo [-runtime:N]          the demo network (needs root)
//   vashtor -simulated [-runtime:N]     the window (or, without a display,
//                                       a text session) on a simulated adapter
//   vashtor PROFILE.xml | -quit         to the running instance

#include "app/CommandLine.h"
#include "app/DemoNetwork.h"
#include "app/Forwarding.h"
#include "app/Headless.h"
#include "app/SimDemo.h"
#include "app/Window.h"
#include "platform/linux/InterfaceConfig.h"
#include "platform/linux/LinuxDriver.h"
#include "platform/linux/SingleInstance.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// How long a start waits for the running instance to handle its request.
constexpr std::chrono::seconds ForwardTimeout{10};

// The request of this start: no arguments show the window, "quit" closes
// it, anything else is a command line, its profile paths made absolute.
lagforge::TInstanceRequest InstanceRequest(const std::vector<std::string>& args)
{
    using namespace lagforge;
    if (args.empty())
        return {InstanceBringToFront, {}};
    if (HasSwitch(args, "quit"))
        return {InstanceQuit, {}};
    std::error_code ignored;
    return {InstanceCommandLine, ForwardedArguments(args, std::filesystem::current_path(ignored))};
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace lagforge;
    // A reader that goes away (standard output, a capture file that is a
    // pipe) makes the write fail instead of ending the program unannounced,
    // before the adapter is given back.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const TRunCommandLine command = ParseRunCommandLine(args);
    // With a display, -simulated opens the window, which reads its command
    // line as leniently as the real one; the runs without a window are strict.
    const bool simulated = command.Mode == rmSimulated;
    const bool simulatedWindow = simulated && DisplayAvailable();
    if (!command.Error.empty() && !simulatedWindow) {
        std::fprintf(stderr, "vashtor: %s\n", command.Error.c_str());
        std::fputs(RunUsage, stderr);
        return 2;
    }
    if (command.Mode == rmDemo)
        return RunDemoNetwork(args);
    if (simulated && !simulatedWindow)
        return RunSimulatedDemo(static_cast<unsigned>(RunTimeOption(args)));

    // Become the user's one instance, or hand this start to the running one.
    TInstanceStart start;
    try {
        start = StartInstance(InstanceFolder(), InstanceRequest(args), ForwardTimeout, !HasSwitch(args, "quit"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!start.Server) {
        const std::string failure = ForwardFailureText(start.Forward);
        if (failure.empty())
            return 0;
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    if (command.Mode == rmHeadless) {
        TLinuxDriver driver;
        TLinuxAdapterConfig configs;
        return RunHeadless(args, driver, driver, configs, start.Server.get());
    }
    return RunWindow(argc, argv, args, simulated, std::move(start.Server));
}
