/*
 * Each entry point builds a host target for one listed folder through TargetFor and drives only
 * its emptying, counting or top-level list write, with no copy. Counting and list updates use a
 * silent prompt and a run context of their own, so nothing is asked and failures are read back
 * from that context afterwards.
 */
#include "HostEmptyNow.h"

#include "HostTarget.h"
#include "PathNames.h"
#include "UserTexts.h"

#include <cerrno>
#include <memory>

namespace fanout {

namespace {

std::unique_ptr<THostTarget> TargetFor(const Path& listed, const std::vector<Path>& destinations, const THostOptions& options,
                      TRunContext& run)
{
    std::string error;
    // A name that does not parse still yields a target, built with an empty host folder and the
    // invalid-name text as its last argument.
    const std::optional<THostFolder> folder = ParseHostFolder(listed, &error);
    // No copy is made: the policy is never asked.
    auto target = std::make_unique<THostTarget>(listed, folder.value_or(THostFolder{}), run, sfRename, options,
                                                folder ? std::string() : std::string(texts::kHostNameInvalid));
    target->KeepFolders(destinations);
    return target;
}

} // namespace

void EmptyHostDestination(const Path& listed, const std::vector<Path>& destinations, const THostOptions& options,
                          TRunContext& run)
{
    const TKeepSet none; // on a host, the folders kept are named by KeepFolders
    TargetFor(listed, destinations, options, run)->Prepare(&none);
}

TEmptyCount CountHostToEmpty(const Path& listed, const std::vector<Path>& destinations, const THostOptions& options,
                             std::uint64_t limit)
{
    TSilentPrompt quiet;
    TRunContext run(quiet, nullptr, nullptr);
    const THostEmptyResult counted = TargetFor(listed, destinations, options, run)->CountToEmpty(limit);
    TEmptyCount count;
    count.Items = counted.Items;
    // Any recorded failure makes the count incomplete, even when the target itself reported it
    // complete.
    count.Complete = counted.Complete && run.Failures.empty();
    // The folder itself could not be reached or looked at.
    if (!run.Failures.empty() && run.Failures.front().Item == listed)
        count.Error = run.Failures.front().Error ? run.Failures.front().Error : EIO;
    return count;
}

void UpdateHostList(const Path& root, const std::string& name, const TSumLines& lines, bool flush,
                    const THostOptions& options, std::vector<TFailure>& failures)
{
    TSilentPrompt quiet;
    TRunContext run(quiet, nullptr, nullptr);
    run.FlushEachFile = flush;
    const std::unique_ptr<THostTarget> target = TargetFor(root, {}, options, run);
    const Path shown = WithTrailingSlash(root) + name;
    std::string old;
    int error = 0;
    // Each step runs only if the one before succeeded; error keeps the code of the read or write
    // that failed, while a failed Prepare leaves it zero, so its reasons come only from
    // run.Failures.
    if (target->Prepare(nullptr) && (error = target->ReadAtTop(name, old)) == 0 &&
        (error = target->WriteAtTop(name, MergedChecksumList(old, lines))) == 0)
        return;
    if (error)
        failures.push_back({shown, SystemReason(error), error});
    for (TFailure& f : run.Failures)
        failures.push_back(std::move(f));
}

} // namespace fanout
