// The one seam between the engine and the kernel. Every system call that can fail in a
// way a test wants to provoke (a short or failing write, a folder swapped mid-walk, a
// rename a file system refuses) goes through here. Tests install a subclass with
// SetSysCalls and restore the default after; the calls in force are read atomically, so
// a seam works on whichever thread makes the call.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

namespace fanout {

class ISysCalls {
public:
    virtual ~ISysCalls() = default;
    virtual int OpenAt(int dirFd, const char* path, int flags, mode_t mode);
    virtual int Close(int fd);
    virtual ssize_t Read(int fd, void* buf, size_t len);
    virtual ssize_t Write(int fd, const void* buf, size_t len);
    virtual ssize_t PRead(int fd, void* buf, size_t len, off_t offset);
    virtual ssize_t PWrite(int fd, const void* buf, size_t len, off_t offset);
    // copy_file_range; null offsets use and move the file offsets.
    virtual ssize_t CopyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset, size_t len);
    virtual off_t LSeek(int fd, off_t offset, int whence);
    virtual int FTruncate(int fd, off_t length);
    virtual int FStat(int fd, struct stat* st);
    virtual int FStatAt(int dirFd, const char* path, struct stat* st, int flags);
    // fstat as the kernel last heard it, not asked of the file's server again
    // (statx with AT_STATX_DONT_SYNC; fstat where statx is missing): on a share, the
    // answer to a create it has just made.
    virtual int FStatKnown(int fd, struct stat* st);
    virtual int FChmod(int fd, mode_t mode);
    virtual int FChown(int fd, uid_t uid, gid_t gid);
    virtual int FutimeNs(int fd, const struct timespec times[2]);
    // utimensat; with AT_SYMLINK_NOFOLLOW the times of a link itself.
    virtual int UtimeNsAt(int dirFd, const char* path, const struct timespec times[2], int flags);
    virtual int MkDirAt(int dirFd, const char* path, mode_t mode);
    // renameat2: flags 0 replaces, RENAME_NOREPLACE refuses an existing name.
    virtual int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
    virtual int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags);
    virtual int UnlinkAt(int dirFd, const char* path, int flags);
    virtual int SymlinkAt(const char* linkTarget, int dirFd, const char* path);
    virtual ssize_t ReadLinkAt(int dirFd, const char* path, char* buf, size_t len);
    virtual ssize_t FListXattr(int fd, char* list, size_t size);
    virtual ssize_t FGetXattr(int fd, const char* name, void* value, size_t size);
    virtual int FSetXattr(int fd, const char* name, const void* value, size_t size, int flags);
    virtual int FRemoveXattr(int fd, const char* name);
    virtual int SyncFs(int fd);
    virtual int FSync(int fd);
    // Writes fd's dirty data to the device and waits for it (sync_file_range), without the
    // journal commit of fsync: the data is on the device, the metadata comes with syncfs.
    virtual int FlushData(int fd);
    virtual int FStatFs(int fd, struct statfs* fs);
    virtual int StatVfs(const char* path, struct statvfs* vfs);
    virtual int FStatVfs(int fd, struct statvfs* vfs);
    // fcntl(F_DUPFD_CLOEXEC): another descriptor of fd, closed on exec.
    virtual int DupFd(int fd);
    // fcntl(F_GETFL) and fcntl(F_SETFL): the descriptor's status flags (O_DIRECT).
    virtual int GetFl(int fd);
    virtual int SetFl(int fd, int flags);
    // posix_fadvise; returns the error number itself, as that call does.
    virtual int FAdvise(int fd, off_t offset, off_t length, int advice);

    // Path forms kept for the small whole-file writer.
    int MkDir(const char* path, mode_t mode);
    int Rename(const char* from, const char* to, bool noReplace);
};

// The calls in force; the default forwards to the kernel.
ISysCalls& Sys();
// Installs calls (nullptr restores the default). For tests.
void SetSysCalls(ISysCalls* calls);

} // namespace fanout
