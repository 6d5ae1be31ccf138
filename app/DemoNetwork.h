#pragma once
// vashtor -demo [-runtime:N]
//
// A self-contained demonstration: two network namespaces whose links meet
// in the machine's own namespace, bridged by the emulator with a slow, lossy
// link emulated on one side; a ping and a TCP stream run across it while the
// live statistics are printed once a second. Everything it builds is removed
// when it ends (Ctrl+C, SIGTERM or after N seconds). Needs root, since it
// creates network namespaces.

#include <string>
#include <vector>

namespace lagforge {

// args: the arguments after the program path.
int RunDemoNetwork(const std::vector<std::string>& args);

}  // namespace lagforge
