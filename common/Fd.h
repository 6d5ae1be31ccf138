#pragma once
// An owned file descriptor: closed when the holder goes.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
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

// Writes the whole block, resuming after partial writes and signals; 0, or
// the errno of the write that failed (ENOSPC for one that wrote nothing).
inline int WriteAll(int fd, const void* data, std::size_t size) noexcept
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace lagforge
