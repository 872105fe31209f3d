// What a run would do, found without touching anything: per destination what emptying
// would remove, each entry to create, replace, skip, ask about or give a numbered name,
// and each refusal with its reason. Plain data; the front ends print it.
#pragma once

#include "CopyRun.h"
#include "DryRows.h"
#include "Plan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fanout {

enum class TDryRunStatus {
    WouldRun,      // the run would go ahead as listed in Destinations
    NothingToCopy, // a list is empty: the run would only say so
    Refused,       // emptying first would destroy a source: nothing would be touched
};

struct TDryRun {
    TDryRunStatus Status = TDryRunStatus::WouldRun;
    TDryRunItem Refusal;  // Refused: the destination and why (the reason names the source)
    Path RefusedSource;   // Refused: the source that emptying would destroy
    std::vector<TDryRunDestination> Destinations; // in list order; empty unless WouldRun
};

// Works out what RunCopy would do with job, the plan being the one the run would walk
// (BuildPlan of job.Sources), touching nothing: destinations are opened and read, never
// written, walked on open folders without following a link or entering a mount, at any
// depth. The steps are taken in the run's order, every destination emptied and opened
// first, then each source into every destination, so what an earlier step would change
// (a folder emptied, a numbered name taken, a link removed) is what a later one meets,
// in any destination. The same-name question is only reported, never asked. Source-side
// failures stay in plan.Failures and are not repeated.
TDryRun DryRun(const TPlan& plan, const TCopyJob& job);

// The same, handing each destination's rows to sink (with its index in the list) as soon
// as they are known instead of holding every destination's: destinations the run writes
// apart come one after another, those written together (lying in one another's way) as
// a group, in list order within it. Fills refusal when the run would be refused.
TDryRunStatus DryRunEach(const TPlan& plan, const TCopyJob& job,
                         const std::function<void(std::size_t, const TDryRunDestination&)>& sink,
                         TDryRunItem* refusal = nullptr);

// What the empty-now command would remove from each destination, in list order, found by
// its own walk with effects that only record: nothing is touched.
std::vector<TDryRunDestination> DryEmpty(const std::vector<Path>& destinations);

} // namespace fanout
