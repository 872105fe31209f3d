// The copy run: every source into every destination, destination by destination.
#pragma once

#include "FileSystem.h"
#include "Interfaces.h"
#include "RunContext.h"
#include "SameFilePolicy.h"

#include <string>
#include <vector>

namespace fanout {

// The inputs of one run, read once when it starts.
struct TCopyJob {
    std::vector<Path> Sources;      // files and folders, in list order
    std::vector<Path> Destinations; // folders, in list order
    TSameFilePolicy Policy = sfRename;
    bool EmptyFirst = false;        // empty each destination just before copying into it
};

enum class TRunStatus {
    Done,          // everything copied (or left alone by the policy)
    Failures,      // the run ended, some items failed
    Aborted,       // a source folder could not be entered or listed; the rest was not done
    NothingToCopy, // a list was empty; nothing touched
    Refused,       // emptying first would destroy a source; nothing touched
};

struct TRunResult {
    TRunStatus Status = TRunStatus::Done;
    std::vector<TFailure> Failures;
};

// The whole run: the notice for empty lists, RunStarted, per destination the optional
// emptying and then each source, ShowProgress after each pair, RunEnded, the closing
// message and ShowProgress(0). With EmptyFirst, a source that is, lies inside or holds a
// destination refuses the run before anything is touched.
TRunResult RunCopy(const TCopyJob& job, IUserPrompt& prompt, IRunDisplay& display);

// Copies one file source into DestFolder under the policy.
void CopyFileSource(const Path& source, const Path& destFolder, TSameFilePolicy policy, TRunContext& run);

// Puts Source (a file, or a link recreated as a link) into folder F (ending in "/")
// under name N, applying the policy. Shared by file sources and the tree copy.
void CopyEntryWithPolicy(const Path& source, bool isLink, const Path& folder, const std::string& name,
                         TSameFilePolicy policy, TRunContext& run);

// The first name, N itself or Stem_1.Ext, Stem_2.Ext, ..., under which nothing exists
// in Folder (which ends with "/"). Every candidate is built from the unchanged stem.
std::string NumberedFreeName(const Path& folder, const std::string& name);

// The empty-now command after its confirmation: empties every destination, keeping the
// listed ones, and shows the closing message. Returns what failed.
std::vector<TFailure> EmptyDestinations(const std::vector<Path>& destinations, IUserPrompt& prompt);

} // namespace fanout
