// Several files of one folder in flight at once, for a destination that is slow per
// request (a share: every lookup, create and close is a round trip to a server), and the
// threads that carry them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fanout {

// Files of one folder written at once on a destination slow per request.
inline constexpr std::size_t kFilesInFlight = 16;

// How many files of a folder to write at once in the open destination folder dirFd: one
// on local file systems; kFilesInFlight on network ones (NFS, SMB, 9p, Ceph, AFS...) and
// on any other whose round trip, timed at the start, is that of a network (FUSE says
// nothing of what serves it: sshfs and a stick's exFAT look alike).
std::size_t FilesInFlightFor(int dirFd);

// Threads that run the jobs of one destination's batch, the calling thread among them.
class TInFlight {
public:
    explicit TInFlight(std::size_t width);
    ~TInFlight();
    TInFlight(const TInFlight&) = delete;
    TInFlight& operator=(const TInFlight&) = delete;

    std::size_t Width() const { return threads_.size() + 1; }
    // Runs job(i) for every i below count, at most Width() at once, and returns when all
    // are done. The first exception of a job is rethrown here once the others are done.
    void Run(std::size_t count, const std::function<void(std::size_t)>& job);

private:
    void Loop();
    void Take(std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_; // helpers: new jobs, or the end
    std::condition_variable idle_; // the caller: every job done
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t next_ = 0, count_ = 0, running_ = 0;
    std::exception_ptr error_;
    bool quit_ = false;
};

} // namespace fanout
