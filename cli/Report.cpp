/*
 * Maps a run's result, any stop signal and the left-out flag to the exit status. It then hands
 * both to the display, so the JSON result row states the same status.
 */
#include "Report.h"

#include "Options.h"

#include <csignal>

namespace fanout::cli {

int WithLeftOut(int code, bool leftOut) { return code == kExitDone && leftOut ? kExitFailures : code; }

namespace {

int ExitStatus(TRunResult& result, const TStopSignals& signals, bool leftOut)
{
    // The status follows the 128-plus-signal convention: SIGTERM (15) gives 143. With no signal
    // recorded, SIGINT's 130 is used.
    const int bySignal = 128 + (signals.Signal() ? signals.Signal() : SIGINT);
    switch (result.Status) {
    case TRunStatus::Done: return WithLeftOut(kExitDone, leftOut);
    case TRunStatus::Failures: return kExitFailures;
    case TRunStatus::Stopped: return bySignal;
    case TRunStatus::NothingToCopy:
    case TRunStatus::Refused: break;
    }
    // A run that copied nothing or was refused exits 2. If a signal came, the result is rewritten
    // to Stopped so the row agrees with the signal's status.
    if (!signals.Signal())
        return kExitNothingDone;
    result.Status = TRunStatus::Stopped;
    return bySignal;
}

} // namespace

int Report(TTerminalDisplay& display, TRunResult& result, const TStopSignals& signals, bool leftOut)
{
    const int status = ExitStatus(result, signals, leftOut);
    display.Result(result, status);
    return status;
}

} // namespace fanout::cli
