/*
 * Opens destination folders, copies one planned source folder into a named target, and empties a
 * folder without following links below it. CopyFolderTree builds a plan for the single source and
 * renames that source to the target's last name. It then runs a fan-out into the target's parent
 * and moves plan and fan-out failures into the run. EmptyFolder refuses the root folder, opens the
 * listed folder and hands it to TEmptying. TEmptying walks depth first with a frame stack kept in
 * step with a stack of open descriptors, and removes each folder as it leaves it, but only if
 * everything below that folder went.
 */
#include "FolderTree.h"

#include "DirStack.h"
#include "FanOut.h"
#include "Fd.h"
#include "FileMeta.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fanout {

namespace {

// A file's identity is its device plus inode, the form the keep set and the walk frames compare.
TFileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

} // namespace

bool OpenDestination(const Path& dest, TTargetFolder& folder, TRunContext& run)
{
    // The listed path itself may be a link and is followed; O_DIRECTORY makes a non-folder fail
    // here.
    TFd fd(Sys().OpenAt(AT_FDCWD, dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!fd || Sys().FStat(fd.Get(), &st) != 0) {
        run.Fail(dest, errno);
        return false;
    }
    RemoveStalePartials(fd.Get());
    // Release hands the descriptor to folder, so fd no longer closes it on return.
    folder.Fd = fd.Release();
    folder.Dev = st.st_dev;
    folder.Shown = WithTrailingSlash(dest);
    return true;
}

bool CopyFolderTree(const Path& sourceDir, const Path& targetDir, TSameFilePolicy policy, TRunContext& run)
{
    TPlan plan = BuildPlan({sourceDir}, run.Stop);
    for (TFailure& failure : plan.Failures)
        run.Failures.push_back(std::move(failure));
    // False only when the plan has no usable source; every later failure still returns true.
    if (plan.Sources.empty() || !plan.Sources[0].Usable)
        return false;
    // The fan-out creates the source under this name inside the parent. For example, copying
    // /a/src to /b/dst plans "dst" and writes into /b.
    plan.Sources[0].Name = LastNameOf(targetDir);
    // A nonzero result is an errno. The failure is recorded, and true still reports that the
    // source itself was readable.
    if (int err = MakeFolderPath(ParentOf(targetDir))) {
        run.Fail(ParentOf(targetDir), err);
        return true;
    }
    TFanOutOptions options;
    options.Policy = policy;
    options.Stop = run.Stop;
    TFanOut fanOut(plan, {ParentOf(targetDir)}, options, run.Prompt, nullptr);
    fanOut.Run();
    for (TFailure& failure : fanOut.Failures())
        run.Failures.push_back(std::move(failure));
    if (fanOut.Stopped())
        run.StoppedAt(fanOut.StopPlace());
    return true;
}

// ---------------------------------------------------------------- emptying

namespace {

// frames_ and stack_ grow and shrink together: one frame per open folder, the root first. path_ is
// the shown path of the deepest folder, ending in a slash.
class TEmptying {
public:
    TEmptying(const TKeepSet& keep, TRunContext& run) : keep_(keep), run_(run) {}

    void Run(TFd root, const struct stat& st, const Path& shown)
    {
        path_ = WithTrailingSlash(shown);
        // The root frame has no name because it is never removed. PathLength covers its path
        // including the slash.
        TFrame top{{}, 0, true, {}, IdOf(st), path_.size()};
        // The folder is listed before anything is pushed, so a listing failure leaves both stacks
        // empty.
        if (int err = ReadFolderNames(root.Get(), top.Names)) {
            run_.Fail(shown, err);
            return;
        }
        stack_.Push(std::move(root), st);
        frames_.push_back(std::move(top));
        while (!frames_.empty()) {
            // A stop is checked before each entry and each folder left; path_ names the folder
            // reached.
            if (run_.StopRequested()) {
                run_.StoppedAt(path_);
                return;
            }
            TFrame& frame = frames_.back();
            // Next is advanced before RemoveEntry, which may push a frame for a subfolder.
            if (frame.Next < frame.Names.size()) {
                RemoveEntry(frame.Names[frame.Next++]);
                continue;
            }
            if (frames_.size() == 1)
                return; // the listed folder itself always stays
            // A folder that changed under the walk ends the whole emptying.
            if (!LeaveFolder())
                return;
        }
    }

private:
    struct TFrame {
        std::vector<std::string> Names;
        std::size_t Next;
        // Starts true; it becomes false once anything in this folder stays, which keeps the folder
        // and, through LeaveFolder, every ancestor.
        bool AllGone;
        std::string Name; // in its parent
        TFileId Id;
        std::size_t PathLength;
    };

    void Failed(const Path& item, int error)
    {
        run_.Fail(item, error);
        frames_.back().AllGone = false;
    }

    void RemoveEntry(const std::string& name)
    {
        // This restores the current folder's path, since path_ may still hold a deeper one.
        path_.resize(frames_.back().PathLength);
        const Path item = path_ + name;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW stats a link itself, so a link is unlinked as a non-folder and never
        // followed. ENOENT means the entry vanished after the listing and counts as gone.
        if (Sys().FStatAt(stack_.Top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                Failed(item, errno);
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (Sys().UnlinkAt(stack_.Top(), name.c_str(), 0) != 0 && errno != ENOENT)
                Failed(item, errno);
            return;
        }
        TFd sub;
        struct stat opened {};
        if (int err = stack_.OpenChild(name.c_str(), sub, opened)) {
            // Swapped for a link or a file since the stat: remove that name, follow nothing.
            bool replaced = err == ELOOP || err == ENOTDIR;
            if (!(replaced && Sys().UnlinkAt(stack_.Top(), name.c_str(), 0) == 0) && err != ENOENT)
                Failed(item, err);
            return;
        }
        // A folder on another device is reported and kept rather than emptied.
        if (IsMountRoot(sub.Get(), opened, parentDev())) {
            run_.Fail(item, texts::kReasonMountPoint);
            frames_.back().AllGone = false;
            return;
        }
        // For example, path_ "/x/" (3) and name "ab" give 3+2+1 = 6, the length of "/x/ab/".
        TFrame frame{{}, 0, true, name, IdOf(opened), path_.size() + name.size() + 1};
        if (int err = ReadFolderNames(sub.Get(), frame.Names)) {
            Failed(item, err);
            return;
        }
        stack_.Push(std::move(sub), opened);
        path_ = item + "/";
        frames_.push_back(std::move(frame));
    }

    dev_t parentDev() const { return stack_.TopId().Dev; }

    bool LeaveFolder()
    {
        // The frame is moved out before popping because its Name and Id are still needed below.
        TFrame done = std::move(frames_.back());
        frames_.pop_back();
        if (stack_.Pop() != 0) {
            // path_ still names the folder being left at this point.
            run_.Fail(path_, texts::kReasonChanged, ESTALE);
            return false;
        }
        path_.resize(frames_.back().PathLength);
        TFrame& parent = frames_.back();
        // A listed destination, or a folder with something left in it, stays, and so does its
        // parent.
        if (keep_.count(done.Id) || !done.AllGone) {
            parent.AllGone = false;
            return true;
        }
        // ENOENT means it is already gone and is not a failure.
        if (Sys().UnlinkAt(stack_.Top(), done.Name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            run_.Fail(path_ + done.Name, errno);
            parent.AllGone = false;
        }
        run_.KeepAlive();
        return true;
    }

    const TKeepSet& keep_;
    TRunContext& run_;
    TDirStack stack_;
    std::vector<TFrame> frames_;
    Path path_;
};

} // namespace

void EmptyFolder(const Path& folder, const TKeepSet& keep, TRunContext& run)
{
    auto id = IdentityOf(folder);
    auto root = IdentityOf("/");
    // Comparing identities also refuses a path that reaches / by another name; when either
    // identity is unknown, only IsDriveRoot decides.
    if (IsDriveRoot(folder) || (id && root && *id == *root)) {
        run.Fail(folder, texts::kReasonRootRefused);
        return;
    }
    // The listed folder itself may be a link the user chose; below it, nothing is followed.
    TFd fd(Sys().OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!fd || Sys().FStat(fd.Get(), &st) != 0) {
        // A folder that does not exist has nothing to empty and records no failure.
        if (errno != ENOENT)
            run.Fail(folder, errno);
        return;
    }
    TEmptying(keep, run).Run(std::move(fd), st, folder);
}

} // namespace fanout
