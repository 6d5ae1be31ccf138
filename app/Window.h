#pragma once
// vashtor [-hide] [-runtime:N] [PROFILE.xml ...]: the window.
//
// Opens the driver, builds the session and the main window over it and runs
// the event loop until the window closes. Without a display it says so,
// naming -headless, and ends with a non-zero code.

#include <string>
#include <vector>

namespace lagforge {

// args: the arguments after the program path. simulated: over the simulated
// driver with synthetic traffic instead of the machine's adapters.
int RunWindow(int argc, char** argv, const std::vector<std::string>& args, bool simulated);

// True when a window can be opened: a platform was chosen, or an X11 or
// Wayland display is named.
bool DisplayAvailable();

}  // namespace lagforge
