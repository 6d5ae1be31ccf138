#pragma once
// The command line: switches are written "-name" or "/name" in any letter
// case; options with a value "-name:value"; every other argument is a profile
// path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lagforge {

// True when arg is the switch `name`.
bool IsSwitch(std::string_view arg, std::string_view name) noexcept;
// True when some argument is the switch `name`.
bool HasSwitch(const std::vector<std::string>& args, std::string_view name) noexcept;
// The value of the option `name` when arg carries it ("-runtime:30" gives "30").
std::optional<std::string_view> OptionValue(std::string_view arg, std::string_view name) noexcept;
// A profile path: an argument that begins with neither "-" nor "/", or an
// absolute path — one that begins with "/" but is none of the program's
// switches ("/quit", "/runtime:30"), since on this system "/" also starts
// every absolute path.
bool IsProfileArgument(std::string_view arg) noexcept;
// The program's switches and the options that take a value.
inline constexpr std::string_view KnownSwitches[] = {"quit", "hide", "headless", "demo", "simulated"};
inline constexpr std::string_view KnownOptions[] = {"runtime", "bridge", "seed"};

// The "runtime" value in seconds: a decimal integer, anything else (or a
// negative number) 0, meaning no limit.
int RunTimeValue(std::string_view value) noexcept;
// The "runtime" option of the arguments in seconds: the last one given
// counts; 0 (no limit) without one.
int RunTimeOption(const std::vector<std::string>& args) noexcept;

// The "seed" value: a decimal number from 0 to 4294967295, else none.
std::optional<std::uint32_t> SeedValue(std::string_view value) noexcept;

// --- the runs without a window: our own interface, read strictly ---

// A run without a window, chosen by its switch.
enum TRunMode : int {
    rmNone = 0,  // no mode switch: the usage applies
    rmHeadless,  // "-headless": a profile on a real adapter
    rmDemo,      // "-demo": the demo network
    rmSimulated, // "-simulated": a session on the simulated adapter
};

inline constexpr char RunUsage[] = "usage: vashtor [-hide] [-runtime:SECONDS] [-seed:N] [PROFILE.xml]   (the window)\n"
                                   "       vashtor -headless [-bridge:A,B] [-runtime:SECONDS] [-seed:N] PROFILE.xml\n"
                                   "       vashtor -demo [-runtime:SECONDS]\n"
                                   "       vashtor -simulated [-runtime:SECONDS]\n"
                                   "       vashtor PROFILE.xml | -quit     (to the running instance)\n";

struct TRunCommandLine {
    TRunMode Mode = rmNone;
    // Why the arguments are refused; empty when they are valid.
    std::string Error;
};

// Reads the arguments of a run without a window. Unlike the window, which
// ignores what it does not know, these runs refuse a second mode, an
// unknown switch, a switch of another mode (a bridge or a profile outside
// the headless run) and a "runtime" value that is not a whole number of
// seconds from 0 (no limit) to 2147483647.
TRunCommandLine ParseRunCommandLine(const std::vector<std::string>& args);

// A "runtime" value as the runs without a window accept it: decimal digits
// only; nullopt for anything else or a number beyond int.
std::optional<int> StrictRunTimeValue(std::string_view value) noexcept;

}  // namespace lagforge
