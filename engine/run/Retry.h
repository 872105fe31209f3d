// The retry of what a run could not do: only the entries that failed, each into the
// destinations where it failed, in as few runs as their places allow, with one closing
// message for all of them.
#pragma once

#include "CopyRun.h"

#include <vector>

namespace fanout {

// The runs that copy again what ran (the job as the run took it) listed as failures:
//  - a target that failed (a file or folder in a destination) is copied again from its
//    source into the folder of that destination it belongs in;
//  - a source entry that failed (once for all destinations) into that folder of every
//    destination;
//  - a destination that failed as a whole (its disk full, its flush) gets every source.
// Entries going into the same folders make one run. Nothing is emptied first; a target the
// same as its source already is left as it is. Each run keeps the top of the destination
// each of its folders lies in (ListRoots), where the retry brings the checksum list up to date.
// A failure that names no entry of the run (a checksum list of its own) is left out.
std::vector<TCopyJob> RetryJobs(const TCopyJob& ran, const std::vector<TFailure>& failures);

// Runs jobs one after another as one run: one start and end on display, the questions of
// each, and one closing message with every failure. A stop ends it at once. Unless
// stopped, each destination the jobs copied files into then gets the run's closing steps:
// its checksum list (where the run wrote one) holds those files too, and is flushed to
// the disk where the run flushes (each part flushes and checks its own copies).
TRunResult RunRetry(const std::vector<TCopyJob>& jobs, IUserPrompt& prompt, IRunDisplay& display);

} // namespace fanout
