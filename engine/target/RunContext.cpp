/*
 * Each recording call settles what was done Ahead first, then the copy Checks handed over, and
 * only then records, so the record stays in walk order. Entry outcomes are kept under a lock,
 * because the run's own thread takes them while a worker adds them. ReportOutcome turns the
 * failures into the closing message.
 */
#include "RunContext.h"

#include "UserTexts.h"

#include <cerrno>
#include <utility>

namespace fanout {

// Stop is a member of the TRunOptions base, so it cannot be named in this initializer list and is
// set here.
TRunContext::TRunContext(IUserPrompt& prompt, IRunDisplay* display, const std::atomic<bool>* stop)
    : Prompt(prompt), Display(display)
{
    Stop = stop;
}

TRunContext::~TRunContext() = default;

void TRunContext::SettleChecks()
{
    if (Ahead)
        Ahead->Settle();
    if (Checks)
        Checks->Settle();
}

void TRunContext::Fail(const Path& item, int error)
{
    // Settled before the push, so failures recorded ahead or by checks come first.
    SettleChecks();
    Failures.push_back({item, SystemReason(error), error});
}
void TRunContext::Fail(const Path& item, const std::string& reason, int error)
{
    SettleChecks();
    Failures.push_back({item, reason, error});
}

void TRunContext::NoteEntry(TEntryOutcome outcome, const Path& item, int error, bool verified)
{
    // This settles even when KeepEntries is off, so walk order holds for whatever records next.
    SettleChecks();
    if (!KeepEntries)
        return;
    std::lock_guard lock(entriesLock_);
    entries_.push_back({0, item, outcome, error, verified});
}

std::vector<TEntryEvent> TRunContext::TakeEntries()
{
    std::lock_guard lock(entriesLock_);
    return std::exchange(entries_, {});
}

void TRunContext::StoppedAt(const Path& item)
{
    SettleChecks();
    // Only the first stop's place is kept; later calls just keep Stopped set.
    if (!Stopped)
        StopPlace = item;
    Stopped = true;
}

std::string FailureLine(const TFailure& failure) { return DisplayPath(failure.Item) + ": " + failure.Reason; }

void ReportOutcome(IUserPrompt& prompt, const char* doneText, const char* failedHead,
                   const std::vector<TFailure>& failures, const std::string& preface, const std::string& notes)
{
    // With no failures and no preface this is a plain notice, not a warning.
    if (failures.empty() && preface.empty()) {
        prompt.Notice(notes.empty() ? std::string(doneText) : doneText + std::string("\n\n") + notes);
        return;
    }
    // For example, 25 failures show 20 lines and "more" with a count of 5, while details lists all
    // 25.
    constexpr std::size_t kShown = 20;
    std::string text = preface;
    std::string details;
    if (!failures.empty()) {
        if (!text.empty())
            text += "\n\n";
        text += texts::Format(failedHead, static_cast<int>(failures.size()));
        for (std::size_t i = 0; i < failures.size(); ++i) {
            std::string line = FailureLine(failures[i]);
            if (i < kShown)
                text += "\n" + line;
            details += line + "\n";
        }
        if (failures.size() > kShown)
            text += "\n" + texts::Format(texts::kMoreFailures, static_cast<int>(failures.size() - kShown));
    }
    if (!notes.empty())
        text += "\n\n" + notes;
    prompt.Warning(text, details);
}

} // namespace fanout
