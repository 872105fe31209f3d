/*
 * Drives a copy run. RunCopy checks the lists and the emptying guard, builds a plan of the
 * sources, optionally lets the caller refuse it on space, and then hands the plan and destinations
 * to TFanOut. It merges the plan's and the fan-out's failures and reports through both the prompt
 * and the display. CopyFileSource copies one file into one opened destination. EmptyDestinations
 * empties each destination against one shared keep set.
 */
#include "CopyRun.h"

#include "FanOut.h"
#include "FolderTree.h"
#include "RunGuards.h"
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
    // The source is named by its path relative to the working directory (AT_FDCWD). It is placed
    // under its own file name.
    CopyEntryWithPolicy(TSourceRef{AT_FDCWD, source.c_str(), true, nullptr}, false, source, folder,
                        FileNamePart(source), policy, run);
    Sys().Close(folder.Fd);
}

namespace {

std::string StoppedPreface(const TRunContext& run, std::uint64_t done, std::uint64_t total)
{
    // kStoppedCounts is formatted twice: first with the done count, then the result serves as the
    // format for the remaining count. For example, done 7 of 10 gives 7, then 3; done 12 of 10
    // shows 10, then 0.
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
    // The product is zero when either list is empty.
    if (sourceCount * destCount == 0) {
        prompt.Notice(texts::kNothingToCopy);
        return {TRunStatus::NothingToCopy, {}, {}, {}};
    }
    if (job.EmptyFirst) {
        // Checked before anything is touched, so a refusal leaves every disk as it was.
        if (auto pair = EmptyingWouldDestroySource(job.Sources, job.Destinations)) {
            prompt.Warning(texts::Format(texts::kEmptyGuard, DisplayPath(pair->first), DisplayPath(pair->second)), {});
            return {TRunStatus::Refused, {}, {}, {}};
        }
    }

    // Which folders emptying keeps is decided before anything is deleted.
    const TKeepSet keep = job.EmptyFirst ? KeepSetOf(job.Destinations) : TKeepSet{};
    display.RunStarted();
    TPlan plan = BuildPlan(job.Sources, job.Stop);
    // The space check runs only on a plan that finished and when a check is set. Refusing resets
    // the progress to 0.
    if (!plan.Stopped && job.CheckSpace && !job.CheckSpace(plan)) {
        display.RunEnded();
        display.ShowProgress(0);
        return {TRunStatus::Refused, {}, {}, {}};
    }
    TFanOutOptions options;
    options.Policy = job.Policy;
    options.EmptyFirst = job.EmptyFirst;
    options.Keep = &keep;
    options.Stop = job.Stop;
    options.Flush = job.Flush;
    options.ShareReads = job.ShareReads;
    TFanOut fanOut(plan, job.Destinations, options, prompt, &display);
    // A stopped plan still builds the fan-out but never runs it.
    if (!plan.Stopped)
        fanOut.Run();

    const bool stopped = plan.Stopped || fanOut.Stopped();
    // If the plan stopped, the stop place is the last source it reached, or the first listed
    // source when it reached none.
    Path stopPlace = plan.Stopped ? (plan.Sources.empty() ? job.Sources.front() : plan.Sources.back().Listed)
                                  : fanOut.StopPlace();
    // Plan failures come first, then the fan-out's, each in its own order.
    std::vector<TFailure> failures = std::move(plan.Failures);
    for (TFailure& failure : fanOut.Failures())
        failures.push_back(std::move(failure));
    TRunSummary summary = fanOut.Summary();
    summary.Stopped = stopped;
    if (!stopped)
        display.ShowProgress(100);
    display.RunEnded();
    display.Finished(summary);
    std::string preface;
    if (stopped) {
        TRunContext where(prompt);
        where.StoppedAt(stopPlace);
        // The total counts every item once per destination. For example, 5 items into 3
        // destinations gives 15.
        preface = StoppedPreface(where, fanOut.ItemsDone(), plan.Items * destCount);
    }
    ReportOutcome(prompt, texts::kCopyDone, texts::kCopyFailedHead, failures, preface);
    display.ShowProgress(0);

    // Stopped outranks failures, so a stopped run with failures reports Stopped.
    TRunStatus status = stopped ? TRunStatus::Stopped : failures.empty() ? TRunStatus::Done : TRunStatus::Failures;
    return {status, std::move(failures), stopPlace, std::move(summary)};
}

std::vector<TFailure> EmptyDestinations(const std::vector<Path>& destinations, IUserPrompt& prompt,
                                        const std::atomic<bool>* stop)
{
    // The keep set is computed once, before any emptying, so deletions in one destination cannot
    // change what the others keep.
    const TKeepSet keep = KeepSetOf(destinations);
    TRunContext run(prompt, nullptr, stop);
    for (const Path& dest : destinations) {
        // A stop is honoured only between destinations; EmptyFolder gets the same context.
        if (run.StopRequested())
            break;
        EmptyFolder(dest, keep, run);
    }
    const std::string preface = run.Stopped ? texts::Format(texts::kEmptyStopped, DisplayPath(run.StopPlace)) : "";
    ReportOutcome(prompt, texts::kEmptyDone, texts::kEmptyFailedHead, run.Failures, preface);
    return std::move(run.Failures);
}

} // namespace fanout
