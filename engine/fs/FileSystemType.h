// File systems by their statfs type: the kinds the run decides by (a share, a format of
// removable media, FUSE, a local disk), named once.
#pragma once

namespace fanout {

namespace fstype {
constexpr unsigned long kExt = 0xEF53; // ext2, ext3, ext4
constexpr unsigned long kXfs = 0x58465342;
constexpr unsigned long kBtrfs = 0x9123683E;
constexpr unsigned long kTmpfs = 0x01021994;
constexpr unsigned long kF2fs = 0xF2F52010;
constexpr unsigned long kOverlay = 0x794C7630;
constexpr unsigned long kZfs = 0x2FC12FC1;
constexpr unsigned long kFat = 0x4D44;
constexpr unsigned long kExFat = 0x2011BAB0;
constexpr unsigned long kNtfs3 = 0x7366746E;
constexpr unsigned long kNtfsOld = 0x5346544E; // the old ntfs driver
constexpr unsigned long kIso9660 = 0x9660;
constexpr unsigned long kUdf = 0x15013346;
constexpr unsigned long kFuse = 0x65735546; // sshfs, ntfs-3g, exfat-fuse, fusefat, ...
constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long kSmb = 0x517B;
constexpr unsigned long kCifs = 0xFF534D42;
constexpr unsigned long kSmb2 = 0xFE534D42;
constexpr unsigned long k9p = 0x01021997;
constexpr unsigned long kCeph = 0x00C36400;
constexpr unsigned long kAfs = 0x5346414F;
constexpr unsigned long kKafs = 0x6B414653;
constexpr unsigned long kGpfs = 0x47504653;
constexpr unsigned long kLustre = 0x0BD00BD0;
constexpr unsigned long kSysfs = 0x62656572;
constexpr unsigned long kProc = 0x9FA0;
constexpr unsigned long kDebugfs = 0x64626720;
constexpr unsigned long kTracefs = 0x74726163;
constexpr unsigned long kSecurityfs = 0x73636673;
constexpr unsigned long kConfigfs = 0x62656570;
constexpr unsigned long kCgroup = 0x0027E0EB;
constexpr unsigned long kCgroup2 = 0x63677270;
constexpr unsigned long kPstore = 0x6165676C;
constexpr unsigned long kEfivarfs = 0xDE5E81E4;
constexpr unsigned long kBpf = 0xCAFE4A11;
} // namespace fstype

// Reached over a wire: every request is a round trip to a server.
constexpr bool IsNetworkFileSystem(unsigned long type)
{
    using namespace fstype;
    switch (type) {
    case kNfs: case kSmb: case kCifs: case kSmb2: case k9p: case kCeph: case kAfs: case kKafs: case kGpfs: case kLustre:
        return true;
    default:
        return false;
    }
}

// Made up by the kernel as they are read: a size that says nothing of the content (4096 or
// 0), and times of the kernel's own keeping (sysfs stamps a file anew the first time its
// attributes are listed), so neither tells that the content changed.
constexpr bool IsKernelPseudoFileSystem(unsigned long type)
{
    using namespace fstype;
    switch (type) {
    case kSysfs: case kProc: case kDebugfs: case kTracefs: case kSecurityfs: case kConfigfs: case kCgroup:
    case kCgroup2: case kPstore: case kEfivarfs: case kBpf:
        return true;
    default:
        return false;
    }
}

// The formats of sticks, cards and discs, written by other systems too.
constexpr bool IsRemovableMediaFormat(unsigned long type)
{
    using namespace fstype;
    switch (type) {
    case kFat: case kExFat: case kNtfs3: case kNtfsOld: case kIso9660: case kUdf:
        return true;
    default:
        return false;
    }
}

// In the kernel, on a local device: a request costs microseconds.
constexpr bool IsLocalFileSystem(unsigned long type)
{
    using namespace fstype;
    switch (type) {
    case kExt: case kXfs: case kBtrfs: case kTmpfs: case kF2fs: case kOverlay: case kZfs:
        return true;
    default:
        return IsRemovableMediaFormat(type);
    }
}

} // namespace fanout
