#include "SourceKind.h"

#include "SysCalls.h"

#include <fcntl.h>
#include <sys/vfs.h>

namespace fanout {

// File systems that are slow to read or read over a wire: reading a file once there and
// writing its chunks to every destination beats each destination reading it again.
bool SlowToRead(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546: // FUSE (sshfs, ntfs-3g, exfat-fuse, fusefat, ...)
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x01021997: // 9P
    case 0x9660:     // ISO 9660 (discs)
    case 0x15013346: // UDF
    case 0x4d44:     // FAT (sticks)
    case 0x2011BAB0: // exFAT
    case 0x7366746e: // NTFS
        return true;
    default:
        return false;
    }
}

bool ReadsShared(TReadSharing mode, int fd)
{
    switch (mode) {
    case TReadSharing::Always: return true;
    case TReadSharing::Never: return false;
    case TReadSharing::WhereItHelps: break;
    }
    return SlowToRead(fd);
}

TFd ProbeOf(const Path& listed) { return TFd(Sys().OpenAt(AT_FDCWD, listed.c_str(), O_PATH | O_CLOEXEC, 0)); }

} // namespace fanout
