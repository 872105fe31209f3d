// The threads that write a run's destinations. Concurrency follows the devices, not the
// count: destinations on different file systems are written in parallel, several on one
// file system share a small pool so a disk is not thrashed, and there are never more than
// a fixed number of threads however many destinations there are. The thread that started
// the run stays the run's own: it waits, serves whatever the workers must ask it (one
// question at a time, whole), and ticks the display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace fanout {

class TWorkerPool {
public:
    static constexpr std::size_t kMaxThreads = 64;
    // Workers for the destinations on one device: one per two processors this process may
    // run on, two at least and four at most. Four destinations on one disk are written
    // about twice as fast by four workers as by two where there are 8 processors, and no
    // faster where there are 2.
    static std::size_t PerDevice();

    // devices[d] is destination d's device. together[d], where given, is the first
    // destination d must share a worker with (itself when none): such destinations are
    // written by one worker, one after another in list order.
    explicit TWorkerPool(const std::vector<dev_t>& devices, std::size_t perDevice = PerDevice(),
                         std::size_t maxThreads = kMaxThreads, const std::vector<std::size_t>& together = {});
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // The threads writing destinations (with one, it is the owner's own).
    std::size_t Threads() const { return threads_.size(); }

    // Runs task(d) for every destination with wanted(d), each on its worker, and returns
    // when all are done. Meanwhile the calling thread answers Call()s and calls tick about
    // every tickMs milliseconds. An exception from a task is rethrown here.
    void ForEach(const std::function<bool(std::size_t)>& wanted, const std::function<void(std::size_t)>& task,
                 const std::function<void()>& tick, int tickMs = 100);

    // Runs job(w) once on each worker w, with the same waiting, calls and ticks as ForEach;
    // Assigned(w) are the destinations that worker writes.
    void ForEachWorker(const std::function<void(std::size_t)>& job, const std::function<void()>& tick,
                       int tickMs = 100);
    const std::vector<std::size_t>& Assigned(std::size_t worker) const { return assigned_[worker]; }

    // Runs fn on the run's own thread and waits for it; on that thread it runs at once.
    // Calls from several workers are served one after another, in the order they came.
    void Call(const std::function<void()>& fn);

private:
    struct TCall {
        const std::function<void()>* Fn;
        bool Done = false;
    };
    void WorkerLoop(std::size_t worker);
    void ServeCalls(std::unique_lock<std::mutex>& lock);
    void RunOnWorkers(const std::function<void(std::size_t)>& job, const std::function<void()>& tick, int tickMs);

    std::thread::id owner_;
    std::vector<std::vector<std::size_t>> assigned_; // destinations of each worker
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;    // workers: a new step, or the end
    std::condition_variable changed_; // the owner: a call, or a step done; callers: a call done
    std::deque<TCall*> calls_;
    const std::function<void(std::size_t)>* job_ = nullptr; // of the current step, by worker
    std::size_t step_ = 0;
    std::size_t pending_ = 0;
    bool quit_ = false;
    std::chrono::steady_clock::time_point nextTick_ = std::chrono::steady_clock::now();
    std::exception_ptr error_;
};

} // namespace fanout
