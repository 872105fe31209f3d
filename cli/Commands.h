// The two commands of fanout-cli once the lists are built: --empty-now, and the copy (its
// preview, the run, or --watch's runs).
#pragma once

#include "fanout/Run.h"
#include "Lists.h"
#include "Options.h"
#include "StopSignals.h"

namespace fanout::cli {

// Each returns the exit status.
int EmptyNow(const TOptions& options, const TLists& lists, IUserPrompt& prompt, TStopSignals& signals);
int Copy(const TOptions& options, const TLists& lists, IUserPrompt& prompt, TStopSignals& signals);

} // namespace fanout::cli
