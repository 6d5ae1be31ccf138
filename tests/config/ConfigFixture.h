#pragma once
// Shared pieces of the config tests: a private folder for settings and
// profile files, and whole-file helpers.

#include "config/SettingsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lagforge::test {

// A fresh folder under the system's temporary folder, removed afterwards.
class TTempFolder {
public:
    TTempFolder()
    {
        std::string path = (std::filesystem::temp_directory_path() / "lagforge-config-XXXXXX").string();
        if (!::mkdtemp(path.data()))
            throw std::runtime_error("mkdtemp failed");
        Path = path;
    }
    ~TTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return Path / name; }

    std::filesystem::path Path;
};

inline std::string DataFile(const std::string& name)
{
    return ReadFileBytes(std::filesystem::path(LAGFORGE_TEST_DATA) / name);
}

}  // namespace lagforge::test
