#include "DryRun.h"

#include "DryTarget.h"
#include "FanOut.h"
#include "ListedIdentity.h"
#include "RunGuards.h"
#include "UserTexts.h"

#include <functional>

namespace fanout {

namespace {

// The run's own walk with destinations that only look, group by group: destinations the
// run writes apart (none lies in the way of another) meet nothing of one another, so what
// is held at once is one group's rows and overlay, not every destination's. Within a
// group the steps come in the run's order, every destination emptied (when asked) and
// opened first, then each source into every destination in list order.
void WalkDry(const TPlan& plan, const TCopyJob& job, const TKeepSet& keep,
             const std::function<void(std::size_t, TDryRunDestination&)>& sink)
{
    const std::size_t count = job.Destinations.size();
    std::vector<std::string> topNames;
    for (const TPlanSource& source : plan.Sources)
        if (source.Usable)
            topNames.push_back(source.Name);
    const std::vector<std::size_t> group = WrittenTogether(job.Destinations, topNames, job.EmptyFirst);
    TFanOutOptions options;
    options.Policy = job.Policy;
    options.EmptyFirst = job.EmptyFirst;
    options.Keep = &keep;
    options.SkipIdentical = job.SkipIdentical;
    options.DryRun = true;
    options.Hosts = job.Hosts; // a folder on another computer is looked at over its own connection
    for (std::size_t first = 0; first < count; ++first) {
        if (group[first] != first)
            continue;
        std::vector<std::size_t> members;
        std::vector<Path> destinations;
        for (std::size_t d = first; d < count; ++d)
            if (group[d] == first) {
                members.push_back(d);
                destinations.push_back(job.Destinations[d]);
            }
        TSilentPrompt quiet; // the same-name question is only reported, never asked
        TFanOut walk(plan, destinations, options, quiet, nullptr);
        walk.Run();
        std::vector<TDryRunDestination> rows = walk.TakeDryRows();
        for (std::size_t m = 0; m < members.size(); ++m)
            sink(members[m], rows[m]);
    }
}

} // namespace

TDryRun DryRun(const TPlan& plan, const TCopyJob& job)
{
    TDryRun out;
    if (job.Sources.empty() || job.Destinations.empty()) {
        out.Status = TDryRunStatus::NothingToCopy;
        return out;
    }
    // Which folders emptying keeps is decided before anything is deleted, as in the run.
    const TKeepSet keep = job.EmptyFirst ? KeepSetOf(job.Destinations) : TKeepSet{};
    if (job.EmptyFirst) {
        if (auto pair = EmptyingWouldRemoveSource(plan, job.Destinations, keep)) {
            out.Status = TDryRunStatus::Refused;
            out.Refusal = {TDryAction::Refuse, pair->second, true, {},
                           texts::Format(texts::kReasonEmptyingDestroysSource, DisplayPath(pair->first))};
            out.RefusedSource = pair->first;
            return out;
        }
    }
    std::vector<TDryRunDestination> all(job.Destinations.size());
    WalkDry(plan, job, keep, [&](std::size_t d, TDryRunDestination& dest) { all[d] = std::move(dest); });
    out.Destinations = std::move(all);
    return out;
}

TDryRunStatus DryRunEach(const TPlan& plan, const TCopyJob& job,
                         const std::function<void(std::size_t, const TDryRunDestination&)>& sink, TDryRunItem* refusal)
{
    if (job.Sources.empty() || job.Destinations.empty())
        return TDryRunStatus::NothingToCopy;
    const TKeepSet keep = job.EmptyFirst ? KeepSetOf(job.Destinations) : TKeepSet{};
    if (job.EmptyFirst) {
        if (auto pair = EmptyingWouldRemoveSource(plan, job.Destinations, keep)) {
            if (refusal)
                *refusal = {TDryAction::Refuse, pair->second, true, {},
                            texts::Format(texts::kReasonEmptyingDestroysSource, DisplayPath(pair->first))};
            return TDryRunStatus::Refused;
        }
    }
    WalkDry(plan, job, keep, [&](std::size_t d, TDryRunDestination& dest) { sink(d, dest); });
    return TDryRunStatus::WouldRun;
}

std::vector<TDryRunDestination> DryEmpty(const std::vector<Path>& destinations)
{
    const TKeepSet keep = KeepSetOf(destinations);
    TSilentPrompt quiet;
    TRunContext run(quiet);
    run.KeepEntries = true;
    TDryEmptyEffects effects(run);
    std::vector<TDryRunDestination> out;
    for (const Path& dest : destinations) {
        out.push_back({dest, {}});
        EmptyFolder(dest, keep, run, effects);
        AddEmptyingRows(run, out.back().Items);
    }
    return out;
}

} // namespace fanout
