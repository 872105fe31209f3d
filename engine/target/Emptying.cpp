/*
 * Empties a folder by a depth-first walk over open folder descriptors held in a TDirStack,
 * following no link below the listed folder. Each folder's remaining names are read and sorted as
 * it is entered, then kept in a frame that is consumed one name per step. The effects object
 * decides what a removal does: TRemoveEffects unlinks, while TDryEmptyEffects records the name as
 * gone and notes it. A folder is removed after its last name only if everything in it went and it
 * is not in the keep set; the listed folder always stays.
 */
#include "Emptying.h"

#include "DirStack.h"
#include "Fd.h"
#include "Listing.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fanout {

namespace {


class TEmptying {
public:
    TEmptying(const TKeepSet& keep, TRunContext& run, IEmptyEffects& effects)
        : keep_(keep), run_(run), effects_(effects)
    {
    }

    void Run(TFd root, const struct stat& st, const Path& shown)
    {
        path_ = WithTrailingSlash(shown);
        TFrame top{{}, 0, true, {}, IdOf(st), path_.size()};
        // The root's names are read before its descriptor is pushed, so a failure there leaves
        // nothing on the stack.
        if (int err = NamesOf(root.Get(), top.Id, top.Names)) {
            Failed(shown, err);
            return;
        }
        stack_.Push(std::move(root), st);
        frames_.push_back(std::move(top));
        while (!frames_.empty()) {
            // A stop is checked before every name, so the walk stops between removals and records
            // where.
            if (run_.StopRequested()) {
                run_.StoppedAt(path_);
                return;
            }
            TFrame& frame = frames_.back();
            if (frame.Next < frame.Names.size()) {
                // Next is advanced before the call because RemoveEntry may push a frame, which can
                // reallocate frames_ and leave frame dangling.
                RemoveEntry(frame.Names[frame.Next++]);
                continue;
            }
            if (frames_.size() == 1)
                return; // the listed folder itself always stays
            if (!LeaveFolder())
                return;
        }
    }

private:
    struct TFrame {
        std::vector<std::string> Names;
        std::size_t Next;
        // Stays true until any name in this folder stays, which then keeps the folder and, through
        // LeaveFolder, each folder above it.
        bool AllGone;
        std::string Name; // in its parent
        TFileId Id;
        // Length of path_ up to and including this folder's trailing slash.
        std::size_t PathLength;
    };

    // The names of an open folder less those an earlier step took out.
    int NamesOf(int fd, const TFileId& id, std::vector<std::string>& names) const
    {
        if (int err = ReadFolderNames(fd, names))
            return err;
        // Drops names the effects report as gone, such as those an earlier dry emptying already
        // took out under this folder's identity.
        std::erase_if(names, [&](const std::string& name) { return effects_.Gone(id, name); });
        // Sorted so that entries are handled, and rows noted, in byte order of their names.
        std::sort(names.begin(), names.end());
        return 0;
    }

    // A name that stays, with why: listed, and noted as the entry's outcome.
    void Failed(const Path& item, int error, bool folder = false) { Failed(item, SystemReason(error), error, folder); }
    void Failed(const Path& item, const std::string& reason, int error, bool folder = false)
    {
        run_.Fail(item, reason, error);
        run_.NoteEntry(TEntryOutcome::Failed, folder ? WithTrailingSlash(item) : item, error);
        // The failure marks the deepest folder as not all gone, so it is not removed.
        if (!frames_.empty())
            frames_.back().AllGone = false;
    }

    // Removes name from the deepest folder; false, with the failure listed, when it stays.
    bool Remove(const std::string& name, const TFileId& id, bool folder, const Path& item)
    {
        int err = effects_.Remove(stack_.Top(), stack_.TopId(), name, id, folder, item);
        // ENOENT counts as removed: the name vanished meanwhile.
        if (err == 0 || err == ENOENT)
            return true;
        Failed(item, err);
        return false;
    }

    void RemoveEntry(const std::string& name)
    {
        path_.resize(frames_.back().PathLength);
        const Path item = path_ + name;
        struct stat st {};
        // The name is looked at without following a link, so a link to a folder is removed as a
        // link.
        if (Sys().FStatAt(stack_.Top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                Failed(item, errno);
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            Remove(name, IdOf(st), false, item);
            return;
        }
        TFd sub;
        struct stat opened {};
        if (int err = stack_.OpenChild(name.c_str(), sub, opened)) {
            if (err == ELOOP || err == ENOTDIR) // swapped for a link or a file: that name goes, followed nowhere
                Remove(name, IdOf(st), false, item);
            else if (err == EACCES)
                RemoveUnreadable(name, IdOf(st), item, err);
            else if (err != ENOENT)
                Failed(item, err, true);
            return;
        }
        // A folder where another mount starts is never entered and stays, listed with its reason
        // and error 0.
        if (IsMountRoot(sub.Get(), opened, stack_.TopId().Dev)) {
            Failed(item, texts::kReasonMountPoint, 0, true);
            return;
        }
        // Its path length is path_ plus the name plus the slash that follows it.
        TFrame frame{{}, 0, true, name, IdOf(opened), path_.size() + name.size() + 1};
        if (int err = NamesOf(sub.Get(), frame.Id, frame.Names)) {
            if (err == EACCES)
                RemoveUnreadable(name, frame.Id, item, err);
            else
                Failed(item, err, true);
            return;
        }
        stack_.Push(std::move(sub), opened);
        path_ = item + "/";
        frames_.push_back(std::move(frame));
    }

    // A folder that cannot be entered or listed (mode 000, 0333) goes when it is empty, as
    // with rm -rf; otherwise it stays, with the reason it could not be read.
    void RemoveUnreadable(const std::string& name, const TFileId& id, const Path& item, int readError)
    {
        // A kept folder that cannot be read stays, listed with the read error.
        if (keep_.count(id)) {
            Failed(item, readError, true);
            return;
        }
        int err = effects_.Remove(stack_.Top(), stack_.TopId(), name, id, true, item);
        // A non-empty unreadable folder fails removal and is listed with the read error, not the
        // removal's own; for a mode 000 folder holding files, EACCES is shown rather than
        // ENOTEMPTY.
        if (err != 0 && err != ENOENT)
            Failed(item, readError, true);
    }

    bool LeaveFolder()
    {
        TFrame done = std::move(frames_.back());
        frames_.pop_back();
        // A failed pop means a folder above moved meanwhile; the walk stops there with ESTALE.
        if (stack_.Pop() != 0) {
            Failed(path_, texts::kReasonChanged, ESTALE);
            return false;
        }
        path_.resize(frames_.back().PathLength);
        TFrame& parent = frames_.back();
        const Path item = path_ + done.Name;
        // A kept folder is noted as kept and keeps its parent too; otherwise only a fully emptied
        // folder is removed.
        if (keep_.count(done.Id)) {
            effects_.Kept(item);
            parent.AllGone = false;
        } else if (!done.AllGone) {
            parent.AllGone = false;
        } else {
            Remove(done.Name, done.Id, true, item);
        }
        run_.KeepAlive();
        return true;
    }

    const TKeepSet& keep_;
    TRunContext& run_;
    IEmptyEffects& effects_;
    TDirStack stack_;
    std::vector<TFrame> frames_;
    Path path_;
};

} // namespace

int TRemoveEffects::Remove(int dirFd, const TFileId&, const std::string& name, const TFileId&, bool folder,
                           const Path& item)
{
    if (Sys().UnlinkAt(dirFd, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
        return errno;
    run_.NoteEntry(TEntryOutcome::Removed, folder ? WithTrailingSlash(item) : item);
    return 0;
}

void TRemoveEffects::Kept(const Path& item) { run_.NoteEntry(TEntryOutcome::Kept, WithTrailingSlash(item)); }

int TDryEmptyEffects::Remove(int dirFd, const TFileId& parent, const std::string& name, const TFileId&, bool folder,
                             const Path& item)
{
    struct statvfs vfs {};
    // A dry removal on a read-only file system answers EROFS, which a real removal would also
    // meet.
    if (Sys().FStatVfs(dirFd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
        return EROFS;
    // Gone names are keyed by the parent's identity, which is how NamesOf filters them later.
    gone_[parent].insert(name);
    run_.NoteEntry(TEntryOutcome::Removed, folder ? WithTrailingSlash(item) : item);
    return 0;
}

void TDryEmptyEffects::Kept(const Path& item) { run_.NoteEntry(TEntryOutcome::Kept, WithTrailingSlash(item)); }

bool TDryEmptyEffects::Gone(const TFileId& parent, const std::string& name) const
{
    auto folder = gone_.find(parent);
    return folder != gone_.end() && folder->second.count(name);
}

void EmptyFolder(const Path& folder, const TKeepSet& keep, TRunContext& run, IEmptyEffects& effects)
{
    auto id = IdentityOf(folder);
    auto root = IdentityOf("/");
    // Comparing identities also refuses a path that leads to "/" through a link.
    if (IsDriveRoot(folder) || (id && root && *id == *root)) {
        run.Fail(folder, texts::kReasonRootRefused);
        run.NoteEntry(TEntryOutcome::Failed, WithTrailingSlash(folder));
        return;
    }
    // The listed folder itself may be a link the user chose; below it, nothing is followed.
    TFd fd(Sys().OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!fd || Sys().FStat(fd.Get(), &st) != 0) {
        // A folder that does not exist has nothing to empty and is not a failure.
        if (int err = errno; err != ENOENT) {
            run.Fail(folder, err);
            run.NoteEntry(TEntryOutcome::Failed, WithTrailingSlash(folder), err);
        }
        return;
    }
    TEmptying(keep, run, effects).Run(std::move(fd), st, folder);
}

void EmptyFolder(const Path& folder, const TKeepSet& keep, TRunContext& run)
{
    TRemoveEffects effects(run);
    EmptyFolder(folder, keep, run, effects);
}

} // namespace fanout
