/*
 * Path-text helpers, folder listing, existence tests and the copy of one file, all on raw byte
 * paths and all file-system calls except a few stat, lstat and realpath calls go through Sys(). A
 * copy always follows the same path: the target is checked first, data goes into an exclusively
 * created partial file beside it, metadata is set on that descriptor, and only a fully written,
 * closed partial is renamed over the target. Any failure after the partial exists unlinks it, so
 * the target is either untouched or replaced whole. WriteFileAtomically reuses the same
 * partial-name and rename machinery for small files written from memory.
 */
#include "FileSystem.h"

#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fanout {

// ---------------------------------------------------------------- path text

Path WithTrailingSlash(const Path& path)
{
    if (!path.empty() && path.back() == '/')
        return path;
    return path + '/';
}

bool IsDriveRoot(const Path& path)
{
    // Any non-empty run of slashes counts, so "//" is a root as well as "/".
    return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

std::string FileNamePart(const Path& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileExtPart(const Path& path)
{
    auto slash = path.rfind('/');
    // Only a dot in the last name counts: "a.d/file" gives "" and "x.tar.gz" gives ".gz"; a
    // leading dot ("/h/.rc") yields the whole name ".rc".
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot);
}

static std::string WithoutTrailingSlashes(const Path& path)
{
    auto end = path.find_last_not_of('/');
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

Path ParentOf(const Path& path)
{
    // Trailing slashes go first so "a/b/" gives "a", as "a/b" does; "/a" leaves an empty parent
    // that becomes "/", and a bare name "a" gives ".".
    std::string trimmed = WithoutTrailingSlashes(path);
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return ".";
    std::string parent = WithoutTrailingSlashes(trimmed.substr(0, slash));
    return parent.empty() ? "/" : parent;
}

std::string LastNameOf(const Path& path) { return FileNamePart(WithoutTrailingSlashes(path)); }

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid there.
static std::size_t Utf8Length(const std::string& s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // The lead byte fixes the sequence length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4;
    // a stray continuation byte or 0xF8 and above gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // 0xC0 and 0xC1 only ever start overlong two-byte forms, so they are rejected along with a
    // sequence cut off by the end of the string.
    if (len == 0 || i + len > s.size() || (len == 2 && c < 0xC2))
        return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    // E0 followed by less than A0 is an overlong three-byte form, and ED followed by A0 or more
    // encodes a UTF-16 surrogate; both are invalid.
    if (len == 3 && ((c == 0xE0 && byte(i + 1) < 0xA0) || (c == 0xED && byte(i + 1) >= 0xA0)))
        return 0;
    // F0 below 90 is overlong, and anything from F4 90 upward lies beyond U+10FFFF.
    if (len == 4 && ((c == 0xF0 && byte(i + 1) < 0x90) || c > 0xF4 || (c == 0xF4 && byte(i + 1) >= 0x90)))
        return 0;
    return len;
}

std::string DisplayPath(const Path& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        std::size_t len = Utf8Length(path, i);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (len == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            // A valid sequence is copied whole and the index jumps past it, skipping the
            // single-byte step below.
            out.append(path, i, len);
            i += len;
            continue;
        }
        ++i;
    }
    return out;
}

std::string SystemReason(int error) { return std::strerror(error); }

// ---------------------------------------------------------------- enumeration and tests

bool IsDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

static bool IsSystemFolderName(const std::string& name)
{
    if (name == "lost+found" || name == ".Trash")
        return true;
    const std::string trash = ".Trash-";
    // Only ".Trash-" followed by one or more digits matches, so ".Trash-1000" is a system folder
    // and ".Trash-" or ".Trash-x" is not.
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
        // Every non-folder, including links and special files, carries the archive bit.
        attr |= faArchive;
    }
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    return attr;
}

static TEntryKind KindOfMode(mode_t mode)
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
    // Some file systems leave d_type unset; nullopt makes the caller fall back to a stat.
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
    DIR* dir = ::fdopendir(openedFd);
    if (!dir) {
        listing.Error = errno;
        Sys().Close(openedFd);
        return listing;
    }
    // Only the hidden, system, volume and directory bits (30) can exclude; read-only and archive
    // never do. Mask 63 excludes nothing; mask 18 gives ~18 & 30 = 12, dropping system and volume
    // entries.
    const std::uint32_t excluded = ~attrMask & 30u;
    int fd = ::dirfd(dir);
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell the two apart.
    errno = 0;
    while (dirent* ent = ::readdir(dir)) {
        const char* name = ent->d_name;
        if (IsDotOrDotDot(name))
            continue;
        auto kind = KindOfDirent(ent->d_type);
        struct stat st {};
        bool statted = false;
        // The stat is relative to the open folder and does not follow links, so a link is judged
        // as itself; a failed stat leaves an unknown kind as Other and sets no read-only bit.
        if (!kind || withReadOnly) {
            statted = Sys().FStatAt(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (!kind)
                kind = statted ? KindOfMode(st.st_mode) : TEntryKind::Other;
        }
        TDirEntry entry{name, AttributesFor(name, *kind), *kind};
        if (statted && (st.st_mode & 0222) == 0)
            entry.Attr |= faReadOnly;
        if ((entry.Attr & excluded) == 0)
            listing.Entries.push_back(std::move(entry));
        errno = 0;
    }
    // Entries read before a failure are still returned, together with the error.
    if (errno != 0)
        listing.Error = errno;
    ::closedir(dir);
    // Sorting after closedir gives a stable byte order independent of the order the file system
    // returns names in.
    std::sort(listing.Entries.begin(), listing.Entries.end(),
              [](const TDirEntry& a, const TDirEntry& b) { return a.Name < b.Name; });
    return listing;
}

bool IsFile(const Path& path)
{
    struct stat st {};
    // Devices, FIFOs and sockets count as files too; a dangling link is neither file nor folder,
    // since stat fails.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFolder(const Path& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NameTaken(const Path& path)
{
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

int MakeFolderPath(const Path& path)
{
    std::string folder = WithoutTrailingSlashes(path);
    // An existing folder, or a path of nothing but slashes, needs no work.
    if (folder.empty() || IsFolder(folder))
        return 0;
    Path parent = ParentOf(folder);
    // Parents are made first, recursively; a relative path stops at "." rather than trying to
    // create the working directory.
    if (parent != folder && parent != "." && !IsFolder(parent)) {
        if (int err = MakeFolderPath(parent))
            return err;
    }
    if (Sys().MkDir(folder.c_str(), 0777) == 0)
        return 0;
    int err = errno;
    // EEXIST is accepted only if a folder now stands there, which covers another process creating
    // it at the same moment.
    return (err == EEXIST && IsFolder(folder)) ? 0 : err;
}

// ---------------------------------------------------------------- identity

std::optional<TFileId> IdentityOf(const Path& path, bool followLinks)
{
    struct stat st {};
    // The default follows links, so a link to a folder yields the folder's identity.
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

static std::optional<std::string> RealPath(const Path& path)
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
        // lstat on a realpath result: every component but possibly the last is a real folder, and
        // duplicates are skipped with a linear search.
        if (auto id = IdentityOf(at, false); id && std::find(ids.begin(), ids.end(), *id) == ids.end())
            ids.push_back(*id);
        // ParentOf of "/x" is "/", so the walk always ends on the root.
        if (at == "/" || at.empty())
            break;
        at = ParentOf(at);
    }
}

std::vector<TFileId> AncestorIds(const Path& path)
{
    std::vector<TFileId> ids;
    if (!NameTaken(path))
        return ids;
    if (auto real = RealPath(path))
        AddChain(*real, ids);
    // Where the name itself stands: a link inside a folder is inside it, wherever it points.
    if (auto parent = RealPath(ParentOf(path))) {
        std::string name = LastNameOf(path);
        // The link itself is examined by lstat here, so for "dir/link" the chain holds dir and its
        // ancestors even when the link points elsewhere.
        if (!name.empty() && name != "." && name != "..")
            AddChain(WithTrailingSlash(*parent) + name, ids);
    }
    return ids;
}

bool IsSameOrInside(const Path& path, const Path& folder)
{
    // The folder's identity is taken through links, so a link to a folder compares as that folder.
    auto id = IdentityOf(folder);
    if (!id)
        return false;
    auto chain = AncestorIds(path);
    return std::find(chain.begin(), chain.end(), *id) != chain.end();
}

// ---------------------------------------------------------------- copying one file

namespace {

TCopyResult Failure(int error, bool sourceSide = false) { return {TCopyOutcome::Failed, error, {}, sourceSide}; }
TCopyResult FailureReason(const char* reason, bool sourceSide = false)
{
    return {TCopyOutcome::Failed, 0, reason, sourceSide};
}

// Closes on every path out of a scope unless released.
struct FdGuard {
    int Fd = -1;
    explicit FdGuard(int fd) : Fd(fd) {}
    ~FdGuard()
    {
        if (Fd >= 0)
            Sys().Close(Fd);
    }
    int Release()
    {
        int fd = Fd;
        Fd = -1;
        return fd;
    }
};

// Shared by all threads, so two copies into one folder at once never pick the same name within
// this process.
std::atomic<unsigned> g_partialCounter{0};

// The umask, read once: reading it means setting it, which is not safe to repeat later.
mode_t ProcessUmask()
{
    static const mode_t mask = [] {
        // umask can only be read by setting it; it is restored at once, and the function-local
        // static makes this happen once even with several threads.
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// A new hidden name beside target; created exclusively by the caller.
std::string PartialNameBeside(const Path& target)
{
    Path folder = ParentOf(target);
    char tag[48];
    static const int pid = static_cast<int>(::getpid());
    // The pid separates processes and the counter separates calls: the result is like
    // ".fanout-partial-4211-7", well within 48 bytes.
    std::snprintf(tag, sizeof tag, "%s%d-%u", kPartialPrefix, pid, g_partialCounter++);
    return WithTrailingSlash(folder) + tag;
}

// Creates a new partial file beside target, exclusively; the fd, or -1 with errno set.
int CreatePartialBeside(const Path& target, mode_t mode, std::string& partial)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        partial = PartialNameBeside(target);
        // O_EXCL refuses any existing name, including a leftover partial or a link planted there,
        // so each attempt either gets a fresh file or tries the next counter value.
        int fd = Sys().OpenAt(AT_FDCWD, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name collision is retried; any other error ends the attempt with errno intact.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// What to do about an existing target before any data is written. nullopt: go ahead.
std::optional<TCopyResult> CheckTarget(const struct stat& source, const Path& target, bool failIfExists)
{
    struct stat st {};
    // Any stat failure, not only ENOENT, is treated as no target; the rename later reports a real
    // problem.
    if (Sys().FStatAt(AT_FDCWD, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    // Same device and inode means copying onto itself, decided before failIfExists so that case is
    // never reported as an existing target.
    if (st.st_dev == source.st_dev && st.st_ino == source.st_ino)
        return TCopyResult{TCopyOutcome::SameFile, 0, {}, false};
    if (failIfExists)
        return TCopyResult{TCopyOutcome::TargetExists, 0, {}, false};
    if (S_ISDIR(st.st_mode))
        return FailureReason(texts::kReasonIsFolder);
    // Only a regular file is checked for write bits; a symbolic link in the target's place passes
    // and is replaced by the rename.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
        return FailureReason(texts::kReasonReadOnly);
    return std::nullopt;
}

bool WriteAll(int fd, const char* data, std::size_t len)
{
    while (len > 0) {
        ssize_t n = Sys().Write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that accepts nothing would loop forever, so it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// copy_file_range refuses some pairs outright (other file systems on older kernels,
// special files); the plain loop takes over then.
bool CopyRangeRefused(int error)
{
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
           error == EPERM || error == ETXTBSY;
}

// Returns 0 or the errno of the failing read or write. In-kernel copying stops at the size
// the source had when opened, which saves the final call that would return 0.
int CopyData(int in, int out, off_t size, const std::function<void()>& keepAlive)
{
    off_t total = 0;
    // 16 MiB per call: a 40 MiB file takes three calls (16, 16, 8) and stops because total reached
    // size, without the fourth call that would return 0.
    constexpr std::size_t kRangeChunk = 16u << 20;
    bool useRange = true;
    bool copiedAny = false;
    for (;;) {
        if (useRange) {
            ssize_t n = Sys().CopyFileRange(in, out, kRangeChunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Falling back is allowed only before anything was copied; once data has moved,
                // any error is returned as it is.
                if (!copiedAny && CopyRangeRefused(errno)) {
                    useRange = false;
                    continue;
                }
                return errno;
            }
            if (n == 0) {
                // Files that report no size (procfs and the like) still read; make sure.
                if (!copiedAny) {
                    useRange = false;
                    continue;
                }
                return 0;
            }
            copiedAny = true;
            total += n;
            if (size > 0 && total >= size)
                return 0;
        } else {
            // One 256 KiB buffer per thread, reused across files instead of allocated per copy.
            static thread_local std::vector<char> buffer(256 * 1024);
            ssize_t n = Sys().Read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return 0;
            // A zero-length read ends the loop above, so the fallback copies exactly what the
            // reads gave, whatever the reported size.
            if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n)))
                return errno;
            copiedAny = true;
        }
        if (keepAlive)
            keepAlive();
    }
}

// Moves a finished partial file to its real name; removes it on failure.
TCopyResult PlacePartial(const std::string& partial, const Path& target, bool failIfExists)
{
    // With failIfExists the rename itself must refuse an existing target, which catches one
    // created after CheckTarget ran.
    if (Sys().Rename(partial.c_str(), target.c_str(), failIfExists) == 0)
        return {TCopyOutcome::Copied, 0, {}, false};
    int err = errno;
    // The partial is removed whatever the reason, so a failed placement leaves no leftover behind.
    Sys().UnlinkAt(AT_FDCWD, partial.c_str(), 0);
    if (failIfExists && err == EEXIST)
        return {TCopyOutcome::TargetExists, 0, {}, false};
    if (err == EISDIR)
        return FailureReason(texts::kReasonIsFolder);
    return Failure(err);
}

} // namespace

TCopyResult CopyOneFile(const Path& source, const Path& target, bool failIfExists,
                        const std::function<void()>& keepAlive)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
    FdGuard in(Sys().OpenAt(AT_FDCWD, source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    if (in.Fd < 0)
        return Failure(errno, true);
    struct stat src {};
    if (Sys().FStat(in.Fd, &src) != 0)
        return Failure(errno, true);
    // Folders, devices and FIFOs are refused here, after the FIFO open could not block.
    if (!S_ISREG(src.st_mode))
        return FailureReason(texts::kReasonNotRegular, true);
    // O_NONBLOCK stays: it changes nothing for a regular file.

    if (auto early = CheckTarget(src, target, failIfExists))
        return *early;

    // Created with the source's permission bits where the umask allows them, which saves a
    // chmod for nearly every file; the rest are set exactly below.
    const mode_t wanted = src.st_mode & 07777;
    // Setuid, setgid and sticky bits and any bit the umask removes need a later fchmod: source
    // 04755 with umask 022 creates 0755 and is then set to 04755, while 0644 needs no chmod.
    const mode_t created = wanted & 0777 & ~ProcessUmask();
    std::string partial;
    FdGuard out(CreatePartialBeside(target, created, partial));
    if (out.Fd < 0)
        return Failure(errno);

    int err = CopyData(in.Fd, out.Fd, src.st_size, keepAlive);
    // Permission bits are set on the descriptor, never by name, so nothing else at that path can
    // be changed.
    if (err == 0 && created != wanted && Sys().FChmod(out.Fd, wanted) != 0)
        err = errno;
    if (err == 0) {
        // Times come last among the steps on the data, since the writes of CopyData would
        // otherwise move the modification time again.
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        if (Sys().FutimeNs(out.Fd, times) != 0)
            err = errno;
    }
    // A failing close can be the first report of a failed write (NFS, quotas).
    if (Sys().Close(out.Release()) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        // The target has not been touched yet; only the partial is removed.
        Sys().UnlinkAt(AT_FDCWD, partial.c_str(), 0);
        return Failure(err);
    }
    return PlacePartial(partial, target, failIfExists);
}

TCopyResult CopySymlink(const Path& source, const Path& target, bool failIfExists)
{
    // readlink neither terminates the text nor says it was cut off; a result filling the whole
    // buffer may be truncated, so the buffer doubles (4096, 8192, ...) and the read is repeated.
    std::string text(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = Sys().ReadLinkAt(AT_FDCWD, source.c_str(), text.data(), text.size());
        if (n < 0)
            return Failure(errno, true);
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    struct stat src {};
    // lstat gives the link's own identity for the SameFile test, not that of what it points to.
    if (Sys().FStatAt(AT_FDCWD, source.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure(errno, true);
    if (auto early = CheckTarget(src, target, failIfExists))
        return *early;
    // The link text is written once into a fresh name; only a name collision picks another name,
    // up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string partial = PartialNameBeside(target);
        if (Sys().SymlinkAt(text.c_str(), AT_FDCWD, partial.c_str()) == 0)
            return PlacePartial(partial, target, failIfExists);
        if (errno != EEXIST)
            return Failure(errno);
    }
    return Failure(EEXIST);
}

} // namespace fanout

namespace fanout {

std::string ReadWholeFile(const Path& file)
{
    int fd = Sys().OpenAt(AT_FDCWD, file.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        throw TFileError(texts::Format(texts::kCannotOpen, DisplayPath(file), SystemReason(errno)));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = Sys().Read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            Sys().Close(fd);
            // A read error is reported with the same open message, after the descriptor is closed.
            throw TFileError(texts::Format(texts::kCannotOpen, DisplayPath(file), SystemReason(err)));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    Sys().Close(fd);
    return bytes;
}

void WriteFileAtomically(const Path& file, const std::string& bytes)
{
    auto fail = [&file](int err) {
        throw TFileError(texts::Format(texts::kCannotWrite, DisplayPath(file), SystemReason(err)));
    };
    if (int err = MakeFolderPath(ParentOf(file)))
        fail(err);
    // An existing file keeps its permission bits; a new one gets the usual 0666 less umask.
    struct stat old {};
    // stat follows links, so an existing link to a file gives that file's bits; the rename then
    // replaces the link itself with a regular file.
    bool existed = ::stat(file.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode))
        fail(EISDIR);
    // A new file gets 0666 less the umask: with umask 022 that is 0644.
    mode_t mode = existed ? (old.st_mode & 07777) : (0666 & ~ProcessUmask());

    std::string partial;
    // 0600 keeps the content private while it is being written; the final bits are applied only
    // once every byte is in.
    int fd = CreatePartialBeside(file, 0600, partial);
    if (fd < 0)
        fail(errno);
    int err = WriteAll(fd, bytes.data(), bytes.size()) ? 0 : errno;
    if (err == 0 && Sys().FChmod(fd, mode) != 0)
        err = errno;
    if (Sys().Close(fd) != 0 && err == 0)
        err = errno;
    // The rename runs only after a clean write, chmod and close; otherwise the partial is unlinked
    // and the old file stays as it was.
    if (err == 0 && Sys().Rename(partial.c_str(), file.c_str(), false) != 0)
        err = errno;
    if (err != 0) {
        Sys().UnlinkAt(AT_FDCWD, partial.c_str(), 0);
        fail(err);
    }
}

} // namespace fanout
