#include "Commands.h"

#include "DryRunReport.h"
#include "HostPrompts.h"
#include "fanout/Run.h"
#include "fanout/Texts.h"
#include "Report.h"
#include "TerminalDisplay.h"

#include <iostream>

namespace fanout::cli {

namespace {

// The emptying warning answered: by --yes (what a folder holding other destinations loses is
// still said), or by the user.
bool ConfirmEmptying(const std::vector<Path>& destinations, bool yes, IUserPrompt& prompt)
{
    if (!yes)
        return prompt.ConfirmWarning(EmptyWarningText(destinations));
    if (const std::string notes = HoldsOthersNotes(destinations); !notes.empty())
        prompt.Notice(notes.substr(0, notes.size() - 1));
    return true;
}

// A signal while the warning waited is the signal's status, not a No.
int Declined(const TStopSignals& signals) { return signals.Signal() ? 128 + signals.Signal() : kExitNothingDone; }

} // namespace

int EmptyNow(const TOptions& options, const TLists& lists, IUserPrompt& prompt, TStopSignals& signals)
{
    const std::vector<Path> dests = lists.Dests.Items();
    if (dests.empty()) {
        InputError("--empty-now needs at least one destination (--to or --dir-list)");
        return kExitNothingDone;
    }
    // A preview touches nothing and asks nothing.
    if (options.DryRun) {
        std::cerr << HoldsOthersNotes(dests);
        signals.Release();
        return WithLeftOut(PrintDryEmpty(dests, options.Progress == "json", std::cout), lists.LeftOut);
    }
    if (!ConfirmEmptying(dests, options.Yes, prompt))
        return Declined(signals);
    TTerminalDisplay display(ProgressMode(options.Progress));
    TRunResult result;
    bool stopped = false;
    THostOptions hosts;
    hosts.AcceptNewHosts = options.AcceptNewHosts;
    result.Failures = EmptyDestinations(dests, prompt, signals.Flag(), &display, &stopped, hosts);
    result.Status = stopped ? TRunStatus::Stopped : result.Failures.empty() ? TRunStatus::Done : TRunStatus::Failures;
    return Report(display, result, signals, lists.LeftOut);
}

int Copy(const TOptions& options, const TLists& lists, IUserPrompt& prompt, TStopSignals& signals)
{
    TCopyJob job;
    job.Sources = lists.Sources.Items();
    job.Destinations = lists.Dests.Items();
    job.Policy = PolicyOf(options.Policy);
    job.EmptyFirst = options.EmptyFirst;
    job.SkipIdentical = options.SkipIdentical;
    job.Hosts.AcceptNewHosts = options.AcceptNewHosts;
    // Passwords, passphrases and new hosts asked on the terminal, when someone is there.
    AskThrough(job.Hosts, TerminalHostAnswers(CanAskOnTerminal(options.Yes)));
    job.Verify = options.Verify;
    job.VerifyOnly = options.VerifyOnly;
    job.Checksums = options.Checksums;
    if (options.DryRun) {
        // The same lists the run would take: each entry once.
        std::vector<TSameEntry> leftOut;
        job = OnePerIdentity(job, leftOut);
        if (!leftOut.empty())
            std::cerr << SameEntryNotes(leftOut) << '\n';
        if (job.EmptyFirst)
            std::cerr << HoldsOthersNotes(job.Destinations);
        signals.Release();
        return PrintDryRun(BuildPlan(job.Sources), job, options.Progress == "json");
    }
    TPauseGate pause;
    TPauseSignals pauseSignals(pause);
    job.Pause = &pause;
    // The same warning the window's check box gives; it only matters when there is something to copy.
    if (job.EmptyFirst && !job.Sources.empty() && (!job.Destinations.empty() || options.Drive.Watch) &&
        !ConfirmEmptying(job.Destinations, options.Yes, prompt))
        return Declined(signals);

    job.Flush = options.Sync;
    // --yes answers the emptying warning only: running short of space, which the run
    // checks itself, is always asked.

    if (options.Drive.Watch) {
        if (job.Sources.empty()) {
            prompt.Notice(texts::kNothingToCopy);
            return kExitNothingDone;
        }
        return WatchDrives(job, options.Drive.Drives, options.Drive.PowerOff, ProgressMode(options.Progress), prompt,
                           signals);
    }
    TTerminalDisplay display(ProgressMode(options.Progress), job.Verify || job.VerifyOnly);
    job.Stop = signals.Flag();
    TRunResult result = RunCopy(job, prompt, display);
    EndWork(); // the run has ended: what it did decides the exit status
    return Report(display, result, signals, lists.LeftOut);
}

} // namespace fanout::cli
