// What serves a file system: the kernel on a local device, or a server over a wire (a
// share), known by the file system's type and, for FUSE, by the daemon's subtype in the
// mount table (fuse.sshfs, fuse.rclone, fuseblk, ...).
#pragma once

#include <string>
#include <sys/types.h>

namespace fanout {

enum class TServedBy {
    Device,  // the kernel, or a FUSE daemon over a local device (fuseblk, fusefat, ...)
    Share,   // a server over a wire: every request is a round trip
    Unknown, // a FUSE daemon that names nothing we know: only its answers can tell
};

// The type the mount table gives the mount of device dev ("ext4", "fuse.sshfs",
// "fuseblk"), from mountinfo's text; "" where dev is not in it.
std::string MountTypeIn(const std::string& mountinfo, dev_t dev);

// The type of the mount that holds the open fd, read from /proc/self/mountinfo through the
// seam; "" where it cannot be told.
std::string MountTypeOf(int fd);

// What serves the file system of the open fd: a network type, or a FUSE subtype of a
// network file system, is a share; a FUSE mount of another or no subtype is Unknown
// unless its subtype names a local one.
TServedBy ServedBy(int fd);

} // namespace fanout
