// An owned file descriptor: closed exactly once, on every way out of a scope, and moved
// rather than copied, so no path through the engine leaks or double-closes one.
#pragma once

#include "SysCalls.h"

#include <cerrno>
#include <utility>

namespace fanout {

class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : fd_(fd) {}
    TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TFd& operator=(TFd&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    explicit operator bool() const { return Valid(); }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            Sys().Close(fd_);
        fd_ = fd;
    }
    // Closes now and says how: a failing close can be the first report of a failed
    // write (NFS, quotas). 0 or the errno.
    int Close()
    {
        if (fd_ < 0)
            return 0;
        int rc = Sys().Close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

} // namespace fanout
