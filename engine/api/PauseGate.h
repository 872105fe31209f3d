// Holding a run where the user paused it. The run's threads pass the gate at each chunk
// of file data, each file and each source; while it is paused they wait there, asleep,
// until it is resumed or the run is stopped. One gate belongs to one run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace fanout {

class TPauseGate {
public:
    // From any thread. Pausing a paused gate or resuming a running one changes nothing.
    void Pause();
    void Resume();
    bool Paused() const;
    // Has whoever waits at the gate look at its stop flag again: call it after raising a
    // stop while the gate may be paused (a stop while paused stops).
    void Wake();

    // At a boundary of the run: returns at once when the gate is open; otherwise waits,
    // without spinning, until it is resumed, or until stop (where given) is raised and
    // Wake called.
    void Pass(const std::atomic<bool>* stop) const;

    // How many threads wait at the gate now; AwaitHeld waits until at least n do (for a
    // watcher that must know the run is holding, such as a test).
    unsigned Held() const;
    void AwaitHeld(unsigned n) const;

    // The seconds the gate was paused: every pause so far and the current one up to now.
    // Speed and time left leave them out.
    double PausedSeconds() const;

private:
    using TClock = std::chrono::steady_clock;
    // Bit 0: paused. Each pause, resume and wake adds 2 besides, so that a waiter sees a
    // change for every one of them.
    std::atomic<std::uint32_t> word_{0};
    mutable std::atomic<std::uint32_t> held_{0};
    mutable std::mutex lock_; // the front end's side: the times
    TClock::duration pausedBefore_{};
    TClock::time_point pausedSince_{};
};

} // namespace fanout
