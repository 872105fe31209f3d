/*
 * Assigns destinations to workers once, in the constructor, then runs each step on all workers
 * together while the constructing thread waits. Destinations that must share a worker become
 * units, units are grouped by device, each device's units are spread over at most perDevice slots,
 * and slots are folded onto at most maxThreads workers. A step publishes job_ and raises step_
 * under mutex_; workers wake on wake_, run the job unlocked, and the last to finish signals
 * changed_. While waiting, the owner serves Call requests and ticks the display, and the first
 * exception caught is rethrown to it. With one worker no thread starts and the owner runs the step
 * inline.
 */
#include "WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <sched.h>

namespace fanout {

std::size_t TWorkerPool::PerDevice()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // When sched_getaffinity fails the count is taken as 2, giving 2 workers. Traced: 3 processors
    // give 3/2 = 1, raised to 2; 16 give 8, cut to 4.
    const std::size_t count =
        ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cpus)) : 2;
    return std::clamp<std::size_t>(count / 2, 2, 4);
}

TWorkerPool::TWorkerPool(const std::vector<dev_t>& devices, std::size_t perDevice, std::size_t maxThreads,
                         const std::vector<std::size_t>& together)
    : owner_(std::this_thread::get_id())
{
    // Destinations that must share a worker go as one unit, on the device of the first.
    std::vector<std::vector<std::size_t>> units;
    std::vector<std::size_t> unitOf(devices.size());
    for (std::size_t d = 0; d < devices.size(); ++d) {
        const std::size_t first = d < together.size() ? together[d] : d;
        // A together entry naming d itself or a later destination starts a new unit; only an
        // earlier one joins, and that one already has its unit. With together {0, 0, 2} the units
        // are {0, 1} and {2}.
        if (first >= d) {
            unitOf[d] = units.size();
            units.push_back({d});
        } else {
            unitOf[d] = unitOf[first];
            units[unitOf[d]].push_back(d);
        }
    }
    // Units by device, in the order the devices first appear.
    std::vector<std::pair<dev_t, std::vector<std::size_t>>> groups;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const dev_t dev = devices[units[u].front()];
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == dev; });
        if (group == groups.end())
            groups.push_back({dev, {u}});
        else
            group->second.push_back(u);
    }
    // Each device gets up to perDevice slots; slots beyond maxThreads share threads.
    std::vector<std::vector<std::size_t>> slots;
    for (const auto& [dev, members] : groups) {
        const std::size_t count = std::min(perDevice, members.size());
        const std::size_t first = slots.size();
        slots.resize(first + count);
        // Units go round-robin over the device's slots and are never split: five units with
        // perDevice 2 give slot 0 units 0, 2, 4 and slot 1 units 1, 3.
        for (std::size_t i = 0; i < members.size(); ++i)
            for (std::size_t d : units[members[i]])
                slots[first + i % count].push_back(d);
    }
    // At least one worker when there is any slot; with no destinations assigned_ stays empty and
    // no thread starts. Slots then go round-robin onto workers, so one worker may serve several
    // devices.
    assigned_.resize(std::min(std::max<std::size_t>(maxThreads, 1), slots.size()));
    for (std::size_t s = 0; s < slots.size(); ++s) {
        auto& worker = assigned_[s % assigned_.size()];
        worker.insert(worker.end(), slots[s].begin(), slots[s].end());
    }
    // Sorting makes each worker take its destinations in list order, so a unit's members are
    // written one after another.
    for (auto& worker : assigned_)
        std::sort(worker.begin(), worker.end());
    if (assigned_.size() == 1) {
        // This thread object is not joinable; it only makes Threads() report 1, which RunOnWorkers
        // takes as the sign to run inline.
        threads_.emplace_back(); // the owner does the work; no thread is started
        return;
    }
    for (std::size_t w = 0; w < assigned_.size(); ++w)
        threads_.emplace_back([this, w] { WorkerLoop(w); });
}

TWorkerPool::~TWorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        // Setting quit_ under the lock means a worker between its predicate check and its wait
        // cannot miss it; the one-worker placeholder is skipped by joinable().
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
}

void TWorkerPool::WorkerLoop(std::size_t worker)
{
    // seen starts at 0, as step_ does, so a worker sleeps until the first step is published and
    // runs each step once.
    std::size_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || step_ != seen; });
        if (quit_)
            return;
        seen = step_;
        // job_ stays valid while unlocked because RunOnWorkers neither clears it nor returns until
        // pending_ reaches zero.
        const auto* job = job_;
        lock.unlock();
        std::exception_ptr error;
        try {
            (*job)(worker);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        // Only the first exception of a step is kept; later ones are dropped.
        if (error && !error_)
            error_ = error;
        if (--pending_ == 0)
            changed_.notify_all();
    }
}

void TWorkerPool::ServeCalls(std::unique_lock<std::mutex>& lock)
{
    while (!calls_.empty()) {
        TCall* call = calls_.front();
        calls_.pop_front();
        // The lock is released while fn runs so workers can keep queuing calls and finishing; the
        // TCall lives on the caller's stack, which stays valid until Done is seen.
        lock.unlock();
        try {
            (*call->Fn)();
        } catch (...) {
            // An exception from fn goes to error_, not to the worker that asked: that worker's
            // Call returns normally and the error is rethrown from RunOnWorkers.
            lock.lock();
            if (!error_)
                error_ = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        call->Done = true;
        changed_.notify_all();
    }
}

void TWorkerPool::ForEach(const std::function<bool(std::size_t)>& wanted, const std::function<void(std::size_t)>& task,
                          const std::function<void()>& tick, int tickMs)
{
    // A fault in one destination's task leaves the worker's other destinations their turn.
    const std::function<void(std::size_t)> job = [&](std::size_t worker) {
        // error keeps only this worker's last fault, rethrown after every one of its destinations
        // had its turn.
        std::exception_ptr error;
        for (std::size_t d : assigned_[worker]) {
            try {
                if (wanted(d))
                    task(d);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error)
            std::rethrow_exception(error);
    };
    RunOnWorkers(job, tick, tickMs);
}

void TWorkerPool::ForEachWorker(const std::function<void(std::size_t)>& job, const std::function<void()>& tick,
                                int tickMs)
{
    RunOnWorkers(job, tick, tickMs);
}

void TWorkerPool::RunOnWorkers(const std::function<void(std::size_t)>& job, const std::function<void()>& tick,
                               int tickMs)
{
    if (threads_.size() == 1) {
        // One worker would only take turns with this thread: do the step here.
        job(0);
        // nextTick_ is a member so the inline path ticks at most once per tickMs across successive
        // steps, not once per step.
        if (tick && std::chrono::steady_clock::now() >= nextTick_) {
            tick();
            nextTick_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(tickMs);
        }
        return;
    }
    std::unique_lock lock(mutex_);
    job_ = &job;
    // pending_ is set before step_ is raised, both under the lock, so no worker can finish and
    // decrement before the count is in place.
    pending_ = threads_.size();
    ++step_;
    wake_.notify_all();
    auto nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(tickMs);
    // Calls still queued keep the loop going after the last worker finishes, so none is left
    // unserved.
    while (pending_ > 0 || !calls_.empty()) {
        changed_.wait_until(lock, nextTick, [&] { return pending_ == 0 || !calls_.empty(); });
        ServeCalls(lock);
        if (std::chrono::steady_clock::now() >= nextTick) {
            // tick runs unlocked, so workers keep finishing and queuing calls while the display
            // updates.
            lock.unlock();
            if (tick)
                tick();
            lock.lock();
            nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(tickMs);
        }
    }
    job_ = nullptr;
    if (error_) {
        std::exception_ptr error = error_;
        // error_ is cleared so the next step starts without it.
        error_ = nullptr;
        std::rethrow_exception(error);
    }
}

void TWorkerPool::Call(const std::function<void()>& fn)
{
    // On the owner, including inside a one-worker pool's inline step, fn runs directly, since
    // queuing it would wait on the very thread that serves the queue.
    if (std::this_thread::get_id() == owner_) {
        fn();
        return;
    }
    TCall call{&fn};
    std::unique_lock lock(mutex_);
    calls_.push_back(&call);
    changed_.notify_all();
    // Waiting for Done keeps call alive on this stack until ServeCalls has finished with it.
    changed_.wait(lock, [&] { return call.Done; });
}

} // namespace fanout
