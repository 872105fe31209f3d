// The file-system layer: path helpers, folder enumeration, existence tests, folder
// creation and the copy of one file. Paths are byte strings; nothing here assumes UTF-8
// and nothing changes the process working directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fanout {

using Path = std::string;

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

enum class TEntryKind { Folder, File, Link, Other };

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

// The attribute word of one name in a folder listing (no stat; directory from Kind).
std::uint32_t AttributesFor(const std::string& name, TEntryKind kind);

// Both follow symbolic links: a listed link to a folder is a folder.
bool IsFile(const Path& path);
bool IsFolder(const Path& path);
// True when something (a file, folder, link, even a dangling one) has this name.
bool NameTaken(const Path& path);

// Creates the folder and any missing parents. Returns 0 or the errno of the failing mkdir.
int MakeFolderPath(const Path& path);

Path WithTrailingSlash(const Path& path);
// The file-system root: the one folder no command may copy or empty as a whole.
bool IsDriveRoot(const Path& path);
std::string FileNamePart(const Path& path);
std::string FileExtPart(const Path& path);
// The folder part of a path, without its trailing slash ("/" for names at the root).
Path ParentOf(const Path& path);
// The last name of a path after removing every trailing slash.
std::string LastNameOf(const Path& path);

// A path made readable for messages: invalid UTF-8 bytes and control characters escaped.
std::string DisplayPath(const Path& path);
std::string SystemReason(int error);

struct TFileId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool operator==(const TFileId&) const = default;
};
struct TFileIdHash {
    std::size_t operator()(const TFileId& id) const { return std::hash<ino_t>()(id.Ino) * 31 + id.Dev; }
};
std::optional<TFileId> IdentityOf(const Path& path, bool followLinks = true);
// The identities of every folder a path lies in, itself included, by the way it resolves
// and by the way its parent resolves (a listed link counts both where it stands and
// where it points). Empty when the path does not exist.
std::vector<TFileId> AncestorIds(const Path& path);
bool IsSameOrInside(const Path& path, const Path& folder);

// Temporary files of an unfinished copy start with this, so a leftover is recognisable.
inline constexpr const char* kPartialPrefix = ".fanout-partial-";

enum class TCopyOutcome { Copied, TargetExists, SameFile, Failed };
struct TCopyResult {
    TCopyOutcome Outcome = TCopyOutcome::Copied;
    int Error = 0;          // errno, or 0 with Reason set
    std::string Reason;     // our own reason where no errno says it
    bool SourceSide = false; // the failure concerns the source rather than the target
};

// Copies one regular file's content, permission bits and times to Target. The data goes
// to a hidden file beside Target that is renamed into place, so Target is never half
// written and an existing Target is intact on any failure; a Target that is a symbolic
// link is replaced, not written through. With failIfExists an existing Target is left
// alone, decided atomically by the rename. A Target that is the source itself is left
// alone (SameFile); one without any write permission bit is read-only and fails.
// keepAlive is called between chunks of a long file.
TCopyResult CopyOneFile(const Path& source, const Path& target, bool failIfExists,
                        const std::function<void()>& keepAlive = {});
// Recreates the symbolic link Source at Target (its text, not what it points to), with
// the same replace rules as CopyOneFile.
TCopyResult CopySymlink(const Path& source, const Path& target, bool failIfExists);

} // namespace fanout

namespace fanout {

// A file that could not be read or written; the message names it and the reason.
struct TFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole content of a file. Throws TFileError.
std::string ReadWholeFile(const Path& file);
// Replaces File with Bytes: written beside it and renamed into place, so a failure
// leaves the old file as it was. Missing parent folders are created. Throws TFileError.
void WriteFileAtomically(const Path& file, const std::string& bytes);

} // namespace fanout
