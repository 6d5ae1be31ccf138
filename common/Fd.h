#pragma once
// An owned file descriptor: closed when the holder goes.

#include <unistd.h>

#include <utility>

namespace lagforge {

class TFd {
public:
    TFd() noexcept = default;
    explicit TFd(int fd) noexcept : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TFd& operator=(TFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            FFd = std::exchange(other.FFd, -1);
        }
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const noexcept { return FFd; }
    bool Valid() const noexcept { return FFd >= 0; }
    int Release() noexcept { return std::exchange(FFd, -1); }
    void Reset(int fd = -1) noexcept
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }
    // Closes now and returns close's own result: where a delayed write error
    // shows, so a writer that must not report a lost file as saved checks it.
    int Close() noexcept { return ::close(std::exchange(FFd, -1)); }

private:
    int FFd = -1;
};

}  // namespace lagforge
