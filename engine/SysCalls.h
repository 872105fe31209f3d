// The one seam between the engine and the kernel. Every system call that can fail in a
// way a test wants to provoke (a short or failing write, a folder swapped mid-walk) goes
// through here; tests install a subclass with SetSysCalls and restore the default after.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace fanout {

class ISysCalls {
public:
    virtual ~ISysCalls() = default;
    virtual int OpenAt(int dirFd, const char* path, int flags, mode_t mode);
    virtual int Close(int fd);
    virtual ssize_t Read(int fd, void* buf, size_t len);
    virtual ssize_t Write(int fd, const void* buf, size_t len);
    virtual ssize_t CopyFileRange(int inFd, int outFd, size_t len);
    virtual int FStat(int fd, struct stat* st);
    virtual int FStatAt(int dirFd, const char* path, struct stat* st, int flags);
    virtual int FChmod(int fd, mode_t mode);
    virtual int FutimeNs(int fd, const struct timespec times[2]);
    virtual int MkDir(const char* path, mode_t mode);
    // renameat2 with RENAME_NOREPLACE when noReplace, plain rename otherwise.
    virtual int Rename(const char* from, const char* to, bool noReplace);
    virtual int UnlinkAt(int dirFd, const char* path, int flags);
    virtual int SymlinkAt(const char* linkTarget, int dirFd, const char* path);
    virtual ssize_t ReadLinkAt(int dirFd, const char* path, char* buf, size_t len);
};

// The calls in force; the default forwards to the kernel.
ISysCalls& Sys();
// Installs calls (nullptr restores the default). For tests.
void SetSysCalls(ISysCalls* calls);

} // namespace fanout
