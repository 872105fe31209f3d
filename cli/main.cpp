// fanout-cli: builds a job from the command line and runs it with the same core as the window.
#include "CopyRun.h"
#include "DriveCommands.h"
#include "DryRunReport.h"
#include "EmptyCount.h"
#include "Intake.h"
#include "ListFile.h"
#include "OpenFiles.h"
#include "PauseGate.h"
#include "Settings.h"
#include "SpaceCheck.h"
#include "StopSignals.h"
#include "SubfolderExpansion.h"
#include "TerminalDisplay.h"
#include "TerminalPrompt.h"
#include "UserTexts.h"
#include "Version.h"

#include <CLI/CLI.hpp>

#include <clocale>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>

using namespace fanout;

namespace {

enum TExit { kExitDone = 0, kExitFailures = 1, kExitNothingDone = 2 };

struct TOptions {
    std::vector<std::string> Sources;
    std::vector<std::string> Destinations;
    std::string Policy;
    bool EmptyFirst = false;
    bool EmptyNow = false;
    bool Yes = false;
    std::string Progress = "auto";
    std::vector<std::string> FileLists;
    std::vector<std::string> DirLists;
    bool Subfolders = false;
    std::optional<int> Levels;
    std::string SaveFileList;
    std::string SaveDirList;
    bool ListsOnly = false;
    bool Sync = false;
    bool DryRun = false;
    cli::TDriveOptions Drive;
    bool SkipIdentical = false;
    bool Verify = false;
    bool VerifyOnly = false;
    std::string Checksums;
};

const std::map<std::string, TSameFilePolicy> kPolicies = {
    {"overwrite", sfOverwrite}, {"skip", sfSkip}, {"ask", sfAsk}, {"rename", sfRename}};

cli::TProgressMode ProgressMode(const std::string& name)
{
    const std::map<std::string, cli::TProgressMode> modes = {{"auto", cli::TProgressMode::Auto},
                                                             {"plain", cli::TProgressMode::Plain},
                                                             {"json", cli::TProgressMode::Json},
                                                             {"none", cli::TProgressMode::None}};
    return modes.at(name);
}

void InputError(const std::string& what) { std::cerr << "fanout-cli: " << what << '\n'; }

// Builds both lists under the list rules. False on an input error (already reported).
// Names stay as typed: the report speaks of them in the user's own spelling, and two
// spellings of one folder are merged, and named, when the run starts.
// inputsLeftOut is set when an input was refused or missing and so left out with a
// notice: a root source, or list-file entries that no longer exist.
bool BuildLists(const TOptions& options, TFileList& sources, TDirList& dests, IUserPrompt& prompt,
                bool& inputsLeftOut)
{
    for (const std::string& source : options.Sources) {
        const TNamedInput taken = AddNamedSource(sources, source, prompt);
        if (taken.Error != 0) {
            InputError(DisplayPath(source) + ": " + SystemReason(taken.Error));
            return false;
        }
        inputsLeftOut = inputsLeftOut || taken.Refused;
    }
    std::vector<Path> mountsLeftOut;
    for (const std::string& dest : options.Destinations) {
        const TNamedFolder named = NamedDestination(dest);
        if (named.Error != 0) {
            InputError(DisplayPath(dest) + ": " + SystemReason(named.Error));
            return false;
        }
        const Path& folder = named.Folder;
        if (options.Subfolders)
            IndexDisk(dests, folder, {}, &mountsLeftOut);
        else if (options.Levels)
            IndexDisk2(dests, folder, *options.Levels, {}, &mountsLeftOut);
        else
            AddToDirList(dests, folder);
    }
    if (!mountsLeftOut.empty())
        prompt.Notice(MountsLeftOutNotice(mountsLeftOut));
    try {
        for (const std::string& file : options.FileLists) {
            bool missing = false;
            ImportFileList(sources, file, prompt, &missing);
            inputsLeftOut = inputsLeftOut || missing;
        }
        for (const std::string& file : options.DirLists) {
            bool missing = false;
            ImportDirList(dests, file, prompt, {}, &missing);
            inputsLeftOut = inputsLeftOut || missing;
        }
    } catch (const TFileError& e) {
        InputError(e.what());
        return false;
    }
    return true;
}

bool SaveLists(const TOptions& options, const TFileList& sources, const TDirList& dests, IUserPrompt& prompt)
{
    try {
        if (!options.SaveFileList.empty())
            ExportList(sources, texts::kFileListEmpty, prompt, [&] { return std::optional<Path>(options.SaveFileList); });
        if (!options.SaveDirList.empty())
            ExportList(dests, texts::kDirListEmpty, prompt, [&] { return std::optional<Path>(options.SaveDirList); });
    } catch (const TFileError& e) {
        InputError(e.what());
        return false;
    }
    return true;
}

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

// The exit status of a run that ended as result says, and result made to agree with it. A
// run that went to its end is done (or has failures) whenever a signal came; a signal that
// answered a question (the space check) before anything was touched is the run's stop.
template <class TWithLeftOut>
int ExitStatus(TRunResult& result, const cli::TStopSignals& signals, TWithLeftOut withLeftOut)
{
    const int bySignal = 128 + (signals.Signal() ? signals.Signal() : SIGINT);
    switch (result.Status) {
    case TRunStatus::Done: return withLeftOut(kExitDone);
    case TRunStatus::Failures: return kExitFailures;
    case TRunStatus::Stopped: return bySignal;
    case TRunStatus::NothingToCopy:
    case TRunStatus::Refused: break;
    }
    if (!signals.Signal())
        return kExitNothingDone;
    result.Status = TRunStatus::Stopped;
    return bySignal;
}

int Run(const TOptions& options, cli::TStopSignals& signals)
{
    cli::TTerminalPrompt prompt;
    TFileList sources;
    TDirList dests;
    bool inputsLeftOut = false;
    if (!BuildLists(options, sources, dests, prompt, inputsLeftOut))
        return kExitNothingDone;
    std::optional<cli::TDriveSession> drives;
    if (options.Drive.Any()) {
        const std::string wrong = cli::DriveOptionsError(options.Drive, !dests.empty(), options.EmptyNow, options.DryRun);
        if (!wrong.empty()) {
            InputError(wrong);
            return kExitNothingDone;
        }
        drives.emplace();
        if (options.Drive.Drives && !options.Drive.Watch &&
            !cli::AddDrives(options.Sources, !options.DryRun, dests, inputsLeftOut))
            return kExitNothingDone;
    }
    if (!SaveLists(options, sources, dests, prompt))
        return kExitNothingDone;
    if (options.ListsOnly)
        return inputsLeftOut ? kExitFailures : kExitDone;

    // What was left out of the lists is an item not done, though the run did all it had.
    auto withLeftOut = [&](int code) { return code == kExitDone && inputsLeftOut ? kExitFailures : code; };
    if (options.EmptyNow) {
        if (dests.empty()) {
            InputError("--empty-now needs at least one destination (--to or --dir-list)");
            return kExitNothingDone;
        }
        // A preview touches nothing and asks nothing.
        if (options.DryRun) {
            std::cerr << HoldsOthersNotes(dests.Items());
            signals.Release();
            return withLeftOut(cli::PrintDryEmpty(dests.Items(), options.Progress == "json", std::cout));
        }
        // A signal while the warning waits is the signal's status, not a No.
        if (!ConfirmEmptying(dests.Items(), options.Yes, prompt))
            return signals.Signal() ? 128 + signals.Signal() : kExitNothingDone;
        cli::TTerminalDisplay display(ProgressMode(options.Progress));
        TRunResult result;
        bool stopped = false;
        result.Failures = EmptyDestinations(dests.Items(), prompt, signals.Flag(), &display, &stopped);
        result.Status = stopped ? TRunStatus::Stopped
                        : result.Failures.empty() ? TRunStatus::Done
                                                  : TRunStatus::Failures;
        const int status = ExitStatus(result, signals, withLeftOut);
        display.Result(result, status);
        return status;
    }

    TCopyJob job;
    job.Sources = sources.Items();
    job.Destinations = dests.Items();
    job.Policy = options.Policy.empty() ? LoadSettings() : kPolicies.at(options.Policy);
    job.EmptyFirst = options.EmptyFirst;
    job.SkipIdentical = options.SkipIdentical;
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
        return cli::PrintDryRun(BuildPlan(job.Sources), job, options.Progress == "json");
    }
    TPauseGate pause;
    cli::TPauseSignals pauseSignals(pause);
    job.Pause = &pause;
    // The same warning the window's check box gives; it only matters when there is something to copy.
    if (job.EmptyFirst && !job.Sources.empty() && (!job.Destinations.empty() || options.Drive.Watch) &&
        !ConfirmEmptying(job.Destinations, options.Yes, prompt))
        return signals.Signal() ? 128 + signals.Signal() : kExitNothingDone;

    job.Flush = options.Sync;
    // --yes answers the emptying warning only: running short of space, which the run
    // checks itself, is always asked.

    if (options.Drive.Watch) {
        if (job.Sources.empty()) {
            prompt.Notice(texts::kNothingToCopy);
            return kExitNothingDone;
        }
        return cli::WatchDrives(job, options.Drive.Drives, options.Drive.PowerOff, ProgressMode(options.Progress),
                                prompt, signals);
    }
    cli::TTerminalDisplay display(ProgressMode(options.Progress), job.Verify || job.VerifyOnly);
    job.Stop = signals.Flag();
    TRunResult result = RunCopy(job, prompt, display);
    const int status = ExitStatus(result, signals, withLeftOut);
    display.Result(result, status);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    cli::TStopSignals signals;
    // The user's locale and the texts in its language; numbers keep the C form that
    // scripts read (--progress json).
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    texts::SetUpLanguage();
    RaiseOpenFileLimit(); // many destinations each keep a few folders open

    // Help lines in the usual form, "-t, --to DIR": the value's name alone, without CLI11's
    // validator and exclusion notes (the descriptions say those). The manual page follows it.
    struct THelpFormat : CLI::Formatter {
        std::string make_option_name(const CLI::Option* opt, bool positional) const override
        {
            if (positional)
                return opt->get_name(true, false);
            std::string names = opt->get_name(false, true);
            for (std::size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2))
                names.insert(at + 1, " ");
            return names;
        }
        std::string make_option_opts(const CLI::Option* opt) const override
        {
            if (opt->get_positional())
                return "...";
            std::string value = opt->get_type_name();
            return opt->get_type_size() == 0 || value.empty() ? std::string() : " " + value.substr(0, value.find(':'));
        }
    };
    auto format = std::make_shared<THelpFormat>();

    CLI::App app{"Copies every SOURCE (file or folder) into each destination folder.", "fanout-cli"};
    app.formatter(format);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", std::string("fanout-cli ") + FANOUT_PRODUCT_VERSION, "print the version and exit");
    TOptions o;
    app.add_option("SOURCE", o.Sources, "files and folders to copy");
    app.add_option("-t,--to", o.Destinations, "a destination folder; repeat for more (added with a trailing /)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    app.add_option("-p,--policy", o.Policy, "when a file of the same name exists: overwrite | skip | ask | rename "
                                            "(default: the window's saved choice, else rename)")
        ->type_name("NAME")
        ->check(CLI::IsMember({"overwrite", "skip", "ask", "rename"}));
    app.add_flag("-e,--empty-first", o.EmptyFirst, "empty each destination before copying into it");
    app.add_flag("--empty-now", o.EmptyNow, "only empty the destinations; copy nothing");
    app.add_flag("-y,--yes", o.Yes, "answer the emptying warning with Yes");
    app.add_option("--progress", o.Progress,
                   "auto | plain | json | none (auto: a live line when stderr is a terminal; json: one JSON object "
                   "per line on stdout)")
        ->type_name("MODE")
        ->check(CLI::IsMember({"auto", "plain", "json", "none"}));
    app.add_flag("--dry-run", o.DryRun, "print what the run would do, per destination, and touch nothing");
    app.add_flag("--sync", o.Sync, "write each destination's data to its disk before reporting done (safe to unplug)");
    app.add_flag("--skip-identical", o.SkipIdentical,
                 "leave a file that is already there with the same size and modification time as it is "
                 "(under every policy)");
    app.add_flag("--verify", o.Verify,
                 "read each copy back from its disk and check it against its source (XXH3-128; implies --sync); "
                 "a copy that differs is made once more, checked again and listed as failed");
    auto* verifyOnly = app.add_flag("--verify-only", o.VerifyOnly,
                                    "copy nothing: check the copies already in the destinations against the "
                                    "sources (missing, different or equal), the destinations in parallel");
    app.add_option("--checksums", o.Checksums,
                   "after the copy, write a checksum list NAME at the top of each destination (one line per file "
                   "placed or unchanged; check it later with: cd DEST && xxh128sum -c NAME)")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& name) {
                return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
                           ? "expected a file name without '/', got '" + name + "'"
                           : std::string();
            },
            ""));
    app.add_option("-F,--file-list", o.FileLists, "add sources from a list file (existing files and folders)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    app.add_option("-D,--dir-list", o.DirLists, "add destinations from a list file")
        ->type_name("FILE")
        ->allow_extra_args(false);
    auto* sub = app.add_flag("-s,--subfolders", o.Subfolders,
                             "add each --to folder with all its subfolders (not with --levels)");
    app.add_option("-l,--levels", o.Levels,
                   "add each --to folder with N levels of subfolders (0: the folder alone; not with --subfolders)")
        ->type_name("N")
        ->transform(CLI::Validator(
            [](std::string& n) {
                // Digits only, read as decimal ("010" is 10, not octal); a count too
                // long for an int is more levels than any tree has, so it is capped.
                if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos)
                    return "expected a whole number 0 or more, got '" + n + "'";
                n.erase(0, std::min(n.find_first_not_of('0'), n.size() - 1));
                if (n.size() > 9)
                    n = "999999999";
                return std::string();
            },
            ""))
        ->excludes(sub);
    app.add_option("--save-file-list", o.SaveFileList, "write the source list as built to FILE")->type_name("FILE");
    app.add_option("--save-dir-list", o.SaveDirList, "write the destination list as built (after expansion) to FILE")
        ->type_name("FILE");
    app.add_flag("--lists-only", o.ListsOnly, "build the lists (and write the --save-* files) and stop");
    cli::AddDriveOptions(app, o.Drive);
    verifyOnly->excludes(app.get_option("--empty-first"))
        ->excludes(app.get_option("--empty-now"))
        ->excludes(app.get_option("--dry-run"));
    app.footer("Exit status: 0 all done; 1 the run ended but items failed; 2 nothing was touched.");
    if (argc <= 1) { // nothing at all asked: say how to ask, as GNU tools do
        std::cerr << format->make_usage(&app, app.get_name()) << "Try 'fanout-cli --help' for more information.\n";
        return kExitNothingDone;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : kExitNothingDone;
    }
    return Run(o, signals);
}
