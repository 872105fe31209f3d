#include "WholeFile.h"

#include "Fd.h"
#include "Identity.h"
#include "PartialFile.h"
#include "Placement.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fanout {

namespace {

// Hidden temporary files start with this, like those of a copy in progress, so a
// leftover is recognisable and never taken for content.
// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

[[noreturn]] void Fail(const char* tmpl, const Path& file, const std::string& reason)
{
    throw TFileError(texts::Format(tmpl, DisplayPath(file), reason));
}

// Why a file of this type is neither read nor replaced.
std::string NotRegularReason(mode_t mode)
{
    return S_ISDIR(mode) ? SystemReason(EISDIR) : std::string(texts::kReasonNotRegularFile);
}

std::string TooLargeReason() { return texts::Format(texts::kReasonTooLargeToRead, int(kWholeFileLimit >> 20)); }

// ---- Reading

// Reads to the end, refusing more than the limit even if the file grows meanwhile.
std::string ReadToEnd(int fd, const Path& file, off_t sizeHint)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(sizeHint));
    char buffer[65536];
    for (;;) {
        ssize_t n = Sys().Read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(texts::kCannotRead, file, SystemReason(errno));
        if (n == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > kWholeFileLimit)
            Fail(texts::kCannotRead, file, TooLargeReason());
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// ---- Writing

// Where a write lands: an open folder and the name in it of a file that is not a link.
struct TWritePlace {
    Path Shown; // the path of that file, for messages
    TFd Folder;
    std::string Name;
    std::optional<struct stat> Existing;
};

// Opens the folder a file goes into, creating it (and its parents) when missing.
TFd OpenFolderFor(const Path& file, const Path& folder)
{
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    TFd fd(Sys().OpenAt(AT_FDCWD, folder.c_str(), kFlags, 0));
    if (fd.Get() < 0 && errno == ENOENT) {
        if (int err = MakeFolderPath(folder))
            Fail(texts::kCannotWrite, file, SystemReason(err));
        fd = TFd(Sys().OpenAt(AT_FDCWD, folder.c_str(), kFlags, 0));
    }
    if (fd.Get() < 0)
        Fail(texts::kCannotWrite, file, SystemReason(errno));
    return fd;
}

// The path a symbolic link names; a relative text is relative to the link's folder.
Path LinkTargetOf(int folderFd, const std::string& name, const Path& folder, const Path& shown)
{
    char text[4096];
    ssize_t n = Sys().ReadLinkAt(folderFd, name.c_str(), text, sizeof text);
    if (n < 0)
        Fail(texts::kCannotWrite, shown, SystemReason(errno));
    if (static_cast<std::size_t>(n) == sizeof text)
        Fail(texts::kCannotWrite, shown, SystemReason(ENAMETOOLONG));
    Path target(text, static_cast<std::size_t>(n));
    return (!target.empty() && target.front() == '/') ? target : WithTrailingSlash(folder) + target;
}

// Whether the kernel would follow the link (its lstat) in the open folder, under its
// protected-symlinks rule: in a folder that everyone may write and that is sticky (/tmp),
// only a link of the caller's or of the folder's owner is followed, so that another user's
// link there cannot send a privileged write to a file of the caller's choosing.
bool MayFollowLink(int folderFd, const struct stat& link)
{
    struct stat folder {};
    if (Sys().FStat(folderFd, &folder) != 0)
        return false;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// Follows File's chain of links to the file that is to be replaced, each link only where
// the kernel would follow it (MayFollowLink). The last step is taken in the open folder,
// so the name checked is the name then replaced.
TWritePlace FindWritePlace(const Path& file)
{
    Path path = file;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::string name = FileNamePart(path);
        if (name.empty() || name == "." || name == "..")
            Fail(texts::kCannotWrite, path, SystemReason(EISDIR));
        const Path folder = ParentOf(path);
        TWritePlace place{path, OpenFolderFor(path, folder), name, std::nullopt};
        struct stat st {};
        if (Sys().FStatAt(place.Folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                Fail(texts::kCannotWrite, path, SystemReason(errno));
            return place;
        }
        if (!S_ISLNK(st.st_mode)) {
            place.Existing = st;
            return place;
        }
        if (!MayFollowLink(place.Folder.Get(), st))
            Fail(texts::kCannotWrite, path, texts::kReasonForeignLink);
        path = LinkTargetOf(place.Folder.Get(), name, folder, path);
    }
    Fail(texts::kCannotWrite, file, SystemReason(ELOOP));
}

// Writes all of data, retrying short writes. 0 or errno.
int WriteAll(int fd, const char* data, std::size_t len)
{
    while (len > 0) {
        ssize_t n = Sys().Write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Gives the new file the old one's owner (where allowed) and permission bits. 0 or errno.
int KeepOwnerAndMode(int fd, const struct stat& old)
{
    // Not being allowed to give a file away is no failure: the content is what was asked for.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        Sys().FChown(fd, old.st_uid, old.st_gid);
    return Sys().FChmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

} // namespace

std::string ReadWholeFile(const Path& file)
{
    // Refused before opening too: opening some devices already does something (a tape rewinds).
    struct stat st {};
    if (Sys().FStatAt(AT_FDCWD, file.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode))
        Fail(texts::kCannotOpen, file, NotRegularReason(st.st_mode));
    // O_NONBLOCK: should a FIFO take the file's place meanwhile, opening does not wait for a writer.
    TFd fd(Sys().OpenAt(AT_FDCWD, file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (fd.Get() < 0)
        Fail(texts::kCannotOpen, file, SystemReason(errno));
    if (Sys().FStat(fd.Get(), &st) != 0)
        Fail(texts::kCannotRead, file, SystemReason(errno));
    if (!S_ISREG(st.st_mode))
        Fail(texts::kCannotOpen, file, NotRegularReason(st.st_mode));
    if (static_cast<std::size_t>(st.st_size) > kWholeFileLimit)
        Fail(texts::kCannotRead, file, TooLargeReason());
    return ReadToEnd(fd.Get(), file, st.st_size);
}

namespace {

// Bytes as a new file renamed over name in folderFd; existing is what name holds now (a
// regular file), or nothing (absent, or a link the rename replaces).
void PlaceBytes(int folderFd, const std::string& name, const std::optional<struct stat>& existing,
                const Path& shown, const std::string& bytes)
{
    if (existing && !S_ISREG(existing->st_mode))
        Fail(texts::kCannotWrite, shown, NotRegularReason(existing->st_mode));
    // A new file is created 0666 so the kernel applies the umask; a replacement starts
    // private and gets the old file's bits once it holds the new content.
    TPartialFile partial;
    int err = partial.Create(folderFd, existing ? 0600 : 0666);
    if (err == 0)
        err = WriteAll(partial.Fd(), bytes.data(), bytes.size());
    partial.Unmark();
    if (err == 0 && existing)
        err = KeepOwnerAndMode(partial.Fd(), *existing);
    if (err == 0)
        err = partial.File().Close();
    if (err == 0)
        err = PlaceReplacing(folderFd, partial.Name().c_str(), name.c_str());
    if (err == 0)
        partial.Committed();
    if (err != 0)
        Fail(texts::kCannotWrite, shown, SystemReason(err));
}

} // namespace

void WriteFileAtomically(const Path& file, const std::string& bytes)
{
    const TWritePlace place = FindWritePlace(file);
    PlaceBytes(place.Folder.Get(), place.Name, place.Existing, place.Shown, bytes);
}

void WriteFileInFolder(int folderFd, const std::string& name, const Path& shown, const std::string& bytes)
{
    std::optional<struct stat> existing;
    struct stat st {};
    if (Sys().FStatAt(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISLNK(st.st_mode))
            existing = st;
    } else if (errno != ENOENT) {
        Fail(texts::kCannotWrite, shown, SystemReason(errno));
    }
    PlaceBytes(folderFd, name, existing, shown, bytes);
}

} // namespace fanout
