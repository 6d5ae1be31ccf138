#pragma once
// What a start of the program hands to the instance that already runs.

#include <filesystem>
#include <string>
#include <vector>

namespace lagforge {

// The arguments as they are, each profile path made absolute against
// `from`, the sending process's working folder: the instance would read a
// relative path against its own.
std::vector<std::string> ForwardedArguments(const std::vector<std::string>& args, const std::filesystem::path& from);

}  // namespace lagforge
