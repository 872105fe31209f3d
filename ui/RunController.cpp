/*
 * Runs the window's long commands on a worker thread, one at a time: a copy, a retry, an emptying,
 * the two previews, a subfolder expansion and a list import. It brings their questions, messages
 * and progress back to the window's thread. TRelay forwards every prompt call through OnUiThread,
 * which queues ServeRequest on the controller's thread and blocks the worker until the call has
 * run or been dropped. TDisplay turns progress into throttled signals. Each Start returns if a
 * worker is running, calls Begin to reset the shared state, and starts a worker that ends by
 * emitting WorkerDone, whose queued Join joins it and emits Ended.
 */
#include "RunController.h"

#include "fanout/Run.h"
#include "fanout/Texts.h"
#include "ListFile.h"
#include "QtPrompt.h"
#include "RunTexts.h"
#include "SubfolderExpansion.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <sys/resource.h>
#include <unistd.h>

namespace fanout::ui {

namespace {

// How much nicer than the window the threads of its commands run (a run's own workers,
// made by its thread, inherit it): the window's thread, and the painting helpers it starts,
// get the processor first when a run keeps every core busy, so the window never waits
// its turn behind the run it shows.
constexpr int kNicerThanTheWindow = 5;

// On the thread of a command, first of all.
void YieldToTheWindow()
{
    // getpriority may return -1 as a real value, so errno is cleared first and checked instead of
    // the result. On Linux, with PRIO_PROCESS, a thread id sets only that thread's niceness.
    const id_t thread = static_cast<id_t>(::gettid());
    // The new niceness is capped at 19, the highest: 0 becomes 5 and 17 becomes 19.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        (void)::setpriority(PRIO_PROCESS, thread, std::min(now + kNicerThanTheWindow, 19));
}

// Puts a newline only between lines: "" then "a" gives "a", then "b" gives "a\nb".
void AddLine(std::string& lines, const std::string& line) { lines += (lines.empty() ? "" : "\n") + line; }

} // namespace

// The prompt the run sees: every call goes to the window's thread and waits there.
class TRunController::TRelay : public IUserPrompt {
public:
    // The by-reference captures of each method stay valid because OnUiThread returns only after
    // the call has run or been dropped.
    explicit TRelay(TRunController& c) : c_(c) {}
    void Notice(const std::string& text) override
    {
        c_.OnUiThread([&] { c_.Message(false, text, {}); });
    }
    void NoticeDetails(const std::string& text, const std::string& details) override
    {
        c_.OnUiThread([&] { c_.Message(false, text, details); });
    }
    bool AskYesNo(const std::string& text) override
    {
        // If the question is dropped, because the window is closing or quiet, the call never runs
        // and false stands, so a dropped question never agrees.
        bool yes = false;
        c_.OnUiThread([&] { yes = c_.prompt_.AskYesNo(text); });
        return yes;
    }
    TAnswer AskYesNoAll(const std::string& text) override
    {
        // As in AskYesNo, a dropped question leaves No.
        TAnswer answer = TAnswer::No;
        c_.OnUiThread([&] { answer = c_.prompt_.AskYesNoAll(text); });
        return answer;
    }
    TAnswer AskSameName(const std::string& text, const TSameName& facts) override
    {
        TAnswer answer = TAnswer::No;
        c_.OnUiThread([&] { answer = c_.prompt_.AskSameName(text, facts); });
        return answer;
    }
    bool ConfirmWarning(const std::string& text) override
    {
        bool yes = false;
        c_.OnUiThread([&] { yes = c_.prompt_.ConfirmWarning(text); });
        return yes;
    }
    void Warning(const std::string& text, const std::string& details) override
    {
        c_.OnUiThread([&] { c_.Message(true, text, details); });
    }

private:
    TRunController& c_;
};

// The display the run sees, on the worker: the facts are kept and passed on as signals,
// the latest of them at most every kProgressInterval; the run's first and last figures,
// and the end, at once.
class TRunController::TDisplay : public IRunDisplay {
public:
    // Used only from the run's thread, and it sends nothing to the window except through the
    // controller's signals.
    explicit TDisplay(TRunController& c) : c_(c) {}
    void Reset()
    {
        // A percent of -1 means there is no figure yet or none sent. sent_ goes back to the
        // clock's zero point, and fresh_ is cleared so no progress from the last run is sent.
        percent_ = sentPercent_ = -1;
        fresh_ = false;
        sent_ = {};
    }
    void RunStarted() override
    {
        Reset();
        emit c_.Started(TRunKind::Copy);
    }
    void ShowProgress(int percent) override
    {
        percent_ = percent;
        // Percentages 0 and 100 go out at once, so the bar's start and end are never held back by
        // the throttle.
        if (percent == 0 || percent == 100)
            Send();
        else
            SendInAWhile();
    }
    void Progress(const TRunProgress& progress) override
    {
        progress_ = progress;
        fresh_ = true;
        // fresh_ marks the progress as unsent. An update the throttle skips goes out with a later
        // call or with RunEnded's Send.
        SendInAWhile();
    }
    void RunEnded() override
    {
        // The last figures are sent before CopyEnded, so the window has them when it sees the end.
        Send();
        emit c_.CopyEnded();
    }
    void Finished(const TRunSummary& summary) override
    {
        // Kept so that Message can build the closing report from the summary and recognise the
        // messages after it as closing.
        c_.summary_ = summary;
        emit c_.Finished(summary);
    }

private:
    using TClock = std::chrono::steady_clock;
    void SendInAWhile()
    {
        // Sends only when kProgressInterval has passed since the last send. In between, only the
        // latest values are kept, and older ones are replaced unsent.
        if (TClock::now() - sent_ >= kProgressInterval)
            Send();
    }
    void Send()
    {
        sent_ = TClock::now();
        if (fresh_) {
            fresh_ = false;
            emit c_.ProgressChanged(progress_);
        }
        // The percent is emitted only when it differs from the last one sent, so resending the
        // same figure emits nothing.
        if (percent_ >= 0 && percent_ != sentPercent_) {
            sentPercent_ = percent_;
            emit c_.PercentChanged(percent_);
        }
    }

    TRunController& c_;
    TRunProgress progress_;
    bool fresh_ = false;
    int percent_ = -1, sentPercent_ = -1;
    TClock::time_point sent_{};
};

TRunController::TRunController(IUserPrompt& prompt, QObject* parent)
    : QObject(parent), prompt_(prompt), relay_(std::make_unique<TRelay>(*this)),
      display_(std::make_unique<TDisplay>(*this))
{
    // Registered so these types can travel in queued signals from the worker to the window's
    // thread.
    qRegisterMetaType<fanout::TRunProgress>();
    qRegisterMetaType<fanout::TRunSummary>();
    qRegisterMetaType<fanout::ui::TRunKind>();
    qRegisterMetaType<fanout::TDirList>();
    qRegisterMetaType<std::shared_ptr<const fanout::ui::TPreview>>();
    // Queued, because WorkerDone is emitted on the worker and a thread cannot join itself. Join
    // therefore runs on the controller's thread once the worker's lambda has finished.
    connect(this, &TRunController::WorkerDone, this, &TRunController::Join, Qt::QueuedConnection);
}

TRunController::~TRunController()
{
    // Stops and wakes a paused run and makes later questions return at once. A question queued but
    // not yet on screen is marked done so its worker can go on to its end, and one being shown
    // would already have been answered.
    stop_ = true;
    pause_->Wake();
    quiet_ = true;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // A question being shown now would be answered before this could be reached.
        if (pending_ && !pending_->Serving) {
            pending_->Done = true;
            pending_ = nullptr;
            answered_.notify_all();
        }
    }
    // Joined here, since no queued Join can run once the controller is being destroyed.
    if (worker_.joinable())
        worker_.join();
}

void TRunController::Begin(TRunKind kind)
{
    // Called by each Start before its worker exists. It makes a fresh pause gate, clears the stop
    // flag and clears Message's per-run state, so that one run's summary, closing message or retry
    // choice never carries into the next.
    kind_ = kind;
    stop_ = false;
    pause_ = std::make_unique<TPauseGate>();
    quiet_ = false;
    summary_.reset();
    closingShown_ = false;
    retryAsked_ = false;
    result_ = {};
    display_->Reset();
}

void TRunController::AskHostsHere(TCopyJob& job)
{
    // The host questions go through OnUiThread like the relay's. A prompt that is not an
    // IWindowPrompt gets no secret (nullopt) and is asked the trust question as Yes or No.
    auto* window = dynamic_cast<IWindowPrompt*>(&prompt_);
    THostAnswers answers;
    answers.Secret = [this, window](const std::string& prompt, bool) {
        std::optional<std::string> secret;
        if (window)
            OnUiThread([&] { secret = window->AskSecret(prompt); });
        return secret;
    };
    answers.TrustNewHost = [this, window](const THostKeyQuestion& question) {
        bool yes = false;
        OnUiThread([&] {
            yes = window ? window->TrustNewHost(question)
                         : prompt_.AskYesNo(texts::FormatArgs(texts::kHostTrustQuestion,
                                                              {question.Host, question.KeyType, question.Fingerprint}));
        });
        return yes;
    };
    AskThrough(job.Hosts, std::move(answers));
}

void TRunController::StartCopy(TCopyJob job)
{
    if (Running())
        return;
    Begin(TRunKind::Copy);
    AskHostsHere(job);
    // The job points at the controller's stop flag and pause gate, which is how Stop and Pause
    // reach the engine. lastJobs_ keeps the job for a later retry.
    job.Stop = &stop_;
    job.Pause = pause_.get();
    lastJobs_ = {job};
    worker_ = std::thread([this, job = std::move(job)] {
        YieldToTheWindow();
        try {
            result_ = RunCopy(job, *relay_, *display_);
        } catch (const std::exception& e) {
            // Not expected from the engine; told rather than ending the program.
            display_->RunEnded();
            relay_->Warning(e.what(), {});
        }
        // Emitted after a result or a caught failure alike, so Join always follows.
        emit WorkerDone(QPrivateSignal());
    });
    workerId_ = worker_.get_id();
}

std::vector<TCopyJob> TRunController::RetryOfLast() const
{
    std::vector<TCopyJob> jobs;
    for (const TCopyJob& ran : lastJobs_)
        for (TCopyJob& job : RetryJobs(ran, result_.Failures))
            jobs.push_back(std::move(job));
    return jobs;
}

void TRunController::StartRetry()
{
    if (Running())
        return;
    // Built before Begin, because Begin clears result_, which holds the failures the retry is made
    // from.
    std::vector<TCopyJob> jobs = RetryOfLast();
    Begin(TRunKind::Copy);
    for (TCopyJob& job : jobs) {
        job.Stop = &stop_;
        job.Pause = pause_.get();
    }
    // The retry becomes the last run, so a further retry repeats only what failed in this one.
    lastJobs_ = jobs;
    for (TCopyJob& job : jobs)
        AskHostsHere(job);
    worker_ = std::thread([this, jobs = std::move(jobs)] {
        YieldToTheWindow();
        try {
            result_ = RunRetry(jobs, *relay_, *display_);
        } catch (const std::exception& e) {
            // RunEnded is sent here because the throw may have skipped it, and the window waits
            // for CopyEnded.
            display_->RunEnded();
            relay_->Warning(e.what(), {});
        }
        emit WorkerDone(QPrivateSignal());
    });
    workerId_ = worker_.get_id();
}

void TRunController::StartEmpty(std::vector<Path> destinations)
{
    if (Running())
        return;
    Begin(TRunKind::Empty);
    worker_ = std::thread([this, destinations = std::move(destinations)] {
        YieldToTheWindow();
        // Emptying has no display, so Started is emitted here. A copy's Started comes from
        // TDisplay::RunStarted.
        emit Started(TRunKind::Empty);
        try {
            EmptyDestinations(destinations, *relay_, &stop_);
        } catch (const std::exception& e) {
            relay_->Warning(e.what(), {});
        }
        emit WorkerDone(QPrivateSignal());
    });
    workerId_ = worker_.get_id();
}

void TRunController::StartPreview(TCopyJob job)
{
    if (Running())
        return;
    Begin(TRunKind::Preview);
    worker_ = std::thread([this, job = std::move(job)] {
        YieldToTheWindow();
        emit Started(TRunKind::Preview);
        try {
            auto preview = std::make_shared<TPreview>();
            std::vector<TSameEntry> leftOut;
            // The preview works on once. Notes about what OnePerIdentity put in leftOut are added
            // to the lines.
            const TCopyJob once = OnePerIdentity(job, leftOut);
            const TPlan plan = BuildPlan(once.Sources, &stop_);
            std::string lines = PreviewOptionNotes(once);
            if (const std::string notes = SameEntryNotes(leftOut); !notes.empty())
                AddLine(lines, notes);
            // Above the tables: what the lines say before the destinations, and the room each may lack.
            preview->Notes = lines;
            for (const TSpaceShortfall& shortfall : CheckSpace(plan, once.Destinations, once.EmptyFirst))
                AddLine(preview->Notes, SpaceShortLine(shortfall));
            // Notes was copied from lines before this call. Each dry-run line is appended to
            // lines, which becomes Lines, and each destination's entries go to the preview's
            // tables.
            const TDryRunStatus status = WriteDryRun(
                plan, once, [&](const std::string& line) { AddLine(lines, line); },
                [&](const TDryRunDestination& dest) { preview->Destinations.push_back(dest); });
            // Only NothingToCopy gets its own head, and every other status gets the ordinary one.
            preview->Head = status == TDryRunStatus::NothingToCopy ? texts::kPreviewNothing : texts::kPreviewHead;
            preview->Lines = std::move(lines);
            emit PreviewReady(std::move(preview));
        } catch (const std::exception& e) {
            relay_->Warning(e.what(), {});
        }
        emit WorkerDone(QPrivateSignal());
    });
    workerId_ = worker_.get_id();
}

void TRunController::StartEmptyPreview(std::vector<Path> destinations)
{
    if (Running())
        return;
    Begin(TRunKind::Preview);
    worker_ = std::thread([this, destinations = std::move(destinations)] {
        YieldToTheWindow();
        emit Started(TRunKind::Preview);
        try {
            auto preview = std::make_shared<TPreview>();
            preview->Head = texts::kEmptyPreviewHead;
            // Lines holds each destination's dry-run lines, one destination after another, in the
            // order DryEmpty gave them.
            preview->Destinations = DryEmpty(destinations);
            for (const TDryRunDestination& dest : preview->Destinations)
                WriteDryRunDestination(dest, {}, [&](const std::string& line) { AddLine(preview->Lines, line); });
            emit PreviewReady(std::move(preview));
        } catch (const std::exception& e) {
            relay_->Warning(e.what(), {});
        }
        emit WorkerDone(QPrivateSignal());
    });
    workerId_ = worker_.get_id();
}

void TRunController::StartExpansion(TDirList list, std::vector<Path> folders, int levels)
{
    if (Running())
        return;
    Begin(TRunKind::Expand);
    worker_ = std::thread([this, list = std::move(list), folders = std::move(folders), levels]() mutable {
        YieldToTheWindow();
        emit Started(TRunKind::Expand);
        struct TStopped {};
        auto since = std::chrono::steady_clock::now();
        // Called as entries are added. A stop throws TStopped out of the indexing to end the walk,
        // and at most every kListInterval the list so far is sent to the window.
        const TAddedHook grew = [&] {
            if (stop_.load())
                throw TStopped{};
            const auto now = std::chrono::steady_clock::now();
            if (now - since >= kListInterval) {
                since = now;
                emit ListGrew(list);
            }
        };
        std::vector<Path> mountsLeftOut; // the expansion stays on each folder's file system
        try {
            for (const Path& folder : folders) {
                // A negative levels goes to IndexDisk, and any other value goes to IndexDisk2 with
                // that count.
                if (levels < 0)
                    IndexDisk(list, folder, grew, &mountsLeftOut);
                else
                    IndexDisk2(list, folder, levels, grew, &mountsLeftOut);
            }
        } catch (const TStopped&) {
            // what was added so far stays
        } catch (const std::exception& e) {
            relay_->Warning(e.what(), {});
        }
        // Sent after a stop or an error too, with what had been gathered by then.
        emit ExpansionDone(list);
        // The notice comes after ExpansionDone, so the window already has the list when it tells
        // which mounts were left out.
        if (!mountsLeftOut.empty())
            relay_->Notice(MountsLeftOutNotice(mountsLeftOut));
        emit WorkerDone(QPrivateSignal());
    });
    workerId_ = worker_.get_id();
}

void TRunController::StartImport(TFileList list, Path file)
{
    if (Running())
        return;
    Begin(TRunKind::Import);
    worker_ = std::thread([this, list = std::move(list), file = std::move(file)]() mutable {
        YieldToTheWindow();
        emit Started(TRunKind::Import);
        try {
            ImportFileList(list, file, *relay_);
        } catch (const std::exception& e) {
            relay_->Warning(e.what(), {}); // the file could not be read: the list stays
        }
        // Set whether or not the import threw, and before ImportDone, so the window can take
        // imported_ when the signal arrives.
        imported_ = std::move(list);
        emit ImportDone();
        emit WorkerDone(QPrivateSignal());
    });
    workerId_ = worker_.get_id();
}

void TRunController::Stop()
{
    stop_ = true;
    pause_->Wake(); // a paused run looks at the stop
}

void TRunController::Pause()
{
    // Only a copy run can pause, because only copy and retry jobs are given the pause gate.
    if (Running() && kind_ == TRunKind::Copy)
        pause_->Pause();
}

void TRunController::Resume() { pause_->Resume(); }

bool TRunController::Waiting() const
{
    std::lock_guard lock(mutex_);
    return pending_ != nullptr;
}

void TRunController::Quiet()
{
    // quiet_ makes OnUiThread return at once and ServeRequest skip a call not yet begun. A waiting
    // question not yet on screen is released here, and one being shown is left to be answered.
    quiet_ = true;
    std::lock_guard lock(mutex_);
    if (pending_ && !pending_->Serving) {
        pending_->Done = true;
        pending_ = nullptr;
        answered_.notify_all();
    }
}

void TRunController::OnUiThread(const std::function<void()>& call)
{
    // The request lives on the worker's stack, which is why the worker waits until Done.
    // ServeRequest, Quiet or the destructor set Done and clear pending_ before notifying.
    TRequest request;
    request.Call = &call;
    std::unique_lock lock(mutex_);
    // One question at a time: one from another of the run's threads (a host's) waits
    // for the one shown to be answered.
    answered_.wait(lock, [&] { return !pending_ || closing_ || quiet_; });
    // With the window closing or quiet, the call is not made and the caller keeps its default
    // answer.
    if (closing_ || quiet_)
        return;
    pending_ = &request;
    // Queued while the lock is held, so ServeRequest waits on the mutex until the wait below
    // releases it.
    QMetaObject::invokeMethod(this, &TRunController::ServeRequest, Qt::QueuedConnection);
    answered_.wait(lock, [&] { return request.Done; });
}

void TRunController::ServeRequest()
{
    std::unique_lock lock(mutex_);
    TRequest* request = pending_;
    // A request already being served is left alone. The timer's repeats would otherwise show the
    // same question again while its box is open.
    if (!request || request->Serving)
        return;
    // While a box of the window's own is open (the question about closing, a file dialog)
    // the run's message waits for it, rather than piling up on top of it.
    if (QApplication::activeModalWidget()) {
        // Tries again in 100 ms until no modal box of the window's own is open.
        QTimer::singleShot(100, this, &TRunController::ServeRequest);
        return;
    }
    request->Serving = true;
    // The lock is released while the box is open, so Waiting, Quiet and other threads calling
    // OnUiThread do not block on it.
    lock.unlock();
    if (!quiet_)
        (*request->Call)();
    lock.lock();
    request->Done = true;
    pending_ = nullptr;
    answered_.notify_all();
}

void TRunController::Join()
{
    if (worker_.joinable())
        worker_.join();
    workerId_ = {};
    emit Ended(kind_);
}

void TRunController::Message(bool warning, const std::string& text, const std::string& details)
{
    // The closing message: the only one after a copy run's summary, any of the emptying.
    const bool closing = !closingShown_ && (kind_ == TRunKind::Empty || summary_);
    // closingShown_ allows one closing message per run. For a copy run, only a message after
    // Finished has stored summary_ can be the closing one.
    TClosingMessage message{kind_, warning, text, details, nullptr};
    if (closing) {
        closingShown_ = true;
        if (summary_) {
            // With a summary, the details become ClosingDetails of that summary and the run's own
            // details, and the summary is attached for BeforeClosing.
            message.Details = ClosingDetails(*summary_, details);
            message.Summary = &*summary_;
        }
        // BeforeClosing gets the message by reference and may change it before it is shown.
        if (BeforeClosing)
            BeforeClosing(message);
    }
    // The closing report of a copy that ended with failures offers their retry.
    auto* window = dynamic_cast<IWindowPrompt*>(&prompt_);
    // The retry is offered only for a copy run's closing warning with a summary not marked
    // Stopped, and only when the prompt is an IWindowPrompt. retryAsked_ records whether the user
    // chose it.
    if (closing && message.Warning && message.Summary && !message.Summary->Stopped && window && kind_ == TRunKind::Copy)
        retryAsked_ = window->WarningOffering(message.Text, message.Details, texts::kRetryFailed);
    else if (message.Warning)
        prompt_.Warning(message.Text, message.Details);
    else if (message.Details.empty())
        prompt_.Notice(message.Text);
    else
        prompt_.NoticeDetails(message.Text, message.Details);
}

} // namespace fanout::ui
