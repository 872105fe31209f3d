// The state one copy or emptying run carries through the walkers: who to ask, what to
// keep, what went wrong.
#pragma once

#include "FileSystem.h"
#include "Interfaces.h"

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace fanout {

struct TFailure {
    Path Item;          // the file or folder concerned, as bytes
    std::string Reason; // why, in words
};

// The identities of the listed destinations: emptying never removes these folders.
using TKeepSet = std::unordered_set<TFileId, TFileIdHash>;
TKeepSet KeepSetOf(const std::vector<Path>& destinations);

// Thrown when a source folder cannot be entered or listed: it ends the whole run.
struct TRunAborted : std::runtime_error {
    TRunAborted(const Path& folder, int error);
    Path Folder;
    int Error;
};

class TRunContext {
public:
    explicit TRunContext(IUserPrompt& prompt, IRunDisplay* display = nullptr) : Prompt(prompt), Display(display) {}

    void Fail(const Path& item, int error);
    void Fail(const Path& item, const std::string& reason);
    void KeepAlive()
    {
        if (Display)
            Display->KeepAlive();
    }

    IUserPrompt& Prompt;
    IRunDisplay* Display;
    std::vector<TFailure> Failures;
};

// "path: reason" lines, paths escaped for reading.
std::string FailureLine(const TFailure& failure);
// The user's closing message: exactly doneText when nothing failed, otherwise a warning
// with the count and the first 20 items (the full list as its details).
void ReportOutcome(IUserPrompt& prompt, const char* doneText, const char* failedHead,
                   const std::vector<TFailure>& failures, const std::string& preface = {});

} // namespace fanout
