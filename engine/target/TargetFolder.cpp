#include "TargetFolder.h"

#include "Decisions.h"
#include "DirStack.h"
#include "FileCopy.h"
#include "FileMeta.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>

namespace fanout {

namespace {


// The mark on a folder made with more bits than its source's (write and search for the
// owner, to fill it): a run killed before taking them away leaves it, and the next run
// that enters the folder finishes it.
constexpr const char* kUnfinishedMark = "user.fanout.unfinished";

// Removes the partial files a killed run left in a folder the run enters (shown, ending in
// "/"); those that may be one but cannot be told apart from a user's file are listed.
void ClearStalePartials(int fd, const Path& shown, TRunContext& run)
{
    std::vector<std::string> cannotTell;
    RemoveStalePartials(fd, &cannotTell);
    for (const std::string& name : cannotTell)
        run.PartialsLeft.push_back(shown + name);
}

} // namespace

TOpenedFolder OpenTargetFolder(TTargetFolder& parent, const std::string& name, mode_t srcMode, TRunContext& run)
{
    TOpenedFolder out;
    const Path shown = parent.Shown + name;
    const mode_t bits = (srcMode & 01777) | S_IWUSR | S_IXUSR;
    if (Sys().MkDirAt(parent.Fd, name.c_str(), bits) == 0) {
        out.Created = true;
    } else if (errno != EEXIST) {
        int err = errno;
        run.Fail(shown, TargetReason(err, name, false), err);
        if (IsDiskFull(err))
            run.DestinationFull = true;
        return out;
    }
    out.Fd = TFd(Sys().OpenAt(parent.Fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0));
    if (!out.Fd) {
        const int err = errno;
        const TTargetKind found = err == ELOOP ? TTargetKind::Link : err == ENOTDIR ? TTargetKind::File : TTargetKind::None;
        if (found != TTargetKind::None)
            run.Fail(shown, ReasonOf(DecideFolder({found, false, false})), err);
        else
            run.Fail(shown, err);
        return out;
    }
    if (Sys().FStat(out.Fd.Get(), &out.St) != 0) {
        run.Fail(shown, errno);
        out.Fd.Reset();
        return out;
    }
    if (out.Created) {
        parent.Placed.Add(name, IdOf(out.St));
        if (bits != (srcMode & 01777) && Sys().FSetXattr(out.Fd.Get(), kUnfinishedMark, "", 0, 0) == 0)
            out.Unfinished = true;
        return out;
    }
    const TFolderAction action = DecideFolder({TTargetKind::Folder, parent.Placed.IsOurs(parent.Fd, name, out.St),
                                               IsMountRoot(out.Fd.Get(), out.St, parent.Dev)});
    if (action != TFolderAction::Enter) {
        run.Fail(shown, ReasonOf(action));
        out.Fd.Reset();
        return out;
    }
    out.Unfinished = Sys().FGetXattr(out.Fd.Get(), kUnfinishedMark, nullptr, 0) >= 0;
    ClearStalePartials(out.Fd.Get(), WithTrailingSlash(shown), run);
    return out;
}

bool OpenDestination(const Path& dest, TTargetFolder& folder, TRunContext& run)
{
    TFd fd(Sys().OpenAt(AT_FDCWD, dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!fd || Sys().FStat(fd.Get(), &st) != 0) {
        const int err = errno;
        run.Fail(dest, err);
        run.NoteEntry(TEntryOutcome::Failed, WithTrailingSlash(dest), err);
        return false;
    }
    ClearStalePartials(fd.Get(), WithTrailingSlash(dest), run);
    folder.Fd = fd.Release();
    folder.Dev = st.st_dev;
    folder.Shown = WithTrailingSlash(dest);
    return true;
}

void FinishTargetFolder(int srcFd, int dstFd, bool unfinished)
{
    // The mark goes before the source's bits come: a user attribute can only be removed
    // while its owner may write the folder, which those bits may forbid (root may anyway).
    if (unfinished)
        Sys().FRemoveXattr(dstFd, kUnfinishedMark);
    struct stat srcSt {}, dstSt {};
    if (Sys().FStat(srcFd, &srcSt) == 0 && Sys().FStat(dstFd, &dstSt) == 0)
        ApplyMetadata(srcFd, dstFd, dstSt, {&srcSt, nullptr, true});
}

bool RetimeChangedFolder(int srcFd, int dstFd, const struct stat& entered, bool changedBelow)
{
    auto same = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    struct stat now {}, src {};
    if (Sys().FStat(dstFd, &now) != 0)
        return changedBelow;
    const bool changed =
        changedBelow || !same(now.st_mtim, entered.st_mtim) || !same(now.st_ctim, entered.st_ctim);
    if (changed && Sys().FStat(srcFd, &src) == 0) {
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        Sys().FutimeNs(dstFd, times);
    }
    return changed;
}

} // namespace fanout
