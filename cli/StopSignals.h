// SIGINT, SIGTERM and SIGHUP as a request to stop the run cleanly: the file in progress
// is discarded and what was done stays. A second SIGINT while there is work to abandon
// ends the program at once.
#pragma once

#include <atomic>
#include <thread>

namespace fanout {
class TPauseGate;
}

namespace fanout::cli {

// Made first thing in main, so a signal in the first moments (lists still being built)
// is a stop the run reports like any other, not the default action's silent end.
class TStopSignals {
public:
    TStopSignals();  // installs the handlers
    ~TStopSignals(); // restores the previous ones
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    const std::atomic<bool>* Flag() const;
    // The signal that asked to stop, or 0.
    int Signal() const;
    // For work that never looks at the flag (a preview): the previous handlers back, and a
    // signal that came meanwhile ends the program now, by the signal's own default action.
    void Release();

private:
    bool installed_ = false;
};

// Whether a stop signal came (for a wait that is not a run's, such as a question).
bool StopAsked();

// A second SIGINT ends the program at once only while there is work it would abandon:
// from the start until EndWork, and while a TWork lives (a drive being copied). Once a
// run has ended, or while a watch copies no drive, it is a stop like the first, so the
// exit status follows what was done, not the moment a signal lands.
void EndWork();
class TWork {
public:
    TWork();
    ~TWork();
    TWork(const TWork&) = delete;
    TWork& operator=(const TWork&) = delete;
};

// SIGTSTP (Ctrl-Z) as a pause of the run and SIGCONT (fg, bg, kill -CONT) as its resume,
// as the window's Pause and Resume: the run's gate is paused, then the program stops as
// Ctrl-Z stops any, so the shell has the terminal back; continued, the gate opens again.
// Made before the run's threads, which take its blocked signals: a thread of its own
// waits for them.
class TPauseSignals {
public:
    explicit TPauseSignals(TPauseGate& gate);
    ~TPauseSignals();
    TPauseSignals(const TPauseSignals&) = delete;
    TPauseSignals& operator=(const TPauseSignals&) = delete;

private:
    TPauseGate& gate_;
    std::atomic<bool> ending_{false};
    std::thread waiter_;
};

} // namespace fanout::cli
