#pragma once
#include <cstdint>
// A session on the simulated driver with synthetic traffic in both
// directions, printing the counters once a second.

#include "engine/WinPkf.h"

#include <thread>

namespace lagforge {

class TSimulatedDriver;

// Synthetic traffic on a simulated adapter until destroyed: about 2000
// UDP frames a second each way, every tenth incoming one to port 5353.
class TSimulatedTraffic {
public:
    TSimulatedTraffic(TSimulatedDriver& driver, TAdapterHandle adapter);

private:
    std::jthread FThread;
};

// The simulated adapter's MAC address.
inline constexpr std::uint8_t SimulatedAdapterMac[6] = {0x02, 0, 0, 0, 0, 0x01};

// Runs for `seconds` seconds (0: until SIGINT or SIGTERM), or until the
// capture ends on an error. Returns the exit code (1 after such an error).
int RunSimulatedDemo(unsigned seconds);

}  // namespace lagforge
