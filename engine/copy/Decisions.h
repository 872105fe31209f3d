// What a run does with each entry, decided from the facts alone: the same pure functions
// for the run, which then acts and meets the file system's own answer, and for its dry
// run, which only records. Nothing here touches a disk.
#pragma once

#include "SameFilePolicy.h"

#include <ctime>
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

// How finely a file system keeps modification times: Step nanoseconds (FAT 2 s, exFAT
// 10 ms, NTFS 100 ns, others 1 ns). FUSE does not say what it holds (a FAT or exFAT stick
// mounted through FUSE looks like any other), so there a time FAT, exFAT or exfat-fuse
// (whole seconds) would have kept counts too (MaybeFat).
struct TTimeKeeping {
    long long Step = 1;
    bool MaybeFat = false;
    // A file renamed there may take the time of the rename (fusefat does): times are set
    // by name once a copy is placed. Not where the daemon is a share's (sshfs, rclone...),
    // whose server renames as POSIX does.
    bool RenameResetsTimes = false;
};
// From statfs's f_type.
TTimeKeeping TimeKeepingOf(unsigned long fsType);
// For the file system of the open fd: its type, and for FUSE what serves it.
TTimeKeeping TimeKeepingAt(int fd);

// Whether a target of targetSize and targetTime holds what the source of sourceSize and
// sourceTime would give it, as far as its file system keeps times: the same size, and
// the same time cut to the file system's step (on a MaybeFat file system also a target
// time that is exactly the source's cut to 2 s, 1 s or 10 ms).
bool SameSizeAndTime(off_t sourceSize, const struct timespec& sourceTime, off_t targetSize,
                     const struct timespec& targetTime, TTimeKeeping keeping);

// Whether the entry is left as it is because the target is the same already: with the
// option on, a target of the source's kind (a regular file or a symbolic link) that is
// neither the source itself nor placed by this run, and identical (a file with the
// source's size and time, a link with the source link's text). Under every policy: not
// replaced, not asked about, not given a numbered name.
bool LeftUnchanged(bool skipIdentical, TTargetKind sourceKind, const TExistingTarget& target, bool identical);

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
