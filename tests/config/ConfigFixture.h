#pragma once
// Shared pieces of the config tests: a private folder for settings and
// profile files (TTempFolder), and whole-file helpers.

#include "config/SettingsStore.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <string>

namespace lagforge::test {

inline std::string DataFile(const std::string& name)
{
    return ReadFileBytes(std::filesystem::path(LAGFORGE_TEST_DATA) / name);
}

}  // namespace lagforge::test
