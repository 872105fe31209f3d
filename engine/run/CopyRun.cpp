#include "CopyRun.h"

#include "FanOut.h"
#include "HostEmptyNow.h"
#include "HostIdentity.h"
#include "Emptying.h"
#include "RunGuards.h"
#include "SpaceCheck.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unistd.h>

namespace fanout {

namespace {

std::string StoppedPreface(const TRunContext& run, std::uint64_t done, std::uint64_t total)
{
    std::string text = texts::Format(texts::kCopyStopped, DisplayPath(run.StopPlace));
    std::string counts = texts::Format(texts::kStoppedCounts, static_cast<int>(std::min<std::uint64_t>(done, total)));
    counts = texts::Format(counts.c_str(), static_cast<int>(total > done ? total - done : 0));
    return text + "\n" + counts;
}

} // namespace

TCopyJob OnePerIdentity(const TCopyJob& job, std::vector<TSameEntry>& leftOut)
{
    TCopyJob once = job;
    once.Sources = OnePerIdentity(job.Sources, leftOut);
    // Folders on other computers are one by what ssh would reach (HostFolderKey), the
    // rest by their identity here; the list's order is kept.
    std::vector<Path> local;
    for (const Path& dest : job.Destinations)
        if (!NamesHost(dest))
            local.push_back(dest);
    const std::vector<Path> localKept = OnePerIdentity(local, leftOut);
    std::unordered_map<std::string, Path> hosts;
    once.Destinations.clear();
    std::size_t next = 0; // localKept is local in order, less those left out
    for (const Path& dest : job.Destinations) {
        if (!NamesHost(dest)) {
            if (next < localKept.size() && localKept[next] == dest)
                once.Destinations.push_back(localKept[next++]);
            continue;
        }
        const std::optional<THostFolder> host = ParseHostFolder(dest);
        if (!host) { // a name that cannot be a host folder's: its run says so
            once.Destinations.push_back(dest);
            continue;
        }
        auto [at, fresh] = hosts.emplace(HostFolderKey(*host, job.Hosts), dest);
        if (fresh)
            once.Destinations.push_back(dest);
        else
            leftOut.push_back({dest, at->second, true});
    }
    return once;
}

std::string SameEntryNotes(const std::vector<TSameEntry>& leftOut)
{
    std::string notes;
    for (const TSameEntry& entry : leftOut)
        notes += (notes.empty() ? "" : "\n") + DisplayPath(entry.Entry) + ": " + SameEntryReason(entry);
    return notes;
}

namespace {

// The file systems that may be too small, when the user would rather not go on; empty to go on.
std::vector<TSpaceShortfall> NoRoom(const TPlan& plan, const TCopyJob& job, IUserPrompt& prompt)
{
    std::vector<TSpaceShortfall> shortfalls = CheckSpace(plan, job.Destinations, job.EmptyFirst);
    if (!shortfalls.empty() && prompt.ConfirmWarning(SpaceWarningText(shortfalls)))
        shortfalls.clear();
    return shortfalls;
}

// The end of a run of walk (a copy, or a check of the copies there) over plan: the
// failures of both, the summary, the display's last steps and the closing message, with
// notes after it.
template <class TWalkOf>
TRunResult CloseRun(TWalkOf& walk, TPlan& plan, const TCopyJob& job, IUserPrompt& prompt, IRunDisplay& display,
                    const char* doneText, const char* failedHead, const std::string& notes)
{
    const bool stopped = plan.Stopped || walk.Stopped();
    const Path stopPlace = plan.Stopped ? (plan.Sources.empty() ? job.Sources.front() : plan.Sources.back().Listed)
                                        : walk.StopPlace();
    std::vector<TFailure> failures = std::move(plan.Failures);
    for (TFailure& failure : walk.Failures())
        failures.push_back(std::move(failure));
    TRunSummary summary = walk.Summary();
    summary.Stopped = stopped;
    if (!stopped)
        display.ShowProgress(100);
    display.RunEnded();
    display.Finished(summary);
    std::string preface;
    if (stopped) {
        TRunContext where(prompt);
        where.StoppedAt(stopPlace);
        preface = StoppedPreface(where, walk.ItemsDone(), plan.Items * job.Destinations.size());
    }
    ReportOutcome(prompt, doneText, failedHead, failures, preface, notes);
    display.ShowProgress(0);
    const TRunStatus status = stopped ? TRunStatus::Stopped : failures.empty() ? TRunStatus::Done : TRunStatus::Failures;
    return {status, std::move(failures), stopPlace, std::move(summary), {}, {}, {}, {}};
}

// The check of the copies already there, reported as a run is.
TRunResult CheckOnce(const TCopyJob& job, IUserPrompt& prompt, IRunDisplay& display, const std::string& notes)
{
    display.RunStarted();
    TPlan plan = BuildPlan(job.Sources, job.Stop);
    TFanOutOptions options;
    options.CheckOnly = true;
    options.Stop = job.Stop;
    options.Pause = job.Pause;
    TFanOut check(plan, job.Destinations, options, prompt, &display);
    if (!plan.Stopped)
        check.Run();
    return CloseRun(check, plan, job, prompt, display, texts::kCheckDone, texts::kCheckFailedHead, notes);
}

// A run that ended before anything was done: its status alone.
TRunResult OnlyStatus(TRunStatus status)
{
    TRunResult result;
    result.Status = status;
    return result;
}

// The files that may be partial files a killed run left, for the closing message.
std::string PartialsLeftNotes(const std::vector<Path>& left)
{
    if (left.empty())
        return {};
    std::string notes = texts::kPartialsLeft;
    for (const Path& path : left)
        notes += "\n" + DisplayPath(path);
    return notes;
}

std::string JoinNotes(const std::string& a, const std::string& b)
{
    return a.empty() ? b : b.empty() ? a : a + "\n\n" + b;
}

// The run of job whose lists hold each entry once; notes name what was left out.
TRunResult RunOnce(const TCopyJob& job, IUserPrompt& prompt, IRunDisplay& display, const std::string& notes)
{
    const std::size_t sourceCount = job.Sources.size();
    const std::size_t destCount = job.Destinations.size();
    if (sourceCount * destCount == 0) {
        prompt.Notice(texts::kNothingToCopy);
        return OnlyStatus(TRunStatus::NothingToCopy);
    }
    if (job.VerifyOnly)
        return CheckOnce(job, prompt, display, notes);
    // Which folders emptying keeps is decided before anything is deleted.
    const TKeepSet keep = job.EmptyFirst ? KeepSetOf(job.Destinations) : TKeepSet{};
    display.RunStarted();
    TPlan plan = BuildPlan(job.Sources, job.Stop);
    if (job.EmptyFirst && !plan.Stopped) {
        if (auto pair = EmptyingWouldRemoveSource(plan, job.Destinations, keep)) {
            display.RunEnded();
            display.ShowProgress(0);
            prompt.Warning(texts::Format(texts::kEmptyGuard, DisplayPath(pair->first), DisplayPath(pair->second)), {});
            return OnlyStatus(TRunStatus::Refused);
        }
    }
    // Whether the destinations have room, asked once the plan is made and before anything
    // is touched: a No refuses the run.
    if (std::vector<TSpaceShortfall> shortfalls = plan.Stopped ? std::vector<TSpaceShortfall>{} : NoRoom(plan, job, prompt);
        !shortfalls.empty()) {
        display.RunEnded();
        display.ShowProgress(0);
        TRunResult refused = OnlyStatus(TRunStatus::Refused);
        refused.SpaceShort = std::move(shortfalls);
        return refused;
    }
    TFanOutOptions options;
    options.Policy = job.Policy;
    options.EmptyFirst = job.EmptyFirst;
    options.Keep = &keep;
    options.Stop = job.Stop;
    options.Pause = job.Pause;
    options.Flush = job.Flush || job.Verify;
    options.SkipIdentical = job.SkipIdentical;
    options.Hosts = job.Hosts;
    options.FilesInFlight = job.FilesInFlight;
    options.Verify = job.Verify;
    options.KeepSums = !job.ListRoots.empty() && !job.Checksums.empty();
    options.Checksums = options.KeepSums ? std::string() : job.Checksums;
    options.ShareReads = job.ShareReads;
    TFanOut fanOut(plan, job.Destinations, options, prompt, &display);
    if (!plan.Stopped)
        fanOut.Run();

    std::vector<Path> partialsLeft = fanOut.PartialsLeft();
    TRunResult result = CloseRun(fanOut, plan, job, prompt, display, texts::kCopyDone, texts::kCopyFailedHead,
                                 JoinNotes(notes, PartialsLeftNotes(partialsLeft)));
    result.PartialsLeft = std::move(partialsLeft);
    if (options.KeepSums) {
        std::vector<TSumLines> sums = fanOut.Sums();
        for (std::size_t d = 0; d < sums.size(); ++d)
            result.Sums.emplace_back(job.Destinations[d], std::move(sums[d]));
    }
    return result;
}

} // namespace

TRunResult RunCopy(const TCopyJob& listed, IUserPrompt& prompt, IRunDisplay& display)
{
    std::vector<TSameEntry> leftOut;
    const TCopyJob job = OnePerIdentity(listed, leftOut);
    TRunResult result = RunOnce(job, prompt, display, SameEntryNotes(leftOut));
    result.LeftOut = std::move(leftOut);
    return result;
}


std::vector<TFailure> EmptyDestinations(const std::vector<Path>& destinations, IUserPrompt& prompt,
                                        const std::atomic<bool>* stop, IRunDisplay* display, bool* stopped,
                                        const THostOptions& hosts)
{
    const TKeepSet keep = KeepSetOf(destinations);
    TRunContext run(prompt, nullptr, stop);
    run.KeepEntries = display && display->WantsEntries();
    for (std::size_t d = 0; d < destinations.size(); ++d) {
        if (run.StopRequested())
            break;
        if (NamesHost(destinations[d]))
            EmptyHostDestination(destinations[d], destinations, hosts, run);
        else
            EmptyFolder(destinations[d], keep, run);
        for (TEntryEvent& e : run.TakeEntries()) {
            e.Destination = d;
            display->Entry(e);
        }
    }
    const std::string preface = run.Stopped ? texts::Format(texts::kEmptyStopped, DisplayPath(run.StopPlace)) : "";
    ReportOutcome(prompt, texts::kEmptyDone, texts::kEmptyFailedHead, run.Failures, preface);
    if (stopped)
        *stopped = run.Stopped;
    return std::move(run.Failures);
}

} // namespace fanout
