// What a run does with each entry, decided from the facts alone: the same pure functions
// for the run, which then acts and meets the file system's own answer, and for its dry
// run, which only records. Nothing here touches a disk.
#pragma once

#include "PathNames.h"
#include "SameFilePolicy.h"

#include <ctime>
#include <string>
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
// LeftUnchanged but for the comparison: whether it is worth making at all.
bool MayBeUnchanged(TTargetKind sourceKind, const TExistingTarget& target);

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

// How a file or link is placed under a name that holds target, in the order every backend
// follows: with skip identical, a target the same as the source already is left first;
// then the policy: a numbered name, the question, or the entry decision with the policy's
// replace. A backend acts on it with the facts it found; where writing looks at the name
// again (another program may change it meanwhile), DecideEntry has the last word there.
enum class TPlacementStep { Unchanged, Numbered, Ask, Entry };
struct TPlacement {
    TPlacementStep Step = TPlacementStep::Entry;
    bool Replace = false;                      // Entry: whether the write replaces what is there
    TEntryAction Action = TEntryAction::Write; // Entry: what becomes of the target
};
// identical() compares source and target (size and time, or link text, and with checks
// their contents); it is called only where LeftUnchanged could hold, as it may read.
template <class Identical>
TPlacement DecidePlacement(TSameFilePolicy policy, bool skipIdentical, TTargetKind sourceKind,
                           const TExistingTarget& target, Identical&& identical);
// Whether DecidePlacement needs the name looked at before writing: otherwise the entry
// decision on what writing finds there is the whole of it.
bool LooksFirst(TSameFilePolicy policy, bool skipIdentical);
// The entry decision once the same-name question has the answer yes (replace) or no.
TPlacement Answered(const TExistingTarget& target, bool yes);

// The numbered-name search of every backend: name itself, then Stem_1.Ext, Stem_2.Ext, ...,
// each built from the unchanged stem, up to the first that look(candidate) finds free.
// look returns kNameFree, kNameTaken, or an errno where the name cannot be looked at,
// which ends the search there (Error).
inline constexpr int kNameFree = 0;
inline constexpr int kNameTaken = -1;
struct TNumberedName {
    std::string Name;
    int Error = 0;
};
template <class Look> TNumberedName FirstFreeNumbered(const std::string& name, Look&& look);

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

// ---------------------------------------------------------------- templates

template <class Identical>
TPlacement DecidePlacement(TSameFilePolicy policy, bool skipIdentical, TTargetKind sourceKind,
                           const TExistingTarget& target, Identical&& identical)
{
    if (skipIdentical && MayBeUnchanged(sourceKind, target) && identical())
        return {TPlacementStep::Unchanged};
    const TPolicyChoice choice = ChoiceOf(policy);
    if (choice.Numbered)
        return {TPlacementStep::Numbered};
    if (choice.Ask && AsksSameName(target))
        return {TPlacementStep::Ask};
    return {TPlacementStep::Entry, choice.Replace, DecideEntry(target, choice.Replace)};
}

template <class Look> TNumberedName FirstFreeNumbered(const std::string& name, Look&& look)
{
    const std::string ext = FileExtPart(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    TNumberedName out{name};
    for (unsigned long long number = 1;; ++number) {
        const int found = look(static_cast<const std::string&>(out.Name));
        if (found == kNameFree)
            return out;
        if (found != kNameTaken) {
            out.Error = found;
            return out;
        }
        out.Name = stem + "_" + std::to_string(number) + ext;
    }
}

} // namespace fanout
