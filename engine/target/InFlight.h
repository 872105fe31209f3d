// Several files in flight at once, for a destination that is slow per request (a share:
// every lookup, create and close is a round trip to a server), and the threads that carry
// them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace fanout {

// Files written at once on a destination slow per request.
inline constexpr std::size_t kFilesInFlight = 16;

// How many files to write at once below the open destination folder dirFd: one on
// local file systems; kFilesInFlight on shares (ServedBy: network types, and FUSE
// daemons of network file systems by their subtype, sshfs, rclone, s3fs...), and on a
// FUSE file system of a subtype we do not know whose requests, timed at the start, take
// as long as a network's.
std::size_t FilesInFlightFor(int dirFd);

// Threads that run batches of jobs for one destination, the waiting thread among them.
// Several batches can be in flight at once (the files of several folders): a free thread
// takes the next job of the batch with the fewest running, the oldest first, so the jobs
// spread over the folders (a share serializes what changes one folder: creating, linking
// and removing names in it).
class TInFlight {
public:
    explicit TInFlight(std::size_t width);
    // Jobs not begun are dropped; those running are waited for.
    ~TInFlight();
    TInFlight(const TInFlight&) = delete;
    TInFlight& operator=(const TInFlight&) = delete;

    std::size_t Width() const { return threads_.size() + 1; }
    // Hands over job(i) for every i below count and returns at once: the batch's ticket.
    // job must live until the batch is waited for.
    std::size_t Submit(std::size_t count, const std::function<void(std::size_t)>& job);
    // Returns when every job of the batch is done, running its jobs meanwhile. The first
    // exception of one of them is rethrown here.
    void Wait(std::size_t ticket);
    // Begins no more jobs of the batch and returns once those running are done.
    void Drop(std::size_t ticket);
    // Submit and Wait.
    void Run(std::size_t count, const std::function<void(std::size_t)>& job) { Wait(Submit(count, job)); }

private:
    struct TBatch {
        std::size_t Ticket;
        const std::function<void(std::size_t)>* Job;
        std::size_t Next = 0, Count = 0, Running = 0;
        std::exception_ptr Error;
        bool Done() const { return Next >= Count && Running == 0; }
    };

    void Loop();
    // The batch whose next job a free thread takes, or none.
    TBatch* Pick();
    // Runs the next job of batch; mutex_ held on entry and on return.
    void RunOne(TBatch& batch, std::unique_lock<std::mutex>& lock);
    std::list<TBatch>::iterator Find(std::size_t ticket);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_; // helpers: new jobs, or the end
    std::condition_variable done_; // waiters: a job is done
    std::list<TBatch> batches_;    // oldest first; a running job keeps its batch by reference
    std::size_t tickets_ = 0;
    bool quit_ = false;
};

} // namespace fanout
