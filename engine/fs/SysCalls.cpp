/*
 * Default ISysCalls methods, each forwarding its arguments straight to the kernel call of the same
 * purpose and returning its result, with errno as that call left it. Callers reach them through
 * Sys(), which reads an atomic pointer to the calls in force. SetSysCalls swaps that pointer and
 * falls back to a static default instance. The path forms MkDir and Rename go through the virtual
 * MkDirAt and RenameAt, so a test subclass that overrides those sees them too.
 */
#include "SysCalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fanout {

int ISysCalls::OpenAt(int dirFd, const char* path, int flags, mode_t mode) { return ::openat(dirFd, path, flags, mode); }
int ISysCalls::Close(int fd) { return ::close(fd); }
ssize_t ISysCalls::Read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t ISysCalls::Write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
ssize_t ISysCalls::PRead(int fd, void* buf, size_t len, off_t offset) { return ::pread(fd, buf, len, offset); }
ssize_t ISysCalls::PWrite(int fd, const void* buf, size_t len, off_t offset) { return ::pwrite(fd, buf, len, offset); }
ssize_t ISysCalls::CopyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset, size_t len)
{
    return ::copy_file_range(inFd, inOffset, outFd, outOffset, len, 0);
}
off_t ISysCalls::LSeek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int ISysCalls::FTruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int ISysCalls::FStat(int fd, struct stat* st) { return ::fstat(fd, st); }
int ISysCalls::FStatKnown(int fd, struct stat* st)
{
    // An empty path with AT_EMPTY_PATH makes statx describe fd itself. Only STATX_BASIC_STATS is
    // asked for, and AT_STATX_DONT_SYNC lets the kernel answer from what it already holds.
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &sx) != 0)
        return errno == ENOSYS ? ::fstat(fd, st) : -1;
    *st = {};
    st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_ino = sx.stx_ino;
    st->st_mode = sx.stx_mode;
    st->st_nlink = sx.stx_nlink;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st->st_size = static_cast<off_t>(sx.stx_size);
    st->st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st->st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st->st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st->st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    return 0;
}
int ISysCalls::FStatAt(int dirFd, const char* path, struct stat* st, int flags) { return ::fstatat(dirFd, path, st, flags); }
int ISysCalls::FChmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int ISysCalls::FChown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }
int ISysCalls::FutimeNs(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int ISysCalls::UtimeNsAt(int dirFd, const char* path, const struct timespec times[2], int flags)
{
    return ::utimensat(dirFd, path, times, flags);
}
int ISysCalls::MkDirAt(int dirFd, const char* path, mode_t mode) { return ::mkdirat(dirFd, path, mode); }
int ISysCalls::RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    return ::renameat2(fromDir, from, toDir, to, flags);
}
int ISysCalls::LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    return ::linkat(fromDir, from, toDir, to, flags);
}
int ISysCalls::UnlinkAt(int dirFd, const char* path, int flags) { return ::unlinkat(dirFd, path, flags); }
int ISysCalls::SymlinkAt(const char* linkTarget, int dirFd, const char* path) { return ::symlinkat(linkTarget, dirFd, path); }
ssize_t ISysCalls::ReadLinkAt(int dirFd, const char* path, char* buf, size_t len) { return ::readlinkat(dirFd, path, buf, len); }
ssize_t ISysCalls::FListXattr(int fd, char* list, size_t size) { return ::flistxattr(fd, list, size); }
ssize_t ISysCalls::FGetXattr(int fd, const char* name, void* value, size_t size) { return ::fgetxattr(fd, name, value, size); }
int ISysCalls::FSetXattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    return ::fsetxattr(fd, name, value, size, flags);
}
int ISysCalls::FRemoveXattr(int fd, const char* name) { return ::fremovexattr(fd, name); }
int ISysCalls::SyncFs(int fd) { return ::syncfs(fd); }
int ISysCalls::FSync(int fd) { return ::fsync(fd); }
int ISysCalls::FlushData(int fd)
{
    // Offset 0 with length 0 covers the whole file. The wait-before flag also waits for writeback
    // already under way, so the call returns only once all dirty pages up to now have been
    // written.
    return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}
int ISysCalls::FStatFs(int fd, struct statfs* fs) { return ::fstatfs(fd, fs); }
int ISysCalls::StatVfs(const char* path, struct statvfs* vfs) { return ::statvfs(path, vfs); }
int ISysCalls::FStatVfs(int fd, struct statvfs* vfs) { return ::fstatvfs(fd, vfs); }
// A minimum of 0 lets fcntl pick the lowest free descriptor.
int ISysCalls::DupFd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int ISysCalls::GetFl(int fd) { return ::fcntl(fd, F_GETFL); }
int ISysCalls::SetFl(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }
int ISysCalls::FAdvise(int fd, off_t offset, off_t length, int advice)
{
    return ::posix_fadvise(fd, offset, length, advice);
}

int ISysCalls::MkDir(const char* path, mode_t mode) { return MkDirAt(AT_FDCWD, path, mode); }
int ISysCalls::Rename(const char* from, const char* to, bool noReplace)
{
    // An existing target makes the rename fail with noReplace instead of being replaced.
    return RenameAt(AT_FDCWD, from, AT_FDCWD, to, noReplace ? RENAME_NOREPLACE : 0);
}

namespace {
// The instance Sys() returns when no test calls are installed; it lives as long as the program.
ISysCalls g_defaultCalls;
// The release store pairs with the acquire load, so a thread that sees a newly installed pointer
// also sees that object fully built. The pointer is not owned: an installed object must outlive
// every call made through it.
std::atomic<ISysCalls*> g_calls{&g_defaultCalls};
} // namespace

ISysCalls& Sys() { return *g_calls.load(std::memory_order_acquire); }
void SetSysCalls(ISysCalls* calls) { g_calls.store(calls ? calls : &g_defaultCalls, std::memory_order_release); }

} // namespace fanout
