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

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* Usage = "usage: vashtor -headless [-bridge:A,B] [-runtime:SECONDS] PROFILE.xml\n"
                              "       vashtor -demo [-runtime:SECONDS]\n"
                              "       vashtor -simulated [-runtime:SECONDS]\n";

}  // namespace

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
    if (HasSwitch(args, "simulated"))
        return RunSimulatedDemo(static_cast<unsigned>(RunTimeOption(args)));
    std::fputs(Usage, stderr);
    return 2;
}
