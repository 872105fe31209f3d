/*
 * Decides what serves an open file system. The statfs type settles network and non-FUSE file
 * systems. For FUSE, the mount's type is looked up in /proc/self/mountinfo by the device's
 * major:minor, and its subtype is matched against two fixed lists.
 */
#include "MountKind.h"

#include "Fd.h"
#include "FileSystemType.h"
#include "SysCalls.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

namespace fanout {

namespace {

// FUSE daemons that reach a server for every request.
constexpr std::array<std::string_view, 16> kShareSubtypes = {
    "sshfs",    "rclone",  "s3fs",      "gvfsd-fuse", "davfs",  "davfs2",     "curlftpfs", "smbnetfs",
    "goofys",   "gcsfuse", "blobfuse2", "blobfuse",   "httpfs", "glusterfs", "ceph-fuse", "afuse",
};
// FUSE daemons over a local device or folder.
constexpr std::array<std::string_view, 10> kLocalSubtypes = {
    "fusefat", "exfat", "ntfs-3g", "ntfs", "bindfs", "mergerfs", "gocryptfs", "encfs", "squashfuse", "fuse-zip",
};

// Linear search; an empty name matches neither list.
bool Listed(std::string_view name, const auto& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::string MountTypeIn(const std::string& mountinfo, dev_t dev)
{
    // mountinfo writes device numbers as decimal major:minor; major 0, minor 52 gives "0:52".
    const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mountpoint options [optional fields...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, devNo;
        if (!(fields >> id >> parent >> devNo) || devNo != want)
            continue;
        std::string field;
        // The optional fields vary in number, so everything up to the lone "-" is skipped; the
        // type is the field after it.
        while (fields >> field && field != "-") {
        }
        std::string type;
        // A line with no "-" is passed over. The first matching line wins, so several mounts of
        // one device get one answer.
        if (field == "-" && fields >> type)
            return type;
    }
    return {};
}

std::string MountTypeOf(int fd)
{
    struct stat st {};
    if (Sys().FStat(fd, &st) != 0)
        return {};
    TFd table(Sys().OpenAt(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0));
    if (!table)
        return {};
    std::string text;
    char buffer[16384];
    // A read error stops the loop, and what was read so far is parsed.
    for (ssize_t n; (n = Sys().Read(table.Get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return MountTypeIn(text, st.st_dev);
}

TServedBy ServedBy(int fd)
{
    struct statfs fs {};
    // An unreadable statfs is taken as a local device.
    if (Sys().FStatFs(fd, &fs) != 0)
        return TServedBy::Device;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (IsNetworkFileSystem(type))
        return TServedBy::Share;
    if (type != fstype::kFuse)
        return TServedBy::Device;
    const std::string mount = MountTypeOf(fd);
    if (mount == "fuseblk")
        return TServedBy::Device; // a daemon over a block device: a stick's NTFS or exFAT
    // rfind at 0 is a prefix test: "fuse.sshfs" yields "sshfs". Plain "fuse" or "" yields an empty
    // subtype, which ends as Unknown.
    const std::string_view subtype =
        mount.rfind("fuse.", 0) == 0 ? std::string_view(mount).substr(5) : std::string_view();
    if (Listed(subtype, kShareSubtypes))
        return TServedBy::Share;
    if (Listed(subtype, kLocalSubtypes))
        return TServedBy::Device;
    return TServedBy::Unknown;
}

} // namespace fanout
