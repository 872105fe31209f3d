/*
 * Pause and Resume take the lock so the paused-time totals stay in step with bit 0 of the word.
 * Waiters read the word without the lock and sleep on it with atomic wait, while held_ counts them
 * for Held and AwaitHeld.
 */
#include "PauseGate.h"

namespace fanout {

void TPauseGate::Pause()
{
    std::lock_guard hold(lock_);
    if (word_.load() & 1u)
        return;
    pausedSince_ = TClock::now();
    word_.fetch_add(3u); // paused, and a change
}

void TPauseGate::Resume()
{
    {
        std::lock_guard hold(lock_);
        if (!(word_.load() & 1u))
            return;
        pausedBefore_ += TClock::now() - pausedSince_;
        word_.fetch_add(1u); // clears bit 0 and carries a change
    }
    word_.notify_all();
}

bool TPauseGate::Paused() const { return word_.load() & 1u; }

void TPauseGate::Wake()
{
    {
        std::lock_guard hold(lock_);
        word_.fetch_add(2u);
    }
    word_.notify_all();
}

void TPauseGate::Pass(const std::atomic<bool>* stop) const
{
    std::uint32_t word = word_.load(std::memory_order_acquire);
    if (!(word & 1u))
        return;
    // Counting in and out, each with a notify, is what lets AwaitHeld see a thread arrive or
    // leave.
    held_.fetch_add(1u);
    held_.notify_all();
    // Any change to the word ends the wait, and the loop then checks the pause bit and the stop
    // flag again. This is why Wake, called after stop is raised, releases a paused waiter.
    while ((word & 1u) && !(stop && stop->load())) {
        word_.wait(word);
        word = word_.load(std::memory_order_acquire);
    }
    held_.fetch_sub(1u);
    held_.notify_all();
}

unsigned TPauseGate::Held() const { return held_.load(); }

void TPauseGate::AwaitHeld(unsigned n) const
{
    for (std::uint32_t now = held_.load(); now < n; now = held_.load())
        held_.wait(now);
}

double TPauseGate::PausedSeconds() const
{
    std::lock_guard hold(lock_);
    TClock::duration total = pausedBefore_;
    if (word_.load() & 1u)
        total += TClock::now() - pausedSince_;
    return std::chrono::duration<double>(total).count();
}

} // namespace fanout
