#pragma once
// vashtor [-hide] [-runtime:N] [PROFILE.xml ...]: the window.
//
// Opens the driver, builds the session and the main window over it and runs
// the event loop until the window closes. Without a display it says so,
// naming -headless, and ends with a non-zero code.

#include <memory>
#include <string>
#include <vector>

namespace lagforge {

class TInstanceServer;

// args: the arguments after the program path. simulated: over the simulated
// driver with synthetic traffic instead of the machine's adapters. server:
// the instance this process became; the window serves later starts with it.
int RunWindow(int argc, char** argv, const std::vector<std::string>& args, bool simulated,
              std::unique_ptr<TInstanceServer> server);

// True when a window can be opened: a platform was chosen, or an X11 or
// Wayland display is named.
bool DisplayAvailable();

}  // namespace lagforge
