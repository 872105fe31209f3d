/*
 * Decides, from what a destination already holds, what the copy does with each file, link and
 * folder, and when a target counts as already the same as its source. TimeKeepingAt reads the
 * destination's file system type to learn how finely it stores times, and SameSizeAndTime uses
 * that to compare modification times. DecideEntry and DecideFolder pick an action, and ReasonOf
 * gives the refusal text for it.
 */
#include "Decisions.h"

#include "FileSystemType.h"
#include "MountKind.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <sys/stat.h>
#include <sys/vfs.h>

namespace fanout {

TTargetKind TargetKindOf(mode_t mode)
{
    return S_ISDIR(mode)   ? TTargetKind::Folder
           : S_ISREG(mode) ? TTargetKind::File
           : S_ISLNK(mode) ? TTargetKind::Link
                           : TTargetKind::Other;
}

TPolicyChoice ChoiceOf(TSameFilePolicy policy)
{
    switch (policy) {
    case sfOverwrite: return {true, false, false};
    case sfSkip: return {false, false, false};
    case sfAsk: return {true, false, true}; // replaced unless the answer is No
    case sfRename: return {false, true, false};
    }
    // Reached only for a code outside the four policies.
    return {};
}

bool AsksSameName(const TExistingTarget& target)
{
    return target.Kind != TTargetKind::None && target.Kind != TTargetKind::Folder && !target.IsSource &&
           !target.PlacedByThisRun;
}

TTimeKeeping TimeKeepingOf(unsigned long fsType)
{
    switch (fsType) {
    // FAT keeps times in 2 second steps, exFAT in 10 ms and NTFS in 100 ns. Through FUSE the step
    // is 1 ns, and the comparison also tries the coarser steps.
    case fstype::kFat: return {2'000'000'000LL, false};
    case fstype::kExFat: return {10'000'000LL, false};
    case fstype::kNtfsOld:
    case fstype::kNtfs3: return {100, false};
    case fstype::kFuse: return {1, true, true};
    default: return {1, false, false};
    }
}

TTimeKeeping TimeKeepingAt(int fd)
{
    struct statfs fs {};
    if (Sys().FStatFs(fd, &fs) != 0)
        return {};
    TTimeKeeping keeping = TimeKeepingOf(static_cast<unsigned long>(fs.f_type));
    // On a share served through FUSE, the reset-on-rename flag is cleared.
    if (keeping.RenameResetsTimes && ServedBy(fd) == TServedBy::Share)
        keeping.RenameResetsTimes = false;
    return keeping;
}

namespace {

long long NanosOf(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

// t cut down to a multiple of step (times before 1970 included).
long long CutTo(long long t, long long step)
{
    long long q = t / step;
    // This is floor rather than truncation: with a 2 s step, -1 ns becomes -2 s rather than 0.
    if (t % step < 0)
        --q;
    return q * step;
}

} // namespace

bool SameSizeAndTime(off_t sourceSize, const struct timespec& sourceTime, off_t targetSize,
                     const struct timespec& targetTime, TTimeKeeping keeping)
{
    if (sourceSize != targetSize)
        return false;
    const long long source = NanosOf(sourceTime), target = NanosOf(targetTime);
    const long long step = keeping.Step > 0 ? keeping.Step : 1;
    // With the FAT step, a source at 5.3 s and a target at 4.0 s both cut to 4 s and match.
    if (CutTo(source, step) == CutTo(target, step))
        return true;
    // Through FUSE: a time as FAT (2 s), exfat-fuse (whole seconds) or exFAT (10 ms) keeps it.
    if (!keeping.MaybeFat)
        return false;
    for (long long coarse : {2'000'000'000LL, 1'000'000'000LL, 10'000'000LL})
        if (target == CutTo(source, coarse))
            return true;
    return false;
}

bool MayBeUnchanged(TTargetKind sourceKind, const TExistingTarget& target)
{
    return (sourceKind == TTargetKind::File || sourceKind == TTargetKind::Link) && target.Kind == sourceKind &&
           !target.IsSource && !target.PlacedByThisRun;
}

bool LeftUnchanged(bool skipIdentical, TTargetKind sourceKind, const TExistingTarget& target, bool identical)
{
    return skipIdentical && identical && MayBeUnchanged(sourceKind, target);
}

bool LooksFirst(TSameFilePolicy policy, bool skipIdentical)
{
    const TPolicyChoice choice = ChoiceOf(policy);
    // False only for overwrite and skip when skipIdentical is off.
    return skipIdentical || choice.Ask || choice.Numbered;
}

TPlacement Answered(const TExistingTarget& target, bool yes)
{
    return {TPlacementStep::Entry, yes, DecideEntry(target, yes)};
}

TEntryAction DecideEntry(const TExistingTarget& target, bool replace)
{
    if (target.Kind == TTargetKind::None)
        return TEntryAction::Write;
    // The order of these checks matters. A target that is the source itself, or one this run
    // already placed, is reported even when the policy would keep it, and only after that does
    // replace decide.
    if (target.IsSource)
        return TEntryAction::SameFile;
    if (target.PlacedByThisRun)
        return TEntryAction::Collision;
    if (!replace)
        return TEntryAction::Keep;
    if (target.Kind == TTargetKind::Folder)
        return TEntryAction::IsFolder;
    // A regular file with no write bit set for anyone is not overwritten; a link is replaced
    // whatever its mode.
    if (target.Kind == TTargetKind::File && (target.Mode & 0222) == 0)
        return TEntryAction::ReadOnly;
    return TEntryAction::Write;
}

TFolderAction DecideFolder(const TFolderTarget& target)
{
    switch (target.Kind) {
    case TTargetKind::None: return TFolderAction::Make;
    case TTargetKind::Link: return TFolderAction::IsLink;
    case TTargetKind::File:
    case TTargetKind::Other: return TFolderAction::NotFolder;
    case TTargetKind::Folder: break;
    }
    // Only an existing folder gets this far. It is not entered when this run already placed it
    // under another source's name or when it is a mount point.
    if (target.PlacedByThisRun)
        return TFolderAction::Collision;
    if (target.MountPoint)
        return TFolderAction::MountPoint;
    return TFolderAction::Enter;
}

const char* ReasonOf(TEntryAction action)
{
    switch (action) {
    case TEntryAction::Collision: return texts::kReasonNameCollision;
    case TEntryAction::IsFolder: return texts::kReasonIsFolder;
    case TEntryAction::ReadOnly: return texts::kReasonReadOnly;
    case TEntryAction::SameFile: return texts::kReasonSameFile;
    case TEntryAction::Write:
    case TEntryAction::Keep: break;
    }
    // Null means the action needs no refusal text.
    return nullptr;
}

const char* ReasonOf(TFolderAction action)
{
    switch (action) {
    case TFolderAction::IsLink: return texts::kReasonTargetIsLink;
    case TFolderAction::NotFolder: return texts::kReasonTargetNotFolder;
    case TFolderAction::Collision: return texts::kReasonNameCollision;
    case TFolderAction::MountPoint: return texts::kReasonMountPoint;
    case TFolderAction::Make:
    case TFolderAction::Enter: break;
    }
    return nullptr;
}

} // namespace fanout
