// vashtor: the Lagforge network-link emulator.

#include "app/SimDemo.h"
#include "common/Text.h"

#include <cstdio>
#include <string_view>

namespace {

// "-name" or "/name", any letter case.
bool IsSwitch(std::string_view arg, std::string_view name)
{
    return arg.size() == name.size() + 1 && (arg[0] == '-' || arg[0] == '/') &&
           lagforge::EqualsIgnoreCase(arg.substr(1), name);
}

// "-name:value" or "/name:value", any letter case; the value or nullptr.
const char* OptionValue(const char* arg, std::string_view name)
{
    const std::string_view a(arg);
    if (a.size() < name.size() + 2 || (a[0] != '-' && a[0] != '/') || a[name.size() + 1] != ':' ||
        !lagforge::EqualsIgnoreCase(a.substr(1, name.size()), name))
        return nullptr;
    return arg + name.size() + 2;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned runtime = 0;
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        if (const char* value = OptionValue(argv[i], "runtime")) {
            const auto n = lagforge::TryStrToInt(value);
            runtime = n && *n > 0 ? static_cast<unsigned>(*n) : 0;
        } else if (IsSwitch(argv[i], "demo")) {
            demo = true;
        } else {
            std::fprintf(stderr, "usage: vashtor -demo [-runtime:SECONDS]\n");
            return 2;
        }
    }
    if (!demo) {
        std::fprintf(stderr, "usage: vashtor -demo [-runtime:SECONDS]\n");
        return 2;
    }
    return lagforge::RunSimulatedDemo(runtime);
}
