// --dry-run: what the run would do, printed on standard output, one line per action and
// grouped per destination, with nothing touched. Each line starts with its action, so
// the report can be read and grepped alike:
//
//   destination /d/
//   remove /d/old.txt            emptying first deletes it (folders end in /)
//   keep /d/sub/                 a listed destination: emptied, but it stays
//   create /d/src/               a folder, file or link to make
//   replace /d/src/a.txt         overwrite
//   skip /d/src/b.txt            skip (and "skip PATH: reason" for the source itself)
//   ask /d/src/c.txt             ask: the question would be asked here
//   rename /d/x.txt -> x_1.txt   rename: the numbered name it gets
//   refuse /d/link/: reason      not done, nor anything below it
//   space /d/：需要 …，可用 …     its disk may be too small (the run would ask first)
//
// Source items the plan could not read come first, under "sources", as refusals.
//
// With json, the rows the run would write with --progress json instead: an "entry" row
// per item (outcome copied, replaced, skipped, renamed, same_file, ask, failed, removed
// or kept; item the target, folders ending in /), then a "result" row with "dry_run":true
// and each destination's counts.
#pragma once

#include "CopyRun.h"
#include "DryRun.h"
#include "Plan.h"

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

// One item as its line, without the newline.
std::string DryRunLine(const TDryRunItem& item);

} // namespace fanout::cli
