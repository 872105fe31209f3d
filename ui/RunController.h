// The window's long commands on a worker thread: the copy run and the empty-now command
// work there, the window only shows what they report. Facts reach the window through
// queued signals, coalesced to a few a second; every message and question of the run is
// shown on the window's thread, one at a time, while the worker waits for the answer.
#pragma once

#include "fanout/Run.h"
#include "PathList.h"

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace fanout::ui {

enum class TRunKind { Copy, Empty, Expand, Preview, Import };

// A run's closing message, as the window is about to show it.
struct TClosingMessage {
    TRunKind Kind = TRunKind::Copy;
    bool Warning = false; // failures, or a stop; otherwise the done notice
    std::string Text;
    std::string Details; // behind the text: the destinations' summary, the failures
    const TRunSummary* Summary = nullptr; // of a copy run
};

// What a preview found, made off the window's thread.
struct TPreview {
    std::string Head;  // what the box says first
    std::string Notes; // the options in effect, entries left out, room lacking
    // Each destination's entries in list order; the sources that cannot be read first,
    // under an empty destination.
    std::vector<TDryRunDestination> Destinations;
    std::string Lines; // the whole preview as its lines, as saved
};

class TRunController : public QObject {
    Q_OBJECT
public:
    // prompt shows the run's messages and questions; it is called on this object's thread
    // only, and must outlive the controller.
    explicit TRunController(IUserPrompt& prompt, QObject* parent = nullptr);
    // A run still working is stopped; its questions are answered No unseen, its closing
    // message is dropped, and the worker is waited for.
    ~TRunController() override;

    // From a Start until Ended has been emitted.
    bool Running() const { return worker_.joinable(); }
    TRunKind Kind() const { return kind_; }
    // Starts RunCopy with job on the worker. job.Stop is this controller's; the run's
    // questions (the space check among them) come to the window's prompt.
    void StartCopy(TCopyJob job);
    // Starts the retry of what the last copy run (or retry) could not do (RetryJobs of
    // it): RunRetry on the worker, as a copy run.
    void StartRetry();
    // Whether the closing report of the copy run that ended was answered with its retry
    // command; the window then starts the retry. The runs that would be made.
    bool RetryAsked() const { return retryAsked_; }
    std::vector<TCopyJob> RetryOfLast() const;
    // Starts EmptyDestinations on the worker.
    void StartEmpty(std::vector<Path> destinations);
    // Works out on the worker what job would do, touching nothing (the dry run of the
    // lists as the run takes them); PreviewReady gives its lines.
    void StartPreview(TCopyJob job);
    // The same for the empty-now command: what emptying destinations would remove.
    void StartEmptyPreview(std::vector<Path> destinations);
    // Adds each of folders with its subfolders (levels below it; all when negative) to a
    // copy of list on the worker. ListGrew shows the list growing; ExpansionDone gives it
    // whole (as far as it got, after a stop).
    void StartExpansion(TDirList list, std::vector<Path> folders, int levels);
    // Imports the list file into a copy of list on the worker (a long list is tens of
    // thousands of look-ups); what is left out is told through the prompt. Once ImportDone
    // is emitted, TakeImported hands the list over (moved: a copy of 50,000 names alone
    // held the window for 0.2 s).
    void StartImport(TFileList list, Path file);
    TFileList TakeImported() { return std::move(imported_); }
    // Asks the run to stop: each destination discards the file it is writing and the run
    // ends at the next file boundary.
    void Stop();
    bool StopRequested() const { return stop_.load(); }
    // Holds a copy run at its next chunk of data, file or source, and lets it go on; a
    // stop while paused stops. A new run starts unpaused.
    void Pause();
    void Resume();
    bool Paused() const { return pause_ && pause_->Paused(); }
    // The gate of the run now: how many of its threads hold there (a watcher's view).
    const TPauseGate& PauseGate() const { return *pause_; }
    // Whether the worker waits for a message or question to be answered.
    bool Waiting() const;
    // The window is closing: every question from now on is answered No unseen and the
    // closing message is not shown.
    void Quiet();
    bool IsQuiet() const { return quiet_.load(); }

    // Called on this object's thread just before the closing message is shown; not when
    // the controller is quiet.
    std::function<void(const TClosingMessage&)> BeforeClosing;

    // The last copy run's result, once Ended has been emitted.
    const TRunResult& LastResult() const { return result_; }
    // The worker's thread while it runs.
    std::thread::id WorkerId() const { return workerId_; }

    // At most this often the progress facts are passed on.
    static constexpr std::chrono::milliseconds kProgressInterval{150};
    // and the growing destination list.
    static constexpr std::chrono::milliseconds kListInterval{250};

signals:
    // The copy run began (both lists held entries), or the emptying began.
    void Started(fanout::ui::TRunKind kind);
    void PercentChanged(int percent);
    void ProgressChanged(const fanout::TRunProgress& progress);
    // The copying is over; the closing message follows.
    void CopyEnded();
    void Finished(const fanout::TRunSummary& summary);
    // The destination list while subfolders are being added, and once they are.
    void ListGrew(const fanout::TDirList& list);
    void ExpansionDone(const fanout::TDirList& list);
    void ImportDone();
    // What the preview found (a stopped preview gives what it found so far).
    void PreviewReady(std::shared_ptr<const fanout::ui::TPreview> preview);
    // Everything is over and the worker has ended; Running() is false.
    void Ended(fanout::ui::TRunKind kind);
    // From the worker: its last step is done.
    void WorkerDone(QPrivateSignal);

private:
    class TRelay;
    class TDisplay;
    struct TRequest {
        const std::function<void()>* Call = nullptr;
        bool Serving = false;
        bool Done = false;
    };

    void Begin(TRunKind kind);
    // The job's hosts ask their questions (a new host's key, passwords) here, one at a
    // time, on this object's thread.
    void AskHostsHere(TCopyJob& job);
    // On the worker: runs call on this object's thread and waits for it. Returns at once,
    // without calling, when the controller is quiet or going away.
    void OnUiThread(const std::function<void()>& call);
    // On this object's thread: answers the request the worker waits on.
    void ServeRequest();
    void Join();
    // On this object's thread: a message of the run, the closing one made whole.
    void Message(bool warning, const std::string& text, const std::string& details);

    IUserPrompt& prompt_;
    std::unique_ptr<TRelay> relay_;
    std::unique_ptr<TDisplay> display_;
    std::thread worker_;
    std::thread::id workerId_;
    TRunKind kind_ = TRunKind::Copy;
    std::atomic<bool> stop_{false};
    std::atomic<bool> quiet_{false};
    std::unique_ptr<TPauseGate> pause_ = std::make_unique<TPauseGate>(); // the copy run's, new for each
    TRunResult result_;
    TFileList imported_; // the worker's until ImportDone
    std::vector<TCopyJob> lastJobs_; // the runs of the last copy or retry, as started
    bool retryAsked_ = false;

    // Written by the worker before the closing message, read on this thread while it is shown.
    std::optional<TRunSummary> summary_;
    bool closingShown_ = false;

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    TRequest* pending_ = nullptr;
    bool servePosted_ = false;
    bool closing_ = false;
};

} // namespace fanout::ui

Q_DECLARE_METATYPE(fanout::TRunProgress)
Q_DECLARE_METATYPE(fanout::TRunSummary)
Q_DECLARE_METATYPE(fanout::ui::TRunKind)
Q_DECLARE_METATYPE(fanout::TDirList) // the file list's type too
