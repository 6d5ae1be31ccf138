/*
 * Rewrites arguments for the running instance. Each relative profile path is joined to `from` and
 * normalized, so "p/../x.xml" from "/work" becomes "/work/x.xml". Switches, options and absolute
 * paths pass unchanged.
 */
#include "app/Forwarding.h"

#include "app/CommandLine.h"

namespace lagforge {

std::vector<std::string> ForwardedArguments(const std::vector<std::string>& args, const std::filesystem::path& from)
{
    std::vector<std::string> forwarded;
    forwarded.reserve(args.size());
    for (const std::string& arg : args) {
        if (IsProfileArgument(arg) && arg[0] != '/')
            forwarded.push_back((from / arg).lexically_normal().string());
        else
            forwarded.push_back(arg);
    }
    return forwarded;
}

}  // namespace lagforge
