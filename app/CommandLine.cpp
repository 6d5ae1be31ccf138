#include "app/CommandLine.h"

#include "common/Text.h"

namespace lagforge {

namespace {
bool IsSwitchChar(char c) noexcept
{
    return c == '-' || c == '/';
}
}  // namespace

bool IsSwitch(std::string_view arg, std::string_view name) noexcept
{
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
    if (arg.size() < name.size() + 2 || !IsSwitchChar(arg[0]) || arg[name.size() + 1] != ':' ||
        !EqualsIgnoreCase(arg.substr(1, name.size()), name))
        return std::nullopt;
    return arg.substr(name.size() + 2);
}

bool IsProfileArgument(std::string_view arg) noexcept
{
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
    return n && *n > 0 ? *n : 0;
}

int RunTimeOption(const std::vector<std::string>& args) noexcept
{
    int runTime = 0;
    for (const std::string& arg : args)
        if (const auto value = OptionValue(arg, "runtime"))
            runTime = RunTimeValue(*value);
    return runTime;
}

std::optional<std::uint32_t> SeedValue(std::string_view value) noexcept
{
    if (value.empty() || value.size() > 10)
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

}  // namespace lagforge
