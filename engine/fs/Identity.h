// What a path names: existence tests, identity by (device, inode), folder creation, and
// whether one path lies inside another.
#pragma once

#include "PathNames.h"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace fanout {

struct TFileId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool operator==(const TFileId&) const = default;
};
struct TFileIdHash {
    std::size_t operator()(const TFileId& id) const { return std::hash<ino_t>()(id.Ino) * 31 + id.Dev; }
};

// Both follow symbolic links: a listed link to a folder is a folder.
bool IsFile(const Path& path);
bool IsFolder(const Path& path);
// True when something (a file, folder, link, even a dangling one) has this name.
bool NameTaken(const Path& path);
// Why nothing can be found under path: the errno of looking the name up (ENOENT,
// ENAMETOOLONG for a path longer than the system takes, EACCES, ELOOP, ...), 0 when
// something has the name.
int NameLookupError(const Path& path);

// Creates the folder and any missing parents. Returns 0 or the errno of the failing mkdir.
int MakeFolderPath(const Path& path);

// The identity of what st describes.
inline TFileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

std::optional<TFileId> IdentityOf(const Path& path, bool followLinks = true);
// The absolute path with every link resolved (realpath), or nothing when it cannot be.
std::optional<std::string> RealPath(const Path& path);
// The identities of every folder a path lies in, itself included, by the way it resolves
// and by the way its parent resolves (a listed link counts both where it stands and
// where it points). Empty when the path does not exist.
std::vector<TFileId> AncestorIds(const Path& path);
bool IsSameOrInside(const Path& path, const Path& folder);

} // namespace fanout
