// SIGINT, SIGTERM and SIGHUP as a request to stop the run cleanly: the file in progress
// is discarded and what was done stays. A second SIGINT ends the program at once.
#pragma once

#include <atomic>

namespace fanout::cli {

class TStopSignals {
public:
    TStopSignals();  // installs the handlers
    ~TStopSignals(); // restores the previous ones
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    const std::atomic<bool>* Flag() const;
    // The signal that asked to stop, or 0.
    int Signal() const;
};

} // namespace fanout::cli
