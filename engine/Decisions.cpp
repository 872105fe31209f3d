/*
 * Pure mappings from facts to decisions: stat modes to target kinds, same-file policies to
 * choices, and existing targets to entry or folder actions. Each action also maps to the reason
 * text shown when it is a refusal.
 */
#include "Decisions.h"

#include "UserTexts.h"

#include <sys/stat.h>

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
    // Ask starts as Replace, so only a No answer keeps the target.
    switch (policy) {
    case sfOverwrite: return {true, false, false};
    case sfSkip: return {false, false, false};
    case sfAsk: return {true, false, true}; // replaced unless the answer is No
    case sfRename: return {false, true, false};
    }
    // Reached only for a value outside the enum; it yields a choice with every flag false.
    return {};
}

bool AsksSameName(const TExistingTarget& target)
{
    return target.Kind != TTargetKind::None && target.Kind != TTargetKind::Folder && !target.IsSource &&
           !target.PlacedByThisRun;
}

TEntryAction DecideEntry(const TExistingTarget& target, bool replace)
{
    // Order matters. The source itself wins over PlacedByThisRun, which wins over the policy. With
    // replace false, a folder target gives Keep, not IsFolder.
    if (target.Kind == TTargetKind::None)
        return TEntryAction::Write;
    if (target.IsSource)
        return TEntryAction::SameFile;
    if (target.PlacedByThisRun)
        return TEntryAction::Collision;
    if (!replace)
        return TEntryAction::Keep;
    if (target.Kind == TTargetKind::Folder)
        return TEntryAction::IsFolder;
    // 0222 tests every write bit; only a file with none of them counts as read-only.
    if (target.Kind == TTargetKind::File && (target.Mode & 0222) == 0)
        return TEntryAction::ReadOnly;
    return TEntryAction::Write;
}

TFolderAction DecideFolder(const TFolderTarget& target)
{
    switch (target.Kind) {
    case TTargetKind::None: return TFolderAction::Make;
    // A link is refused even when it would lead to a folder.
    case TTargetKind::Link: return TFolderAction::IsLink;
    case TTargetKind::File:
    case TTargetKind::Other: return TFolderAction::NotFolder;
    case TTargetKind::Folder: break;
    }
    // Collision is checked before MountPoint, so a folder this run made never reports a mount.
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
