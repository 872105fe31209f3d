// How a fanout-cli run ends: its exit status, agreeing with the result row.
#pragma once

#include "fanout/Run.h"
#include "StopSignals.h"
#include "TerminalDisplay.h"

namespace fanout::cli {

// What was left out of the lists is an item not done, though the run did all it had: code,
// or 1 for a done run when leftOut.
int WithLeftOut(int code, bool leftOut);

// The exit status of a run that ended as result says, after the result row (json) that says
// it, result made to agree with it. A run that went to its end is done (or has failures)
// whenever a signal came; a signal that answered a question (the space check) before
// anything was touched is the run's stop.
int Report(TTerminalDisplay& display, TRunResult& result, const TStopSignals& signals, bool leftOut);

} // namespace fanout::cli
