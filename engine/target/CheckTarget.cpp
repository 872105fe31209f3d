/*
 * Implements the check-only walk target. Prepare opens the listed destination and pushes it on the
 * folder stack, and Enter and Leave keep that stack and the shown frames in step with the walk.
 * Place looks each entry up without following links and hands files to CheckFile and links to
 * CheckLink. Every mismatch goes through Differs, which counts it failed, records it and notes the
 * entry.
 */
#include "CheckTarget.h"

#include "CopyCheck.h"
#include "Decisions.h"
#include "Fd.h"
#include "FileCopy.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <fcntl.h>

namespace fanout {

namespace {

// Why what is found where a file's copy should be is not one.
const char* NotAFileReason(mode_t mode)
{
    switch (TargetKindOf(mode)) {
    case TTargetKind::Link: return texts::kReasonCopyIsLink;
    case TTargetKind::Folder: return texts::kReasonIsFolder;
    default: return texts::kReasonNotRegularFile;
    }
}

} // namespace

TCheckTarget::TCheckTarget(const Path& listed, TRunContext& run, TSourceHashes& hashes, std::size_t foldersOpen)
    : listed_(listed), run_(run), hashes_(hashes), shown_(WithTrailingSlash(listed)), stack_(foldersOpen)
{
}

// The keep set is ignored since nothing is emptied; a destination that cannot be opened or stat'ed
// is both recorded as a failure and noted as a failed entry under its shown path.
bool TCheckTarget::Prepare(const TKeepSet*)
{
    TFd root(Sys().OpenAt(AT_FDCWD, listed_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!root || Sys().FStat(root.Get(), &st) != 0) {
        const int err = errno;
        run_.Fail(listed_, err);
        run_.NoteEntry(TEntryOutcome::Failed, shown_, err);
        return false;
    }
    stack_.Push(std::move(root), st);
    return true;
}

bool TCheckTarget::Enter(const std::string& name, mode_t)
{
    const Path item = Here() + name;
    TFd sub;
    struct stat st {};
    // The open error becomes a reason: missing for ENOENT, a link for ELOOP, not a folder for
    // ENOTDIR, otherwise the system text; the folder is not entered and false is returned.
    if (int err = stack_.OpenChild(name.c_str(), sub, st)) {
        run_.Fail(WithTrailingSlash(item), err == ENOENT    ? std::string(texts::kReasonCopyMissing)
                                           : err == ELOOP   ? std::string(texts::kReasonTargetIsLink)
                                           : err == ENOTDIR ? std::string(texts::kReasonTargetNotFolder)
                                                            : SystemReason(err),
                  err);
        return false;
    }
    stack_.Push(std::move(sub), st);
    frames_.push_back(item + "/");
    return true;
}

bool TCheckTarget::Leave(bool, int, bool report)
{
    const Path shown = frames_.back();
    frames_.pop_back();
    // A nonzero Pop fails the folder with the changed reason and ESTALE, but only when the walk
    // asks for a report; false is returned either way.
    if (stack_.Pop() == 0)
        return true;
    if (report)
        run_.Fail(shown, texts::kReasonChanged, ESTALE);
    return false;
}

void TCheckTarget::Refuse(const Path& item, bool folder, const std::string& reason)
{
    run_.Fail(folder ? WithTrailingSlash(item) : item, reason);
}

void TCheckTarget::Differs(const Path& item, const std::string& reason, int error)
{
    ++run_.Tally.Failed;
    run_.Fail(item, reason, error);
    run_.NoteEntry(TEntryOutcome::Failed, item, error);
}

bool TCheckTarget::Place(const TSourceRef& source, bool isLink, const Path& sourceShown, const std::string& name,
                         const TPlanEntry&)
{
    run_.KeepAlive();
    const Path item = Here() + name;
    struct stat st {};
    // The entry is looked at without following links, so a link standing where a file should be is
    // caught by CheckFile's regular-file test rather than read through.
    if (Sys().FStatAt(stack_.Top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        Differs(item, err == ENOENT ? std::string(texts::kReasonCopyMissing) : SystemReason(err), err);
        return true;
    }
    if (isLink) {
        CheckLink(source, name, item, st);
        return true;
    }
    return CheckFile(source, sourceShown, name, item, st);
}

bool TCheckTarget::CheckFile(const TSourceRef& source, const Path& sourceShown, const std::string& name,
                             const Path& item, const struct stat& st)
{
    if (!S_ISREG(st.st_mode)) {
        Differs(item, NotAFileReason(st.st_mode));
        return true;
    }
    TFd in;
    struct stat src {};
    // A source that cannot be opened is counted failed and recorded under its source path, not the
    // destination item, since the fault lies on the source side.
    if (auto failed = OpenSourceFile(source, in, src)) {
        ++run_.Tally.Failed;
        run_.Failures.push_back({sourceShown, failed->Reason.empty() ? SystemReason(failed->Error) : failed->Reason,
                                 failed->Error, true});
        run_.NoteEntry(TEntryOutcome::Failed, sourceShown, failed->Error);
        return true;
    }
    const TCopyCheck check = CheckCopy(in.Get(), src, stack_.Top(), name.c_str(), hashes_, run_.Stop, &run_.ReadBack);
    switch (check.Outcome) {
    case TCheckOutcome::Equal:
        ++run_.Tally.Unchanged;
        ++run_.Tally.Verified;
        // An equal file counts as both unchanged and verified; a matching link below counts only
        // as unchanged.
        run_.NoteEntry(TEntryOutcome::Unchanged, item, 0, true);
        return true;
    case TCheckOutcome::Differs:
        Differs(item, std::string(texts::kReasonVerifyFailed) +
                          texts::FormatArgs(texts::kVerifyHashes, {HexOf(check.Source), HexOf(check.Copy)}));
        return true;
    case TCheckOutcome::Failed: break;
    }
    // ECANCELED is taken as the stop ending the check: the place is recorded and false ends the
    // walk.
    if (check.Error == ECANCELED) {
        run_.StoppedAt(item);
        return false;
    }
    Differs(item, std::string(texts::kReasonVerifyFailed) + "（" + SystemReason(check.Error) + "）", check.Error);
    return true;
}

void TCheckTarget::CheckLink(const TSourceRef& source, const std::string& name, const Path& item,
                             const struct stat& st)
{
    std::string want, have;
    // Each of these counts as a difference: not a link, either text unreadable, or the two texts
    // unequal; the copy's text is read with its stat size, the source's with zero.
    if (!S_ISLNK(st.st_mode) || ReadLinkText(source.DirFd, source.Name, 0, want) != 0 ||
        ReadLinkText(stack_.Top(), name.c_str(), st.st_size, have) != 0 || want != have) {
        Differs(item, texts::kReasonVerifyFailed);
        return;
    }
    ++run_.Tally.Unchanged;
    run_.NoteEntry(TEntryOutcome::Unchanged, item, 0, false);
}

} // namespace fanout
