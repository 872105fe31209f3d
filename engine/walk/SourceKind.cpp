#include "SourceKind.h"

#include "FileSystemType.h"
#include "SysCalls.h"

#include <fcntl.h>
#include <sys/vfs.h>

namespace fanout {

// File systems that are slow to read or read over a wire: reading a file once there and
// writing its chunks to every destination beats each destination reading it again.
bool SlowToRead(int fd)
{
    struct statfs fs {};
    if (Sys().FStatFs(fd, &fs) != 0)
        return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == fstype::kFuse || IsNetworkFileSystem(type) || IsRemovableMediaFormat(type);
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
