// What a run does with each entry, decided from the facts alone: the same pure functions
// for the run, which then acts and meets the file system's own answer, and for its dry
// run, which only records. Nothing here touches a disk.
#pragma once

#include "SameFilePolicy.h"

#include <sys/types.h>

namespace fanout {

// What is found under the target name.
enum class TTargetKind { None, File, Link, Folder, Other };

TTargetKind TargetKindOf(mode_t mode);

struct TExistingTarget {
    TTargetKind Kind = TTargetKind::None;
    mode_t Mode = 0;
    bool IsSource = false;        // the target is the source itself (same identity)
    bool PlacedByThisRun = false; // this destination's copy placed it (a name folded by the file system)
};

// The policy's part: whether an existing target is replaced, whether a taken name means
// the next number, and whether the user is asked.
struct TPolicyChoice {
    bool Replace = false;
    bool Numbered = false;
    bool Ask = false;
};
TPolicyChoice ChoiceOf(TSameFilePolicy policy);

// Whether the same-name question is asked about this target: one that exists, is no
// folder, is not the source itself and was not placed by this run.
bool AsksSameName(const TExistingTarget& target);

// What becomes of a file or link to be written under a name that holds target.
enum class TEntryAction {
    Write,     // nothing there, or it is replaced
    SameFile,  // the target is the source: left alone
    Collision, // a name this run placed already
    Keep,      // there, not to be replaced: skipped, or the next number is tried
    IsFolder,  // a folder where a file would replace it
    ReadOnly,  // a read-only file is not overwritten
};
TEntryAction DecideEntry(const TExistingTarget& target, bool replace);

// What becomes of a source folder going where target is.
enum class TFolderAction { Make, Enter, IsLink, NotFolder, Collision, MountPoint };
struct TFolderTarget {
    TTargetKind Kind = TTargetKind::None;
    bool PlacedByThisRun = false;
    bool MountPoint = false; // the root of another mount than its parent's
};
TFolderAction DecideFolder(const TFolderTarget& target);

// The reason a refusal gives, or nullptr for an action that is no refusal.
const char* ReasonOf(TEntryAction action);
const char* ReasonOf(TFolderAction action);

} // namespace fanout
