#include "CopyRun.h"

#include "FolderTree.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace fanout {

void CopyFileSource(const Path& source, const Path& destFolder, TSameFilePolicy policy, TRunContext& run)
{
    TTargetFolder folder;
    if (!OpenDestination(destFolder, folder, run))
        return;
    CopyEntryWithPolicy(TSourceRef{AT_FDCWD, source.c_str(), true, nullptr}, false, source, folder,
                        FileNamePart(source), policy, run);
    Sys().Close(folder.Fd);
}

namespace {

// The first pair for which emptying the destination would destroy a source, if any.
std::optional<std::pair<Path, Path>> EmptyingWouldDestroySource(const TCopyJob& job)
{
    std::vector<std::vector<TFileId>> sourceChains;
    for (const Path& source : job.Sources)
        sourceChains.push_back(AncestorIds(source));
    for (const Path& dest : job.Destinations) {
        auto destId = IdentityOf(dest);
        if (!destId)
            continue;
        auto destChain = AncestorIds(dest);
        for (std::size_t s = 0; s < job.Sources.size(); ++s) {
            const auto& chain = sourceChains[s];
            bool sourceInDest = std::find(chain.begin(), chain.end(), *destId) != chain.end();
            bool destInSource = false;
            if (auto sourceId = IdentityOf(job.Sources[s]); sourceId && IsFolder(job.Sources[s]))
                destInSource = std::find(destChain.begin(), destChain.end(), *sourceId) != destChain.end();
            if (sourceInDest || destInSource)
                return std::make_pair(job.Sources[s], dest);
        }
    }
    return std::nullopt;
}

// A folder copied into itself (the destination is the source, lies inside it, or the
// target is the source) is refused for that pair.
bool IntoItself(const TPlanSource& source, const Path& dest)
{
    auto sourceId = IdentityOf(source.Listed);
    return IsSameOrInside(dest, source.Listed) ||
           (sourceId && IdentityOf(WithTrailingSlash(dest) + source.Name) == sourceId);
}

// Copies every planned source into one destination, in list order.
class TDestinationRun {
public:
    TDestinationRun(const TPlan& plan, const TCopyJob& job, TRunContext& run, IRunDisplay& display)
        : plan_(plan), job_(job), run_(run), display_(display)
    {
    }

    void Run(std::size_t d, const TKeepSet& keep)
    {
        const Path& dest = job_.Destinations[d];
        const std::size_t sourceCount = job_.Sources.size();
        run_.Attempted = 0;
        run_.DestinationFull = false;
        if (job_.EmptyFirst)
            EmptyFolder(dest, keep, run_);
        TTargetFolder folder;
        const bool open = !run_.Stopped && OpenDestination(dest, folder, run_);
        for (std::size_t s = 0; s < sourceCount; ++s) {
            if (open && !run_.StopRequested() && !run_.DestinationFull)
                CopySource(plan_.Sources[s], folder);
            if (run_.StopRequested())
                return Close(folder, open);
            display_.ShowProgress(static_cast<int>((d * sourceCount + s + 1) * 100 /
                                                   (job_.Destinations.size() * sourceCount)));
        }
        if (run_.DestinationFull && plan_.Items > run_.Attempted)
            run_.Fail(dest, texts::Format(texts::kReasonDiskFull, static_cast<int>(plan_.Items - run_.Attempted)),
                      ENOSPC);
        Close(folder, open);
    }

private:
    void Close(TTargetFolder& folder, bool open)
    {
        if (open)
            Sys().Close(folder.Fd);
    }

    void CopySource(const TPlanSource& source, TTargetFolder& folder)
    {
        if (!source.Usable)
            return; // listed once by the plan
        const TPlanEntry& root = plan_.Entries[source.Root];
        if (root.Kind != TEntryKind::Folder) {
            if (CopyEntryWithPolicy(TSourceRef{AT_FDCWD, source.Listed.c_str(), true, &root.Id}, false,
                                    source.Listed, folder, source.Name, job_.Policy, run_) != TEntryResult::Stopped)
                run_.Attempted += 1;
            return;
        }
        if (IntoItself(source, job_.Destinations.empty() ? Path() : folder.Shown)) {
            run_.Fail(source.Listed, std::string(texts::kReasonIntoItself) + " (" +
                                         DisplayPath(folder.Shown + source.Name) + ")");
            run_.Attempted += 1 + root.Descendants;
            return;
        }
        CopyPlannedFolder(plan_, source, folder, job_.Policy, run_);
    }

    const TPlan& plan_;
    const TCopyJob& job_;
    TRunContext& run_;
    IRunDisplay& display_;
};

std::string StoppedPreface(const TRunContext& run, std::uint64_t done, std::uint64_t total)
{
    std::string text = texts::Format(texts::kCopyStopped, DisplayPath(run.StopPlace));
    std::string counts = texts::Format(texts::kStoppedCounts, static_cast<int>(std::min<std::uint64_t>(done, total)));
    counts = texts::Format(counts.c_str(), static_cast<int>(total > done ? total - done : 0));
    return text + "\n" + counts;
}

} // namespace

TRunResult RunCopy(const TCopyJob& job, IUserPrompt& prompt, IRunDisplay& display)
{
    const std::size_t sourceCount = job.Sources.size();
    const std::size_t destCount = job.Destinations.size();
    if (sourceCount * destCount == 0) {
        prompt.Notice(texts::kNothingToCopy);
        return {TRunStatus::NothingToCopy, {}, {}};
    }
    if (job.EmptyFirst) {
        if (auto pair = EmptyingWouldDestroySource(job)) {
            prompt.Warning(texts::Format(texts::kEmptyGuard, DisplayPath(pair->first), DisplayPath(pair->second)), {});
            return {TRunStatus::Refused, {}, {}};
        }
    }

    // Which folders emptying keeps is decided before anything is deleted.
    const TKeepSet keep = job.EmptyFirst ? KeepSetOf(job.Destinations) : TKeepSet{};
    TRunContext run(prompt, &display, job.Stop);
    display.RunStarted();
    TPlan plan = BuildPlan(job.Sources, job.Stop);
    run.Failures = std::move(plan.Failures);
    std::uint64_t done = 0;
    if (plan.Stopped) {
        run.StoppedAt(plan.Sources.empty() ? job.Sources.front() : plan.Sources.back().Listed);
    } else {
        TDestinationRun perDestination(plan, job, run, display);
        for (std::size_t d = 0; d < destCount && !run.Stopped; ++d) {
            perDestination.Run(d, keep);
            done += run.Attempted;
            if (run.StopRequested() && !run.Stopped)
                run.StoppedAt(job.Destinations[d]);
        }
    }
    display.RunEnded();
    const std::string preface = run.Stopped ? StoppedPreface(run, done, plan.Items * destCount) : std::string();
    ReportOutcome(prompt, texts::kCopyDone, texts::kCopyFailedHead, run.Failures, preface);
    display.ShowProgress(0);

    TRunStatus status = run.Stopped              ? TRunStatus::Stopped
                        : run.Failures.empty()   ? TRunStatus::Done
                                                 : TRunStatus::Failures;
    return {status, std::move(run.Failures), run.StopPlace};
}

std::vector<TFailure> EmptyDestinations(const std::vector<Path>& destinations, IUserPrompt& prompt,
                                        const std::atomic<bool>* stop)
{
    const TKeepSet keep = KeepSetOf(destinations);
    TRunContext run(prompt, nullptr, stop);
    for (const Path& dest : destinations) {
        if (run.StopRequested())
            break;
        EmptyFolder(dest, keep, run);
    }
    const std::string preface = run.Stopped ? texts::Format(texts::kEmptyStopped, DisplayPath(run.StopPlace)) : "";
    ReportOutcome(prompt, texts::kEmptyDone, texts::kEmptyFailedHead, run.Failures, preface);
    return std::move(run.Failures);
}

} // namespace fanout
