// vashtor: the Lagforge network-link emulator.
//
//   vashtor [-hide] [-runtime:N] [PROFILE.xml]   the window
//   vashtor -headless [-bridge:A,B] [-runtime:N] PROFILE.xml
//   vashtor -demo [-runtime:N]          the demo network (needs root)
//   vashtor -simulated [-runtime:N]     the window (or, without a display,
//                                       a text session) on a simulated adapter

#include "app/CommandLine.h"
#include "app/DemoNetwork.h"
#include "app/Headless.h"
#include "app/SimDemo.h"
#include "app/Window.h"
#include "platform/linux/InterfaceConfig.h"
#include "platform/linux/LinuxDriver.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace lagforge;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (HasSwitch(args, "headless")) {
        TLinuxDriver driver;
        TLinuxAdapterConfig configs;
        return RunHeadless(args, driver, driver, configs);
    }
    if (HasSwitch(args, "demo"))
        return RunDemoNetwork(args);
    if (HasSwitch(args, "simulated")) {
        if (!DisplayAvailable())
            return RunSimulatedDemo(static_cast<unsigned>(RunTimeOption(args)));
        return RunWindow(argc, argv, args, true);
    }
    return RunWindow(argc, argv, args, false);
}
