#pragma once
// A session on the simulated driver with synthetic traffic in both
// directions, printing the counters once a second.

namespace lagforge {

// Runs for `seconds` seconds (0: until SIGINT or SIGTERM). Returns the exit code.
int RunSimulatedDemo(unsigned seconds);

}  // namespace lagforge
