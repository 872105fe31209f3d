#include "InFlight.h"

#include "FileSystemType.h"
#include "MountKind.h"
#include "SysCalls.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <sys/vfs.h>
#include <utility>

namespace fanout {

namespace {

// The median time of a few requests of several kinds on dirFd that a FUSE daemon answers
// itself: statfs, and the lookup of a name that is not there (a new name each time, so no
// cache has it). A daemon that answers statfs from a cache still looks up names through
// its server; a loaded machine only makes every answer slower, so it can turn a local
// daemon into a share (files in flight cost little there) but never a share into a disk.
std::chrono::microseconds MedianRequestOf(int dirFd)
{
    std::vector<std::chrono::microseconds> took;
    for (int i = 0; i < 5; ++i) {
        auto began = std::chrono::steady_clock::now();
        struct statfs fs {};
        if (Sys().FStatFs(dirFd, &fs) != 0)
            return std::chrono::microseconds(0);
        auto now = std::chrono::steady_clock::now();
        took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - began));
        const std::string absent = ".fanout-probe-" + std::to_string(::getpid()) + "-" + std::to_string(i);
        struct stat st {};
        began = std::chrono::steady_clock::now();
        Sys().FStatAt(dirFd, absent.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        now = std::chrono::steady_clock::now();
        took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - began));
    }
    std::nth_element(took.begin(), took.begin() + took.size() / 2, took.end());
    return took[took.size() / 2];
}

} // namespace

std::size_t FilesInFlightFor(int dirFd)
{
    switch (ServedBy(dirFd)) {
    case TServedBy::Share: return kFilesInFlight;
    case TServedBy::Device: return 1;
    case TServedBy::Unknown: break;
    }
    // A local daemon answers in tens of microseconds, a server on a LAN in a millisecond
    // or more.
    return MedianRequestOf(dirFd) >= std::chrono::microseconds(300) ? kFilesInFlight : 1;
}

TInFlight::TInFlight(std::size_t width)
{
    for (std::size_t i = 1; i < width; ++i)
        threads_.emplace_back([this] { Loop(); });
}

TInFlight::~TInFlight()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

TInFlight::TBatch* TInFlight::Pick()
{
    TBatch* best = nullptr;
    for (TBatch& b : batches_)
        if (b.Next < b.Count && (!best || b.Running < best->Running))
            best = &b;
    return best;
}

std::list<TInFlight::TBatch>::iterator TInFlight::Find(std::size_t ticket)
{
    return std::find_if(batches_.begin(), batches_.end(), [&](const TBatch& b) { return b.Ticket == ticket; });
}

void TInFlight::RunOne(TBatch& batch, std::unique_lock<std::mutex>& lock)
{
    const std::size_t i = batch.Next++;
    ++batch.Running;
    const auto* job = batch.Job;
    lock.unlock();
    std::exception_ptr failed;
    try {
        (*job)(i);
    } catch (...) {
        failed = std::current_exception();
    }
    lock.lock();
    // Batches are removed only by their waiter, once done: batch is still there.
    if (failed && !batch.Error)
        batch.Error = failed;
    --batch.Running;
    done_.notify_all();
}

void TInFlight::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        TBatch* next = nullptr;
        wake_.wait(lock, [&] { return quit_ || (next = Pick()) != nullptr; });
        if (quit_)
            return;
        RunOne(*next, lock);
    }
}

std::size_t TInFlight::Submit(std::size_t count, const std::function<void(std::size_t)>& job)
{
    std::lock_guard lock(mutex_);
    batches_.push_back({++tickets_, &job, 0, count, 0, nullptr});
    wake_.notify_all();
    return tickets_;
}

void TInFlight::Wait(std::size_t ticket)
{
    std::unique_lock lock(mutex_);
    const auto batch = Find(ticket);
    if (batch == batches_.end())
        return;
    for (;;) {
        if (batch->Next < batch->Count) {
            RunOne(*batch, lock);
            continue;
        }
        if (batch->Running == 0)
            break;
        done_.wait(lock);
    }
    std::exception_ptr failed = batch->Error;
    batches_.erase(batch);
    if (failed)
        std::rethrow_exception(failed);
}

void TInFlight::Drop(std::size_t ticket)
{
    std::unique_lock lock(mutex_);
    const auto batch = Find(ticket);
    if (batch == batches_.end())
        return;
    batch->Count = batch->Next;
    done_.wait(lock, [&] { return batch->Running == 0; });
    batches_.erase(batch);
}

} // namespace fanout
