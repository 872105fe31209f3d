// Folder enumeration: the entries of a folder by path, with the attribute word callers
// mask them with, and the bare names of an open folder.
#pragma once

#include "PathNames.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fanout {

// The attribute word callers mask entries with.
enum TFileAttr : std::uint32_t {
    faReadOnly = 1,
    faHidden = 2,
    faSysFile = 4,
    faVolumeID = 8,
    faDirectory = 16,
    faArchive = 32,
    faAnyFile = 63,
};

enum class TEntryKind : std::uint8_t { Folder, File, Link, Other };

struct TDirEntry {
    std::string Name;
    std::uint32_t Attr = 0;
    TEntryKind Kind = TEntryKind::File;
};

struct TListing {
    int Error = 0; // errno when the folder could not be listed, else 0
    std::vector<TDirEntry> Entries;
    bool Ok() const { return Error == 0; }
};

// Every entry of Folder except "." and "..", sorted by name (byte order), leaving out each
// entry whose attribute word shares a bit with (~AttrMask & 30): 63 keeps everything, 18
// leaves out system folders. A symbolic link is never a folder entry. The read-only bit
// costs a stat per entry and no mask can filter on it, so it is filled only on request.
TListing ListEntries(const Path& folder, std::uint32_t attrMask, bool withReadOnly = false);

// The two names every folder lists that are not entries of it.
bool IsDotOrDotDot(const char* name);

// The kind of entry a stat's mode says.
TEntryKind KindOfMode(mode_t mode);

// The attribute word of one name in a folder listing (no stat; directory from Kind).
std::uint32_t AttributesFor(const std::string& name, TEntryKind kind);

// Appends the names in the open folder dirFd, "." and ".." left out, in the order the
// file system gives them. Returns 0 or the errno that stopped the listing.
int ReadFolderNames(int dirFd, std::vector<std::string>& names);

} // namespace fanout
