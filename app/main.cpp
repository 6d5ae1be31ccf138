// vashtor: the Lagforge network-link emulator.
//
//   vashtor -headless [-bridge:A,B] [-runtime:N] PROFILE.xml
//   vashtor -demo [-runtime:N]          the demo network (needs root)
//   vashtor -simulated [-runtime:N]     a session on the simulated adapter

#include "app/CommandLine.h"
#include "app/DemoNetwork.h"
#include "app/Headless.h"
#include "app/SimDemo.h"
#include "platform/linux/InterfaceConfig.h"
#include "platform/linux/LinuxDriver.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace lagforge;
    // A reader that goes away (standard output, a capture file that is a
    // pipe) makes the write fail instead of ending the program unannounced,
    // before the adapter is given back.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const TRunCommandLine command = ParseRunCommandLine(args);
    if (!command.Error.empty())
        std::fprintf(stderr, "vashtor: %s\n", command.Error.c_str());
    switch (command.Error.empty() ? command.Mode : rmNone) {
    case rmHeadless: {
        TLinuxDriver driver;
        TLinuxAdapterConfig configs;
        return RunHeadless(args, driver, driver, configs);
    }
    case rmDemo:
        return RunDemoNetwork(args);
    case rmSimulated:
        return RunSimulatedDemo(static_cast<unsigned>(RunTimeOption(args)));
    case rmNone:
        break;
    }
    std::fputs(RunUsage, stderr);
    return 2;
}
