// The plan of a run: every source entry with its kind, size, times and identity, found by
// one walk of the sources before anything is touched. Every destination is copied from
// the same plan, so all of them get the same set of entries, and no source tree is
// listed once per destination.
#pragma once

#include "Failure.h"
#include "Identity.h"
#include "Listing.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace fanout {

// One entry; the children of a folder lie next to each other, in name order.
// Laid out without padding (88 bytes on 64-bit systems): a run holds one per source entry.
struct TPlanEntry {
    std::uint32_t NameAt = 0;     // offset of its name in TPlan::Names
    std::uint16_t NameLength = 0; // one path component: at most NAME_MAX bytes
    TEntryKind Kind = TEntryKind::File;
    bool Unreadable = false; // a folder that could not be entered or listed: copied as nothing
    std::uint32_t FirstChild = 0;
    std::uint32_t ChildCount = 0;
    std::uint32_t Descendants = 0; // entries below it
    mode_t Mode = 0;
    uid_t Uid = 0;
    gid_t Gid = 0;
    TFileId Id;
    off_t Size = 0;
    struct timespec Atime {};
    struct timespec Mtime {};
};
static_assert(NAME_MAX <= UINT16_MAX);

// A listed source and the entry it became.
struct TPlanSource {
    Path Listed;
    std::string Name;        // the name it gets in each destination
    std::uint32_t Root = 0;  // its entry
    bool Usable = false;     // false when it could not be read at all
};

struct TPlan {
    std::vector<TPlanEntry> Entries;
    std::string Names;
    std::vector<TPlanSource> Sources;
    // Source-side failures met while planning (unreadable folders, special files, a
    // folder swapped mid-walk), each once for the whole run.
    std::vector<TFailure> Failures;
    std::uint64_t Items = 0; // entries of all usable sources, their roots included
    std::uint64_t Bytes = 0; // bytes of all regular files
    bool Stopped = false;

    std::string_view NameOf(const TPlanEntry& entry) const { return {Names.data() + entry.NameAt, entry.NameLength}; }
    std::string NameString(const TPlanEntry& entry) const { return std::string(NameOf(entry)); }
};

// Walks the sources in list order on open folders, never through a link below a listed
// source, with a bounded number of open descriptors whatever the depth. A listed path
// itself may be a link the user chose. Partial files of unfinished copies are never
// planned as content. Stops early (Stopped set) when stop is raised.
TPlan BuildPlan(const std::vector<Path>& sources, const std::atomic<bool>* stop = nullptr);

// The name a folder source gets in a destination: its last name, or for "." and ".."
// (and paths ending in them) the name of the folder they resolve to. Empty for the root.
std::string FolderSourceName(const Path& listed);

} // namespace fanout
