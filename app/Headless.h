#pragma once
// vashtor -headless [-bridge:A,B] [-runtime:N] [-seed:N] PROFILE.xml
//
// Loads the profile into the controls, selects its adapter, applies every
// setting, starts the session and writes one JSON object per line to
// standard output once a second: "time" (seconds since the start),
// "TotalBytesIn" and "TotalBytesOut" (bytes sent on since the previous line)
// and every counter of the session by name; the first line also gives the
// "seed" the impairment decisions started from (-seed:N, else the clock's).
// Stops after N lines, or on SIGINT or SIGTERM, and always gives the
// adapters back. A failure prints the message on standard error and ends
// with a non-zero exit code.

#include <string>
#include <vector>

namespace lagforge {

class IPacketDriver;
class IAdapterNames;
class IAdapterConfigSource;
class TInstanceServer;

// args: the arguments after the program path. With `instance`, the run
// serves later starts of the program meanwhile (app/HeadlessInstance.h).
int RunHeadless(const std::vector<std::string>& args, IPacketDriver& driver, IAdapterNames& names,
                IAdapterConfigSource& configs, TInstanceServer* instance = nullptr);

}  // namespace lagforge
