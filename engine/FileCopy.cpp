#include "FileCopy.h"

#include "Identity.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fanout {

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

std::atomic<unsigned> g_partialCounter{0};

// The umask, read once: reading it means setting it, which is not safe to repeat later.
mode_t ProcessUmask()
{
    static const mode_t mask = [] {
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
    std::snprintf(tag, sizeof tag, "%s%d-%u", kPartialPrefix, pid, g_partialCounter++);
    return WithTrailingSlash(folder) + tag;
}

} // namespace

// Creates a new partial file beside target, exclusively; the fd, or -1 with errno set.
int CreatePartialBeside(const Path& target, mode_t mode, std::string& partial)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        partial = PartialNameBeside(target);
        int fd = Sys().OpenAt(AT_FDCWD, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// What to do about an existing target before any data is written. nullopt: go ahead.
std::optional<TCopyResult> CheckTarget(const struct stat& source, const Path& target, bool failIfExists)
{
    struct stat st {};
    if (Sys().FStatAt(AT_FDCWD, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (st.st_dev == source.st_dev && st.st_ino == source.st_ino)
        return TCopyResult{TCopyOutcome::SameFile, 0, {}, false};
    if (failIfExists)
        return TCopyResult{TCopyOutcome::TargetExists, 0, {}, false};
    if (S_ISDIR(st.st_mode))
        return FailureReason(texts::kReasonIsFolder);
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
        return FailureReason(texts::kReasonReadOnly);
    return std::nullopt;
}

} // namespace

bool WriteAll(int fd, const char* data, std::size_t len)
{
    while (len > 0) {
        ssize_t n = Sys().Write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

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
    constexpr std::size_t kRangeChunk = 16u << 20;
    bool useRange = true;
    bool copiedAny = false;
    for (;;) {
        if (useRange) {
            ssize_t n = Sys().CopyFileRange(in, out, kRangeChunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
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
            static thread_local std::vector<char> buffer(256 * 1024);
            ssize_t n = Sys().Read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return 0;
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
    if (Sys().Rename(partial.c_str(), target.c_str(), failIfExists) == 0)
        return {TCopyOutcome::Copied, 0, {}, false};
    int err = errno;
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
    if (!S_ISREG(src.st_mode))
        return FailureReason(texts::kReasonNotRegular, true);
    // O_NONBLOCK stays: it changes nothing for a regular file.

    if (auto early = CheckTarget(src, target, failIfExists))
        return *early;

    // Created with the source's permission bits where the umask allows them, which saves a
    // chmod for nearly every file; the rest are set exactly below.
    const mode_t wanted = src.st_mode & 07777;
    const mode_t created = wanted & 0777 & ~ProcessUmask();
    std::string partial;
    FdGuard out(CreatePartialBeside(target, created, partial));
    if (out.Fd < 0)
        return Failure(errno);

    int err = CopyData(in.Fd, out.Fd, src.st_size, keepAlive);
    if (err == 0 && created != wanted && Sys().FChmod(out.Fd, wanted) != 0)
        err = errno;
    if (err == 0) {
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        if (Sys().FutimeNs(out.Fd, times) != 0)
            err = errno;
    }
    // A failing close can be the first report of a failed write (NFS, quotas).
    if (Sys().Close(out.Release()) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        Sys().UnlinkAt(AT_FDCWD, partial.c_str(), 0);
        return Failure(err);
    }
    return PlacePartial(partial, target, failIfExists);
}

TCopyResult CopySymlink(const Path& source, const Path& target, bool failIfExists)
{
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
    if (Sys().FStatAt(AT_FDCWD, source.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure(errno, true);
    if (auto early = CheckTarget(src, target, failIfExists))
        return *early;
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
