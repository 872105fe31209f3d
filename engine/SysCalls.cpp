/*
 * Default system calls: each method forwards to the kernel call of the same role, and g_calls
 * selects which ISysCalls instance Sys returns. Rename adds a fallback for file systems that lack
 * RENAME_NOREPLACE.
 */
#include "SysCalls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fanout {

int ISysCalls::OpenAt(int dirFd, const char* path, int flags, mode_t mode) { return ::openat(dirFd, path, flags, mode); }
int ISysCalls::Close(int fd) { return ::close(fd); }
ssize_t ISysCalls::Read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t ISysCalls::Write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
ssize_t ISysCalls::CopyFileRange(int inFd, int outFd, size_t len)
{
    // Null offsets make both descriptors' file positions be used and advanced.
    return ::copy_file_range(inFd, nullptr, outFd, nullptr, len, 0);
}
int ISysCalls::FStat(int fd, struct stat* st) { return ::fstat(fd, st); }
int ISysCalls::FStatAt(int dirFd, const char* path, struct stat* st, int flags) { return ::fstatat(dirFd, path, st, flags); }
int ISysCalls::FChmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int ISysCalls::FutimeNs(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int ISysCalls::MkDir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int ISysCalls::Rename(const char* from, const char* to, bool noReplace)
{
    if (!noReplace)
        return ::rename(from, to);
    // With RENAME_NOREPLACE, an existing target makes the call fail with EEXIST instead of being
    // replaced.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the flag is not supported; any other error is returned with errno
    // set.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without RENAME_NOREPLACE: link() refuses an existing name just as atomically.
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}
int ISysCalls::UnlinkAt(int dirFd, const char* path, int flags) { return ::unlinkat(dirFd, path, flags); }
int ISysCalls::SymlinkAt(const char* linkTarget, int dirFd, const char* path) { return ::symlinkat(linkTarget, dirFd, path); }
ssize_t ISysCalls::ReadLinkAt(int dirFd, const char* path, char* buf, size_t len) { return ::readlinkat(dirFd, path, buf, len); }

namespace {
ISysCalls g_defaultCalls;
// Never null: SetSysCalls substitutes the default for nullptr. An installed instance must outlive
// its installation.
ISysCalls* g_calls = &g_defaultCalls;
} // namespace

ISysCalls& Sys() { return *g_calls; }
void SetSysCalls(ISysCalls* calls) { g_calls = calls ? calls : &g_defaultCalls; }

} // namespace fanout
