// Shared test fixtures: a fresh temporary folder per test, file helpers, and a prompt
// that plays a script of expected messages and fails on anything else.
#pragma once

#include <fcntl.h>

#include "Interfaces.h"
#include "SysCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace fanout::test {

// Installs system calls (a seam that fails or races) for the length of a scope.
struct ScopedCalls {
    explicit ScopedCalls(ISysCalls* calls);
    ~ScopedCalls();
    ScopedCalls(const ScopedCalls&) = delete;
    ScopedCalls& operator=(const ScopedCalls&) = delete;
};

// Calls Placed with the name of each entry placed (renamed or linked into its name), once
// it is there.
struct TWatchPlaced : ISysCalls {
    virtual void Placed(const char* to) = 0;
    int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) override;
    int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) override;
};

// Raises *Stop once an entry named Name is placed: a stop that lands between two entries.
struct TStopOncePlaced : TWatchPlaced {
    TStopOncePlaced(std::atomic<bool>& stop, std::string name) : Stop(&stop), Name(std::move(name)) {}
    std::atomic<bool>* Stop;
    std::string Name;
    void Placed(const char* to) override
    {
        if (Name == to)
            Stop->store(true);
    }
};

// Whether open flags create a file, named (O_CREAT) or unnamed (O_TMPFILE).
inline bool CreatesFile(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// A fresh folder, removed with everything in it at the end of the test.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
// A symbolic link at `at` holding target; a failure fails the test.
void MakeLink(const std::string& target, const std::string& at);
// The text of the link at `at`; a failure fails the test.
std::string LinkText(const std::string& at);
bool Exists(const std::string& path); // lstat: links, dangling or not, count
// Gives the file at path the mark a partial file of this program carries (its own name in
// an extended attribute). False where the file system keeps no such attribute.
bool MarkAsPartial(const std::string& path);
// Whether the file at path carries a partial file's mark.
bool HasPartialMark(const std::string& path);
// Names in a folder, sorted; "." and ".." left out.
std::vector<std::string> Names(const std::string& folder);
// Whether root's permission override can be dropped here (setpriv present and working).
bool CanDropRootOverride();

enum class TPromptKind { Notice, Ask, Confirm, Warning };

struct TExpectedPrompt {
    TPromptKind Kind;
    std::string Text;     // the exact text, or a part of it when Partial
    bool Answer = false;  // for Ask and Confirm
    bool Partial = false;
};

// Plays the expected prompts in order; an unexpected one fails the test and answers No.
// Verifies at destruction that every expected prompt came.
class TScriptedPrompt : public IUserPrompt {
public:
    // kAnyWarning: closing notices and warnings that are not in the script are taken
    // without failing (for tests that check the run's result rather than its texts).
    enum TMode { kStrict, kAnyWarning };
    explicit TScriptedPrompt(TMode mode = kStrict) : mode_(mode) {}
    ~TScriptedPrompt() override;
    TScriptedPrompt& Expect(TPromptKind kind, const std::string& text, bool answer = false);
    TScriptedPrompt& ExpectPart(TPromptKind kind, const std::string& part, bool answer = false);

    void Notice(const std::string& text) override;
    // Checked against the script as a Notice of text; details go to LastDetails.
    void NoticeDetails(const std::string& text, const std::string& details) override;
    bool AskYesNo(const std::string& text) override;
    bool ConfirmWarning(const std::string& text) override;
    void Warning(const std::string& text, const std::string& details) override;

    std::vector<std::string> Seen; // every text shown, in order
    std::string LastDetails; // of the last Warning or NoticeDetails

private:
    bool Take(TPromptKind kind, const std::string& text);
    std::deque<TExpectedPrompt> script_;
    TMode mode_;
};

// Records each destination's entry rows, "outcome-number item", "verified " first for a
// copy read back and found equal.
class TEntryRows : public IRunDisplay {
public:
    void RunStarted() override {}
    void ShowProgress(int) override {}
    void RunEnded() override {}
    bool WantsEntries() const override { return true; }
    void Entry(const TEntryEvent& e) override;
    std::vector<std::vector<std::string>> Rows;
};

// Records what a run showed, in order: "started", "ended", or the percentage.
class TRecordingDisplay : public IRunDisplay {
public:
    void RunStarted() override { Events.push_back("started"); }
    void ShowProgress(int percent) override { Events.push_back(std::to_string(percent)); }
    void RunEnded() override { Events.push_back("ended"); }
    std::vector<std::string> Events;
};

} // namespace fanout::test
