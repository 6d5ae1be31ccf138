/*
 * Reads the program's arguments: a switch is '-' or '/' followed by a name in any letter case, an
 * option is a switch followed by ':' and a value, and anything else is a profile path. IsSwitch
 * and OptionValue do the matching that every other function builds on. RunTimeValue and
 * RunTimeOption turn a bad runtime value into 0, meaning no limit, while SeedValue and
 * StrictRunTimeValue refuse bad values. ParseRunCommandLine makes two passes. The first finds the
 * mode switch, and the second checks every other argument against that mode, stopping at the first
 * error.
 */
#include "app/CommandLine.h"

#include "common/Text.h"

#include <climits>

namespace lagforge {

namespace {
bool IsSwitchChar(char c) noexcept
{
    return c == '-' || c == '/';
}
}  // namespace

bool IsSwitch(std::string_view arg, std::string_view name) noexcept
{
    // The length test comes first, so arg[0] is never read on an empty argument. "-Demo" matches
    // "demo", but "-demos" and "demo" do not.
    return arg.size() == name.size() + 1 && IsSwitchChar(arg[0]) && EqualsIgnoreCase(arg.substr(1), name);
}

bool HasSwitch(const std::vector<std::string>& args, std::string_view name) noexcept
{
    for (const std::string& arg : args)
        if (IsSwitch(arg, name))
            return true;
    return false;
}

std::optional<std::string_view> OptionValue(std::string_view arg, std::string_view name) noexcept
{
    // The shortest match is the switch character, the name and the colon, so "-seed:" gives an
    // empty value rather than none. For "runtime", the colon must be at index 8 and the value
    // starts at index 9.
    if (arg.size() < name.size() + 2 || !IsSwitchChar(arg[0]) || arg[name.size() + 1] != ':' ||
        !EqualsIgnoreCase(arg.substr(1, name.size()), name))
        return std::nullopt;
    return arg.substr(name.size() + 2);
}

bool IsProfileArgument(std::string_view arg) noexcept
{
    // A leading '-' always marks a switch. Only '/' is ambiguous, because it also starts an
    // absolute path.
    if (arg.empty() || arg[0] == '-')
        return false;
    if (arg[0] != '/')
        return true;
    for (const std::string_view name : KnownSwitches)
        if (IsSwitch(arg, name))
            return false;
    for (const std::string_view name : KnownOptions)
        if (OptionValue(arg, name))
            return false;
    return true;
}

int RunTimeValue(std::string_view value) noexcept
{
    const auto n = TryStrToInt(value);
    // A value TryStrToInt does not give, and any value not above 0, yields 0.
    return n && *n > 0 ? *n : 0;
}

int RunTimeOption(const std::vector<std::string>& args) noexcept
{
    int runTime = 0;
    // Each runtime option overwrites the one before it, so the last one counts.
    for (const std::string& arg : args)
        if (const auto value = OptionValue(arg, "runtime"))
            runTime = RunTimeValue(*value);
    return runTime;
}

std::optional<std::uint32_t> SeedValue(std::string_view value) noexcept
{
    // Ten digits are enough for 4294967295, and they cap n at 9999999999, which fits in 64 bits
    // before the range test.
    if (value.empty() || value.size() > 10)
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : value) {
        // No sign and no spaces are allowed, so "+5" and " 5" are refused.
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

std::optional<int> StrictRunTimeValue(std::string_view value) noexcept
{
    if (value.empty())
        return std::nullopt;
    long long n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
        // The test runs after each digit, so n stays below INT_MAX*10+10 and a long string cannot
        // overflow. "2147483648" is refused at its last digit.
        if (n > INT_MAX)
            return std::nullopt;
    }
    return static_cast<int>(n);
}

namespace {

struct TModeSwitch {
    const char* Name;
    TRunMode Mode;
};
constexpr TModeSwitch ModeSwitches[] = {{"headless", rmHeadless}, {"demo", rmDemo}, {"simulated", rmSimulated}};

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

}  // namespace

TRunCommandLine ParseRunCommandLine(const std::vector<std::string>& args)
{
    TRunCommandLine result;
    std::string modeArg;
    for (const std::string& arg : args)
        for (const TModeSwitch& m : ModeSwitches)
            if (IsSwitch(arg, m.Name)) {
                // Repeating the same mode switch is allowed. A different one is an error that
                // names both, as in "-demo cannot be combined with -headless".
                if (result.Mode != rmNone && result.Mode != m.Mode) {
                    result.Error = arg + " cannot be combined with " + modeArg;
                    return result;
                }
                result.Mode = m.Mode;
                modeArg = arg;
            }
    // Without a mode switch nothing is checked: Mode stays rmNone and Error stays empty.
    if (result.Mode == rmNone)
        return result;

    const bool headless = result.Mode == rmHeadless;
    for (const std::string& arg : args) {
        bool mode = false;
        for (const TModeSwitch& m : ModeSwitches)
            mode = mode || IsSwitch(arg, m.Name);
        // Mode switches were handled by the first pass.
        if (mode)
            continue;
        if (const auto value = OptionValue(arg, "runtime")) {
            if (!StrictRunTimeValue(*value))
                result.Error = "Invalid run time " + Quoted(*value) +
                               ": give a whole number of seconds (0 for no limit), as in -runtime:60";
        } else if (const auto seed = OptionValue(arg, "seed")) {
            if (!headless)
                result.Error = arg + " is only for -headless";
            else if (!SeedValue(*seed))
                result.Error = "Invalid seed " + Quoted(*seed) + ": give a whole number from 0 to 4294967295";
        } else if (OptionValue(arg, "bridge")) {
            if (!headless)
                result.Error = arg + " is only for -headless";
        } else if (IsSwitch(arg, "runtime") || IsSwitch(arg, "bridge") || IsSwitch(arg, "seed")) {
            // A known option written without its colon, such as "-seed", gets an example value
            // matching its kind.
            result.Error = arg + " needs a value, as in " + arg +
                           (IsSwitch(arg, "runtime") ? ":60" : IsSwitch(arg, "seed") ? ":42" : ":eth0,eth1");
        } else if (IsProfileArgument(arg)) {
            if (!headless)
                result.Error = "Unexpected argument " + Quoted(arg) + ": a profile is only for -headless";
        } else {
            // This catches any '-' argument, and any '/' argument, that matches no known switch or
            // option.
            result.Error = "Unknown switch " + Quoted(arg);
        }
        // The first error ends the parse, so only one message is reported.
        if (!result.Error.empty())
            return result;
    }
    return result;
}

}  // namespace lagforge
