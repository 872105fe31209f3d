#include "InFlight.h"

#include "FileSystemType.h"
#include "SysCalls.h"

#include <algorithm>
#include <chrono>
#include <sys/vfs.h>
#include <utility>

namespace fanout {

namespace {

// The quickest of a few statfs calls on dirFd, which a FUSE daemon or a server answers
// each time (nothing caches them).
std::chrono::microseconds RoundTripOf(int dirFd)
{
    auto best = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {
        struct statfs fs {};
        const auto began = std::chrono::steady_clock::now();
        if (Sys().FStatFs(dirFd, &fs) != 0)
            return std::chrono::microseconds(0);
        best = std::min(best, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                   began));
    }
    return best;
}

} // namespace

std::size_t FilesInFlightFor(int dirFd)
{
    struct statfs fs {};
    if (Sys().FStatFs(dirFd, &fs) != 0)
        return 1;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (IsLocalFileSystem(type))
        return 1;
    if (IsNetworkFileSystem(type))
        return kFilesInFlight;
    // A local disk answers in microseconds, a LAN in a millisecond or more.
    return RoundTripOf(dirFd) >= std::chrono::microseconds(500) ? kFilesInFlight : 1;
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
