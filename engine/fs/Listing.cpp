/*
 * Builds folder listings from readdir, taking the kind from d_type and falling back to a stat that
 * does not follow links where d_type gives none or the read-only bit is asked for. AttributesFor
 * turns a name and kind into the word that ListEntries filters on.
 */
#include "Listing.h"

#include "SysCalls.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fanout {

bool IsDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

static bool IsSystemFolderName(const std::string& name)
{
    if (name == "lost+found" || name == ".Trash")
        return true;
    // Matches ".Trash-" followed by at least one character, all digits, such as ".Trash-1000".
    const std::string trash = ".Trash-";
    return name.size() > trash.size() && name.compare(0, trash.size(), trash) == 0 &&
           std::all_of(name.begin() + trash.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t AttributesFor(const std::string& name, TEntryKind kind)
{
    std::uint32_t attr = 0;
    if (kind == TEntryKind::Folder) {
        attr |= faDirectory;
        if (IsSystemFolderName(name))
            attr |= faSysFile;
    } else {
        // Files, links and other entries alike get faArchive, so only real folders carry
        // faDirectory.
        attr |= faArchive;
    }
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    return attr;
}

TEntryKind KindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return TEntryKind::Folder;
    if (S_ISREG(mode))
        return TEntryKind::File;
    if (S_ISLNK(mode))
        return TEntryKind::Link;
    return TEntryKind::Other;
}

static std::optional<TEntryKind> KindOfDirent(unsigned char type)
{
    switch (type) {
    case DT_DIR: return TEntryKind::Folder;
    case DT_REG: return TEntryKind::File;
    case DT_LNK: return TEntryKind::Link;
    case DT_UNKNOWN: return std::nullopt;
    default: return TEntryKind::Other;
    }
}

TListing ListEntries(const Path& folder, std::uint32_t attrMask, bool withReadOnly)
{
    TListing listing;
    int openedFd = Sys().OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (openedFd < 0) {
        listing.Error = errno;
        return listing;
    }
    // On success fdopendir owns openedFd and closedir closes it; only on failure is it closed
    // here.
    DIR* dir = ::fdopendir(openedFd);
    if (!dir) {
        listing.Error = errno;
        Sys().Close(openedFd);
        return listing;
    }
    // 30 is faHidden|faSysFile|faVolumeID|faDirectory. Mask 18 gives excluded 12
    // (faSysFile|faVolumeID), which drops system folders; 63 gives 0. faReadOnly and faArchive
    // never fall in it.
    const std::uint32_t excluded = ~attrMask & 30u;
    int fd = ::dirfd(dir);
    // readdir returns null both at the end and on error, so errno is cleared before each call and
    // read after the loop; the stat inside the loop could leave it set as well.
    errno = 0;
    while (dirent* ent = ::readdir(dir)) {
        const char* name = ent->d_name;
        if (IsDotOrDotDot(name))
            continue;
        auto kind = KindOfDirent(ent->d_type);
        struct stat st {};
        bool statted = false;
        if (!kind || withReadOnly) {
            statted = Sys().FStatAt(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (!kind)
                kind = statted ? KindOfMode(st.st_mode) : TEntryKind::Other;
        }
        TDirEntry entry{name, AttributesFor(name, *kind), *kind};
        // No write bit is set for owner, group or others.
        if (statted && (st.st_mode & 0222) == 0)
            entry.Attr |= faReadOnly;
        if ((entry.Attr & excluded) == 0)
            listing.Entries.push_back(std::move(entry));
        errno = 0;
    }
    if (errno != 0)
        listing.Error = errno;
    ::closedir(dir);
    std::sort(listing.Entries.begin(), listing.Entries.end(),
              [](const TDirEntry& a, const TDirEntry& b) { return a.Name < b.Name; });
    return listing;
}

int ReadFolderNames(int dirFd, std::vector<std::string>& names)
{
    // Read through a duplicate so the caller's descriptor keeps its own offset and stays open.
    int dup = Sys().DupFd(dirFd);
    if (dup < 0)
        return errno;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        int err = errno;
        Sys().Close(dup);
        return err;
    }
    ::rewinddir(dir);
    errno = 0;
    while (dirent* ent = ::readdir(dir)) {
        if (!IsDotOrDotDot(ent->d_name))
            names.emplace_back(ent->d_name);
        errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    return err;
}

} // namespace fanout
