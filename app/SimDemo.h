#pragma once
// A session on the simulated driver with synthetic traffic in both
// directions, printing the counters once a second.

namespace lagforge {

// Runs for `seconds` seconds (0: until SIGINT or SIGTERM), or until the
// capture ends on an error. Returns the exit code (1 after such an error).
int RunSimulatedDemo(unsigned seconds);

}  // namespace lagforge
