/*
 * Answers questions about paths with fstatat from the current folder, realpath and mkdir.
 * IdentityOf and RealPath feed AncestorIds, whose (device, inode) chain IsSameOrInside searches
 * for the folder's identity.
 */
#include "Identity.h"

#include "SysCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fanout {

// Anything that is not a folder counts as a file here, a FIFO or device included; a dangling link
// is neither, since the stat follows it and fails.
bool IsFile(const Path& path)
{
    struct stat st {};
    return !path.empty() && Sys().FStatAt(AT_FDCWD, path.c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFolder(const Path& path)
{
    struct stat st {};
    return !path.empty() && Sys().FStatAt(AT_FDCWD, path.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool NameTaken(const Path& path)
{
    struct stat st {};
    // The link itself is looked at, so a dangling link still takes the name.
    return !path.empty() && Sys().FStatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int NameLookupError(const Path& path)
{
    struct stat st {};
    if (path.empty())
        return ENOENT;
    return Sys().FStatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int MakeFolderPath(const Path& path)
{
    std::string folder = WithoutTrailingSlashes(path);
    if (folder.empty() || IsFolder(folder))
        return 0;
    Path parent = ParentOf(folder);
    // Parents are made first, by recursion, which stops where the parent is the path itself or
    // ".".
    if (parent != folder && parent != "." && !IsFolder(parent)) {
        if (int err = MakeFolderPath(parent))
            return err;
    }
    if (Sys().MkDir(folder.c_str(), 0777) == 0)
        return 0;
    int err = errno;
    // EEXIST from a folder made meanwhile by someone else counts as success; a file of that name
    // does not.
    return (err == EEXIST && IsFolder(folder)) ? 0 : err;
}

std::optional<TFileId> IdentityOf(const Path& path, bool followLinks)
{
    struct stat st {};
    const int rc = Sys().FStatAt(AT_FDCWD, path.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    if (rc != 0)
        return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

std::optional<std::string> RealPath(const Path& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// Adds the identity of every folder from a resolved path up to "/".
static void AddChain(const std::string& resolved, std::vector<TFileId>& ids)
{
    std::string at = resolved;
    for (;;) {
        // Links are not followed: every name in a realpath result is already resolved, and only
        // the last name of the second chain can be a link, whose own identity is wanted.
        // Duplicates are skipped.
        if (auto id = IdentityOf(at, false); id && std::find(ids.begin(), ids.end(), *id) == ids.end())
            ids.push_back(*id);
        if (at == "/" || at.empty())
            break;
        at = ParentOf(at);
    }
}

std::vector<TFileId> AncestorIds(const Path& path)
{
    std::vector<TFileId> ids;
    // A dangling link passes here: realpath fails on it below, but the chain through its parent
    // still counts.
    if (!NameTaken(path))
        return ids;
    if (auto real = RealPath(path))
        AddChain(*real, ids);
    // Where the name itself stands: a link inside a folder is inside it, wherever it points.
    if (auto parent = RealPath(ParentOf(path))) {
        std::string name = LastNameOf(path);
        if (!name.empty() && name != "." && name != "..")
            AddChain(WithTrailingSlash(*parent) + name, ids);
    }
    return ids;
}

bool IsSameOrInside(const Path& path, const Path& folder)
{
    auto id = IdentityOf(folder);
    if (!id)
        return false;
    auto chain = AncestorIds(path);
    return std::find(chain.begin(), chain.end(), *id) != chain.end();
}

} // namespace fanout
