/*
 * Runs the drive side of the command line: it checks the drive options, turns --drives into
 * mounted destinations, and for --watch copies one job to every drive the watch reports, each
 * drive on its own thread. The event loop's thread owns the list of runs and sets their stop
 * flags. Each worker runs the copy, then unmounts and releases its drive and writes one line.
 * Questions from the workers pass through one mutex, and lines and closing summaries are written
 * under locks so rows from different drives do not mix. WatchDrives runs the loop of the
 * QCoreApplication that TDriveSession makes.
 */
#include "DriveCommands.h"

#include "Drives.h"
#include "DriveWatch.h"
#include "fanout/Texts.h"
#include "JsonText.h"
#include "WholeRows.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <optional>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>

namespace fanout::cli {

namespace {

using drives::TDrive;

// The questions of runs on many threads, one at a time on the terminal. The closing
// messages are left out: the drive's own line says how it ended.
class TSharedPrompt : public IUserPrompt {
public:
    // Only questions reach the wrapped prompt, each under the mutex, so one thread's question and
    // answer end before another's starts. Notice, NoticeDetails and Warning are dropped.
    explicit TSharedPrompt(IUserPrompt& inner) : inner_(inner) {}
    void Notice(const std::string&) override {}
    void NoticeDetails(const std::string&, const std::string&) override {}
    bool AskYesNo(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        return inner_.AskYesNo(text);
    }
    TAnswer AskYesNoAll(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        return inner_.AskYesNoAll(text);
    }
    TAnswer AskSameName(const std::string& text, const TSameName& facts) override
    {
        std::lock_guard lock(mutex_);
        return inner_.AskSameName(text, facts);
    }
    bool ConfirmWarning(const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        return inner_.ConfirmWarning(text);
    }
    void Warning(const std::string&, const std::string&) override {}

private:
    IUserPrompt& inner_;
    std::mutex mutex_;
};

// What is said of a drive that cannot be written to, so it is left out.
std::string ReadOnlyLine(const TDrive& d)
{
    // The same text serves the stderr line of --drives and the plain line of --watch.
    return texts::FormatArgs(texts::kDriveLeftOut, {drives::DisplayName(d), d.Device, texts::kDriveReadOnly});
}

// One line per drive as it starts, ends or fails, from any thread; JSON rows in json mode.
class TDriveLines {
public:
    // json picks JSON rows over the formatted lines for every line this object writes.
    explicit TDriveLines(bool json) : json_(json) {}
    void Started(const TDrive& d)
    {
        Say(d, "started", "",
            texts::FormatArgs(texts::kDriveStarted,
                              {drives::DisplayName(d), d.Device, texts::Bytes(d.Size), MountPoint(d)}));
    }
    void Done(const TDrive& d)
    {
        Say(d, "done", "", texts::FormatArgs(texts::kDriveDone, {drives::DisplayName(d), d.Device}));
    }
    void Failed(const TDrive& d, const std::string& reason)
    {
        Say(d, "failed", reason, texts::FormatArgs(texts::kDriveFailed, {drives::DisplayName(d), d.Device, reason}));
    }
    void ReadOnly(const TDrive& d)
    {
        Say(d, "left_out", texts::kDriveReadOnly, ReadOnlyLine(d));
    }

private:
    // A drive with no mount point shows an empty one.
    static std::string MountPoint(const TDrive& d) { return d.MountPoints.empty() ? "" : d.MountPoints.front(); }
    // The lock keeps a row from one worker thread from mixing with another's. In JSON the reason
    // is an empty string for started and done.
    void Say(const TDrive& d, const char* state, const std::string& reason, const std::string& line)
    {
        std::lock_guard lock(mutex_);
        if (json_)
            WriteRow("{\"type\":\"drive\",\"device\":" + JsonString(d.Device) + ",\"label\":" + JsonString(d.Label) +
                     ",\"size\":" + std::to_string(d.Size) + ",\"mount_point\":" + JsonString(MountPoint(d)) +
                     ",\"state\":\"" + state + "\",\"reason\":" + JsonString(reason) + "}");
        else
            WriteRow(line);
    }
    bool json_;
    std::mutex mutex_;
};

// A drive's run shows only its closing line (the terminal's), one run's at a time.
class TDriveDisplay : public IRunDisplay {
public:
    // lines is one mutex shared by every drive's display (CopyToDrive's static), so two runs
    // ending together print their summaries one after the other.
    explicit TDriveDisplay(std::mutex& lines) : lines_(lines) {}
    void RunStarted() override {}
    void ShowProgress(int) override {}
    void RunEnded() override {}
    void Finished(const TRunSummary& summary) override
    {
        std::lock_guard lock(lines_);
        closing_.Finished(summary);
    }

private:
    std::mutex& lines_;
    // With no progress mode, only Finished writes anything.
    TTerminalDisplay closing_{TProgressMode::None};
};

// One drive's copy, on its own thread.
struct TDriveRun {
    // Filled by the Arrived handler before the worker starts.
    TDrive Drive;
    // Stop and Removed are set on the event loop's thread and read by the worker. Finished is set
    // by the worker last, so Removed leaves ended runs alone.
    std::atomic<bool> Stop{false};
    std::atomic<bool> Removed{false};
    std::atomic<bool> Finished{false};
    // Joined by WatchDrives after the loop ends.
    std::thread Worker;
};

// Why a drive's run did not end well; empty when it did.
std::string FailureOf(const TRunResult& result)
{
    // Done gives the only empty reason, so a stopped run counts as failed.
    switch (result.Status) {
    case TRunStatus::Done: return "";
    case TRunStatus::Stopped: return texts::kStateStopped;
    case TRunStatus::NothingToCopy: return texts::kNothingToCopy;
    // Refused with no space shortfall falls through to the failed-items reason, as Failures does:
    // the count, then the first failure's path and reason when there is one.
    case TRunStatus::Refused:
        if (!result.SpaceShort.empty())
            return texts::FormatArgs(texts::kDriveTooSmall, {texts::Bytes(result.SpaceShort.front().Needed),
                                                             texts::Bytes(result.SpaceShort.front().Free)});
        break;
    case TRunStatus::Failures: break;
    }
    std::string reason = texts::FormatArgs(texts::kDriveItemsFailed, {std::to_string(result.Failures.size())});
    if (!result.Failures.empty())
        reason += ": " + DisplayPath(result.Failures.front().Item) + ": " + result.Failures.front().Reason;
    return reason;
}

// job is taken by value, so each worker changes only its own copy's destination, flush and stop.
void CopyToDrive(TDriveRun& run, TCopyJob job, bool powerOff, IUserPrompt& prompt, TDriveLines& lines,
                 drives::TDriveWatch& watch, std::atomic<int>& done, std::atomic<int>& failed)
{
    std::optional<TWork> work(std::in_place); // a second SIGINT abandons this drive
    // front() needs at least one mount point; the copy goes into the first.
    job.Destinations = {WithTrailingSlash(run.Drive.MountPoints.front())};
    job.Flush = true; // safe to pull once it says done
    job.Stop = &run.Stop;
    static std::mutex closingLines;
    TDriveDisplay display(closingLines);
    // Returns when the run ends or after run.Stop is set.
    const TRunResult result = RunCopy(job, prompt, display);
    std::string reason = FailureOf(result);
    // A drive already pulled out is neither forgotten nor unmounted. Release runs only if Unmount
    // succeeded, and its error becomes the reason only when the copy itself ended well.
    if (!run.Removed) {
        watch.Forget(run.Drive.ObjectPath);
        std::string error;
        if (!drives::Unmount(run.Drive, error) || !drives::Release(run.Drive, powerOff, error))
            reason = reason.empty() ? error : reason;
    }
    // A drive pulled out fails for that, whatever its files met first.
    if (run.Removed)
        reason = texts::kDriveRemoved;
    // Counted before it is said, and no more work once counted.
    if (reason.empty())
        ++done;
    else
        ++failed;
    // Ends this thread's TWork before the line is printed.
    work.reset();
    if (reason.empty())
        lines.Done(run.Drive);
    else
        lines.Failed(run.Drive, reason);
    // Set after the line, so a removal reported from here on leaves the run alone.
    run.Finished = true;
}

} // namespace

void AddDriveOptions(CLI::App& app, TDriveOptions& options)
{
    app.add_flag("--drives", options.Drives, texts::kHelpDrives);
    app.add_flag("--watch", options.Watch, texts::kHelpWatch);
    app.add_flag("--power-off", options.PowerOff, texts::kHelpPowerOff);
}

// The checks run in order and the first that fails is returned: --power-off without --watch gives
// that message even when other options also clash.
std::string DriveOptionsError(const TDriveOptions& options, bool destinationsGiven, bool emptyNow, bool dryRun)
{
    if (options.PowerOff && !options.Watch)
        return "--power-off needs --watch";
    if (options.Watch && destinationsGiven)
        return "--watch copies to drives only: not with --to or --dir-list";
    if (options.Watch && (emptyNow || dryRun))
        return std::string("--watch cannot be used with ") + (emptyNow ? "--empty-now" : "--dry-run");
    return "";
}

// argc and argv are static because QCoreApplication keeps references to them for its whole life.
// When an application already exists it is used, and app_ stays empty.
TDriveSession::TDriveSession()
{
    static int argc = 1;
    static char name[] = "fanout-cli";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    // Runs after the application is made, so numbers use the C form from here on.
    std::setlocale(LC_NUMERIC, "C");
}

TDriveSession::~TDriveSession() = default;

// Returns false only when the drive list cannot be had; when no drive is added it says so and
// still returns true.
bool AddDrives(const std::vector<std::string>& sources, bool mount, TDirList& dests, bool& leftOut)
{
    std::vector<TDrive> offered, readOnly;
    std::string error;
    if (!drives::OfferedDrives(sources, offered, error, &readOnly)) {
        std::cerr << "fanout-cli: " << error << '\n';
        return false;
    }
    // Read-only drives are only said, never added, and do not set leftOut.
    for (const TDrive& d : readOnly)
        std::cerr << "fanout-cli: " << ReadOnlyLine(d) << '\n';
    bool added = false;
    for (TDrive& d : offered) {
        // With mount false (a dry run), a drive that is not yet mounted is skipped without a word.
        if (d.MountPoints.empty() && !mount)
            continue;
        // A failed mount is said, leaves the drive out and sets leftOut; the loop goes on with the
        // others.
        if (!drives::Mount(d, error)) {
            std::cerr << "fanout-cli: " << error << '\n';
            leftOut = true;
            continue;
        }
        AddToDirList(dests, WithTrailingSlash(d.MountPoints.front()));
        added = true;
    }
    if (!added)
        std::cerr << "fanout-cli: " << texts::kNoDrives << '\n';
    return true;
}

int WatchDrives(const TCopyJob& job, bool takePresent, bool powerOff, TProgressMode mode, IUserPrompt& prompt,
                const TStopSignals& stopSignals)
{
    TSharedPrompt shared(prompt);
    TDriveLines lines(mode == TProgressMode::Json);
    // A std::list keeps each TDriveRun at a fixed address while more are added, which each
    // worker's reference to its run needs.
    std::list<TDriveRun> runs; // on the event loop's thread only; each run stays until the end
    std::atomic<int> done{0}, failed{0};
    // Set right after the watch is built and before Start; Arrived hands *watch to each worker.
    drives::TDriveWatch* watch = nullptr;

    drives::TDriveWatch::TEvents events;
    events.Arrived = [&](const TDrive& d) {
        lines.Started(d);
        TDriveRun& run = runs.emplace_back();
        run.Drive = d;
        // Each thread gets its own copy of job. Everything else is passed by reference and must
        // outlive the thread, which the joins at the end see to.
        run.Worker = std::thread(CopyToDrive, std::ref(run), job, powerOff, std::ref(shared), std::ref(lines),
                                 std::ref(*watch), std::ref(done), std::ref(failed));
    };
    // A drive that could not be mounted counts as failed without a run.
    events.NotMounted = [&](const TDrive& d, const std::string& error) {
        lines.Failed(d, error);
        ++failed;
    };
    events.ReadOnly = [&](const TDrive& d) { lines.ReadOnly(d); };
    // Marks every unfinished run on that drive: it stops, skips the unmount and reports the
    // removal.
    events.Removed = [&](const std::string& objectPath) {
        for (TDriveRun& run : runs)
            if (run.Drive.ObjectPath == objectPath && !run.Finished) {
                run.Removed = true;
                run.Stop = true;
            }
    };
    drives::TDriveWatch drivesWatch(std::vector<std::string>(job.Sources.begin(), job.Sources.end()), events);
    watch = &drivesWatch;
    std::string error;
    // A failed Start returns 2 before any run exists, so no thread needs joining.
    if (!drivesWatch.Start(takePresent, error)) {
        std::cerr << "fanout-cli: " << error << '\n';
        return 2;
    }
    std::cerr << texts::kWatchWaiting << std::endl;
    EndWork(); // waiting abandons nothing: only the drives being copied are work

    // The stop signal only sets a flag; the loop looks at it a few times a second.
    QTimer stopLook;
    // Checks the flag every 100 ms, as started below.
    QObject::connect(&stopLook, &QTimer::timeout, [&] {
        if (stopSignals.Flag()->load())
            QCoreApplication::quit();
    });
    stopLook.start(100);
    // A stop asked before this point skips the loop entirely.
    if (!stopSignals.Flag()->load())
        QCoreApplication::exec();
    // Every run is told to stop before any is joined, so the drives wind down together rather than
    // one after another.
    for (TDriveRun& run : runs)
        run.Stop = true;
    for (TDriveRun& run : runs)
        run.Worker.join();
    std::cerr << texts::FormatArgs(texts::kWatchTotals, {std::to_string(done.load()), std::to_string(failed.load())})
              << std::endl;
    // Any failed drive, one stopped or pulled out included, gives 1.
    return failed ? 1 : 0;
}

} // namespace fanout::cli
