#pragma once
// Process state a test changes for a while and gives back: a private
// folder, the file size limit, an environment variable.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace lagforge::test {

// A fresh folder under the system's temporary folder, removed with
// everything in it afterwards.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& prefix = "lagforge")
    {
        std::string path = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(path.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + path);
        Path = path;
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return Path / name; }

    std::filesystem::path Path;
};

// While this lives, no file this process writes may grow beyond `bytes`: a
// write past the limit fails with EFBIG (SIGXFSZ is ignored meanwhile), as
// on a full disk.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &FSaved) != 0)
            throw std::system_error(errno, std::generic_category(), "getrlimit");
        FHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            const int error = errno;
            std::signal(SIGXFSZ, FHandler);
            throw std::system_error(error, std::generic_category(), "setrlimit");
        }
    }
    ~TFileSizeLimit()
    {
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &FSaved), 0) << "the file size limit stays lowered";
        std::signal(SIGXFSZ, FHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FSaved{};
    void (*FHandler)(int) = SIG_DFL;
};

// Gives an environment variable back its value, or its absence, when this
// goes.
class TEnvGuard {
public:
    explicit TEnvGuard(std::string name) : FName(std::move(name))
    {
        if (const char* value = std::getenv(FName.c_str()))
            FValue = value;
    }
    ~TEnvGuard() { FValue ? ::setenv(FName.c_str(), FValue->c_str(), 1) : ::unsetenv(FName.c_str()); }
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;

private:
    std::string FName;
    std::optional<std::string> FValue;
};

}  // namespace lagforge::test
