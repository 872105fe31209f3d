#include "FolderTree.h"

#include "CopyRun.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fanout {

bool CopyFolderTree(const Path& sourceDir, const Path& targetDir, TSameFilePolicy policy, TRunContext& run)
{
    TListing listing = ListEntries(sourceDir, faAnyFile);
    if (!listing.Ok())
        throw TRunAborted(sourceDir, listing.Error);
    // A link in the destination where this folder goes is not written through: what it
    // points to may lie anywhere.
    if (auto at = IdentityOf(targetDir, false); at && !(IdentityOf(targetDir) == at)) {
        run.Fail(targetDir, texts::kReasonTargetIsLink);
        return true;
    }
    if (int err = MakeFolderPath(targetDir)) {
        // Nothing below can be placed; one line for the folder says it all.
        run.Fail(targetDir, err);
        return true;
    }
    const Path sourceBase = WithTrailingSlash(sourceDir);
    const Path targetBase = targetDir + "/";
    for (const TDirEntry& entry : listing.Entries) {
        const Path child = sourceBase + entry.Name;
        switch (entry.Kind) {
        case TEntryKind::Folder:
            CopyFolderTree(child, targetBase + entry.Name, policy, run);
            break;
        case TEntryKind::File:
        case TEntryKind::Link:
            CopyEntryWithPolicy(child, entry.Kind == TEntryKind::Link, targetBase, entry.Name, policy, run);
            break;
        case TEntryKind::Other:
            run.Fail(child, texts::kReasonNotRegular);
            break;
        }
    }
    return true;
}

namespace {

// Names in an open folder, read through a duplicate so the caller's handle stays usable.
int ReadNames(int dirFd, std::vector<std::string>& names)
{
    int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return errno;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        int err = errno;
        ::close(dup);
        return err;
    }
    errno = 0;
    while (dirent* ent = ::readdir(dir)) {
        const char* name = ent->d_name;
        if (!IsDotOrDotDot(name))
            names.emplace_back(name);
        errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    return err;
}

// Empties the folder open as dirFd (shown as base, ending in "/"). True when nothing is
// left in it.
bool EmptyOpenFolder(int dirFd, const Path& base, const TKeepSet& keep, TRunContext& run)
{
    std::vector<std::string> names;
    if (int err = ReadNames(dirFd, names)) {
        run.Fail(base, err);
        return false;
    }
    bool allGone = true;
    for (const std::string& name : names) {
        const Path path = base + name;
        struct stat st {};
        if (Sys().FStatAt(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                run.Fail(path, errno);
                allGone = false;
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (Sys().UnlinkAt(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
                run.Fail(path, errno);
                allGone = false;
            }
            continue;
        }
        int sub = Sys().OpenAt(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (sub < 0) {
            // Swapped for a link or a file since the stat: remove that name, follow nothing.
            bool replaced = errno == ELOOP || errno == ENOTDIR;
            if (!(replaced && Sys().UnlinkAt(dirFd, name.c_str(), 0) == 0)) {
                run.Fail(path, errno);
                allGone = false;
            }
            continue;
        }
        struct stat opened {};
        bool known = Sys().FStat(sub, &opened) == 0;
        bool subEmpty = EmptyOpenFolder(sub, path + "/", keep, run);
        Sys().Close(sub);
        if (known && keep.count(TFileId{opened.st_dev, opened.st_ino})) {
            allGone = false;
            continue;
        }
        if (!subEmpty) {
            allGone = false;
            continue;
        }
        if (Sys().UnlinkAt(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
            run.Fail(path, errno);
            allGone = false;
        }
        run.KeepAlive();
    }
    return allGone;
}

} // namespace

void EmptyFolder(const Path& folder, const TKeepSet& keep, TRunContext& run)
{
    auto id = IdentityOf(folder);
    auto root = IdentityOf("/");
    if (IsDriveRoot(folder) || (id && root && *id == *root)) {
        run.Fail(folder, texts::kReasonRootRefused);
        return;
    }
    // The listed folder itself may be a link the user chose; below it, nothing is followed.
    int fd = Sys().OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno != ENOENT)
            run.Fail(folder, errno);
        return;
    }
    EmptyOpenFolder(fd, WithTrailingSlash(folder), keep, run);
    Sys().Close(fd);
}

} // namespace fanout
