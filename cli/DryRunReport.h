// --dry-run: what the run would do, printed on standard output with nothing touched: the
// lines of DryRunText, or with json the rows of --progress json.
//
// With json, the rows the run would write with --progress json instead: an "entry" row
// per item (outcome copied, replaced, skipped, renamed, same_file, ask, failed, removed
// or kept; item the target, folders ending in /), then a "result" row with "dry_run":true
// and each destination's counts.
#pragma once

#include "fanout/Run.h"

#include <iosfwd>

namespace fanout::cli {

// Prints the dry run of job with its plan. Returns the exit status: 0, or 2 when the run
// would be refused (emptying would destroy a source) or there is nothing to copy (said on
// standard error, as the run says it).
int PrintDryRun(const TPlan& plan, const TCopyJob& job, bool json = false);
int PrintDryRun(const TPlan& plan, const TCopyJob& job, std::ostream& out, std::ostream& err, bool json = false);

// The dry run of the empty-now command: what emptying would remove from each destination.
// Returns 0, or 1 when something would stay for a reason.
int PrintDryEmpty(const std::vector<Path>& destinations, bool json, std::ostream& out);

using fanout::DryRunLine;

} // namespace fanout::cli
