// How the core talks to whoever drives it: the window or the terminal.
#pragma once

#include "RunFacts.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace fanout {

// The answers to the same-name question.
enum class TAnswer { Yes, No, YesToAll, NoToAll };

// What the same-name question is about: the file there and the one that would replace
// it, as the run found them (a size and time are known only for a regular file).
struct TSameName {
    Path Target;
    Path Source;
    bool TargetKnown = false, SourceKnown = false;
    std::uint64_t TargetSize = 0, SourceSize = 0;
    struct timespec TargetTime {}, SourceTime {};
};

// Messages and questions. Every call blocks until the user has answered.
class IUserPrompt {
public:
    virtual ~IUserPrompt() = default;
    // Information with an OK button.
    virtual void Notice(const std::string& text) = 0;
    // Information with an OK button and details (possibly empty) the user can expand and
    // copy, such as the paths a list file names that no longer exist. A prompt without a
    // place for details shows them below the text.
    virtual void NoticeDetails(const std::string& text, const std::string& details)
    {
        Notice(details.empty() ? text : text + "\n" + details);
    }
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The same-name question: Yes and No, and Yes to all and No to all for every later
    // question of the run. A prompt without the last two asks Yes or No.
    virtual TAnswer AskYesNoAll(const std::string& text) { return AskYesNo(text) ? TAnswer::Yes : TAnswer::No; }
    // The same question with the facts of both files, for a prompt that can show them.
    virtual TAnswer AskSameName(const std::string& text, const TSameName& facts)
    {
        (void)facts;
        return AskYesNoAll(text);
    }
    // A warning with Yes and No, No being the default; true for Yes.
    virtual bool ConfirmWarning(const std::string& text) = 0;
    // A warning with an OK button; details (possibly empty) is a longer text the user
    // can expand and copy, such as the full list of failed items.
    virtual void Warning(const std::string& text, const std::string& details) = 0;
};

// A prompt for walks that only look (a dry run, a count, a guard): it shows nothing and
// answers every question No.
class TSilentPrompt : public IUserPrompt {
public:
    void Notice(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return false; }
    bool ConfirmWarning(const std::string&) override { return false; }
    void Warning(const std::string&, const std::string&) override {}
};

// A prompt for a run that is part of a larger one (a retry, one drive of many): its
// questions go on to inner, its notices and closing messages are left out (the larger run
// says how it ended).
class TQuestionsOnlyPrompt : public IUserPrompt {
public:
    explicit TQuestionsOnlyPrompt(IUserPrompt& inner) : inner_(inner) {}
    void Notice(const std::string&) override {}
    void NoticeDetails(const std::string&, const std::string&) override {}
    bool AskYesNo(const std::string& text) override { return inner_.AskYesNo(text); }
    TAnswer AskYesNoAll(const std::string& text) override { return inner_.AskYesNoAll(text); }
    TAnswer AskSameName(const std::string& text, const TSameName& facts) override
    {
        return inner_.AskSameName(text, facts);
    }
    bool ConfirmWarning(const std::string& text) override { return inner_.ConfirmWarning(text); }
    void Warning(const std::string&, const std::string&) override {}

private:
    IUserPrompt& inner_;
};

// What a copy run shows while it works. Every call comes on the thread that started the
// run, whatever threads do the copying.
class IRunDisplay {
public:
    virtual ~IRunDisplay() = default;
    virtual void RunStarted() = 0;
    // The bar: the share of the run's bytes done (of the entries, when there are no
    // bytes), never going back, 100 at the end and then 0.
    virtual void ShowProgress(int percent) = 0;
    virtual void RunEnded() = 0;
    // Offered several times a second while the run works, so a window can keep painting.
    virtual void KeepAlive() {}
    // The facts behind the bar, a few times a second; the texts are the display's.
    virtual void Progress(const TRunProgress&) {}
    // What each destination got, once, before the closing message.
    virtual void Finished(const TRunSummary&) {}
    // Whether Entry is wanted: collecting an event per entry and destination is left out
    // for a display that would not use it.
    virtual bool WantsEntries() const { return false; }
    // What became of each entry, in each destination's walk order (destinations
    // interleave as their workers go).
    virtual void Entry(const TEntryEvent&) {}
};

} // namespace fanout
