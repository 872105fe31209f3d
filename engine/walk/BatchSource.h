// A small source file shared by the destinations of one batch of a run's walk.
#pragma once

#include "FileCopy.h"

#include <atomic>
#include <cstddef>

namespace fanout {

// A small source file shared by the destinations of one batch: opened by whichever comes
// to it first, closed by the last one done with it. One that comes while another opens it
// waits for that open (it is quick, and its outcome, failed or not, is everyone's).
class TBatchSource {
public:
    void Expect(std::size_t users) { users_.store(users, std::memory_order_relaxed); }
    // The open file (or why it could not be opened).
    const TOpenedSource* Open(const TSourceRef& ref)
    {
        int seen = kNotOpened;
        if (state_.compare_exchange_strong(seen, kOpening, std::memory_order_acquire)) {
            OpenSharedSource(ref, opened_);
            state_.store(kOpened, std::memory_order_release);
            state_.notify_all();
            return &opened_;
        }
        while (seen == kOpening) {
            state_.wait(kOpening, std::memory_order_acquire);
            seen = state_.load(std::memory_order_acquire);
        }
        return &opened_;
    }
    // One of the expected users is done with it (whether it used it or not).
    void Done()
    {
        if (users_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            opened_.Fd.Reset();
    }

private:
    static constexpr int kNotOpened = 0, kOpening = 1, kOpened = 2;
    TOpenedSource opened_;
    std::atomic<int> state_{kNotOpened};
    std::atomic<std::size_t> users_{0};
};

} // namespace fanout
