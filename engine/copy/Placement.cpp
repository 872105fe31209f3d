#include "Placement.h"

#include "Fd.h"
#include "FileSystemType.h"
#include "PartialFile.h"
#include "SysCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace fanout {

TPlacementMemo::TDevice& TPlacementMemo::Device(dev_t dev)
{
    for (TDevice& known : known_)
        if (known.Dev == dev)
            return known;
    return known_.emplace_back(TDevice{dev, kNoReplaceRename, std::nullopt, false});
}

TPlacementMemo::TMethod TPlacementMemo::For(dev_t dev) const
{
    std::lock_guard lock(mutex_);
    for (const TDevice& known : known_)
        if (known.Dev == dev)
            return known.Method;
    return kNoReplaceRename;
}

void TPlacementMemo::Learned(dev_t dev, TMethod method)
{
    std::lock_guard lock(mutex_);
    Device(dev).Method = method;
}

namespace {

bool LocalWithUnnamedFiles(int dirFd)
{
    struct statfs fs {};
    if (Sys().FStatFs(dirFd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case fstype::kExt:
    case fstype::kXfs:
    case fstype::kBtrfs:
    case fstype::kTmpfs:
    case fstype::kF2fs:
        return TPartialFile::UnnamedWorkIn(dirFd);
    default:
        return false;
    }
}

} // namespace

bool TPlacementMemo::UnnamedOn(dev_t dev, int dirFd)
{
    {
        std::lock_guard lock(mutex_);
        if (const std::optional<bool> known = Device(dev).Unnamed)
            return *known;
    }
    const bool works = LocalWithUnnamedFiles(dirFd); // tried outside the lock: it writes
    std::lock_guard lock(mutex_);
    TDevice& device = Device(dev);
    if (!device.Unnamed)
        device.Unnamed = works;
    return *device.Unnamed;
}

void TPlacementMemo::UnnamedRefused(dev_t dev)
{
    std::lock_guard lock(mutex_);
    Device(dev).Unnamed = false;
}

bool TPlacementMemo::MarksOn(dev_t dev) const
{
    std::lock_guard lock(mutex_);
    for (const TDevice& known : known_)
        if (known.Dev == dev)
            return !known.NoMarks;
    return true;
}

void TPlacementMemo::MarksRefused(dev_t dev)
{
    std::lock_guard lock(mutex_);
    Device(dev).NoMarks = true;
}

int PlaceReplacing(int dirFd, const char* partial, const char* name)
{
    if (Sys().RenameAt(dirFd, partial, dirFd, name, 0) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    // The file system renames nothing over a name (fusefat says EEXIST). The old file steps
    // aside under a partial name, unmarked (a crash then leaves it for the user, never for a
    // clean-up to remove), the new takes the name, and only then the old goes; should the
    // new not get there, the old gets its name back.
    struct stat old {};
    if (Sys().FStatAt(dirFd, name, &old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(old.st_mode))
        return EISDIR;
    const std::string aside = NewPartialName();
    struct stat taken {};
    if (Sys().FStatAt(dirFd, aside.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return EEXIST;
    if (Sys().RenameAt(dirFd, name, dirFd, aside.c_str(), 0) != 0)
        return errno;
    if (Sys().RenameAt(dirFd, partial, dirFd, name, 0) != 0) {
        const int err = errno;
        Sys().RenameAt(dirFd, aside.c_str(), dirFd, name, 0);
        return err;
    }
    Sys().UnlinkAt(dirFd, aside.c_str(), 0);
    return 0;
}

namespace {

// Errors with which a file system says it does not offer a way of placing at all.
bool NotOffered(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

int ByLink(int dirFd, const char* partial, const char* name)
{
    if (Sys().LinkAt(dirFd, partial, dirFd, name, 0) != 0)
        return errno;
    Sys().UnlinkAt(dirFd, partial, 0);
    return 0;
}

// Takes the name with an exclusive create, then renames the partial over it once it is
// certain the name still holds that empty reservation and nothing another program put
// there meanwhile.
int ByReservation(int dirFd, const char* partial, const char* name)
{
    TFd reserved(Sys().OpenAt(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!reserved)
        return errno;
    struct stat mine {};
    int err = Sys().FStat(reserved.Get(), &mine) == 0 ? 0 : errno;
    reserved.Reset();
    struct stat now {};
    if (err == 0 && (Sys().FStatAt(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != mine.st_ino ||
                     now.st_dev != mine.st_dev || now.st_size != 0))
        return EEXIST; // no longer ours: whatever is there now stays
    if (err == 0 && (err = PlaceReplacing(dirFd, partial, name)) == 0)
        return 0;
    Sys().UnlinkAt(dirFd, name, 0);
    return err;
}

} // namespace

int PlaceWithoutReplacing(int dirFd, const char* partial, const char* name, dev_t dev, TPlacementMemo& memo)
{
    // A method is remembered only once it has worked, so a refusal that was really about
    // this one folder (an immutable folder says EPERM too) teaches nothing wrong.
    const TPlacementMemo::TMethod known = memo.For(dev);
    if (known == TPlacementMemo::kNoReplaceRename) {
        if (Sys().RenameAt(dirFd, partial, dirFd, name, RENAME_NOREPLACE) == 0)
            return 0;
        if (!NotOffered(errno))
            return errno;
    }
    if (known <= TPlacementMemo::kHardLink) {
        int err = ByLink(dirFd, partial, name);
        if (err == 0 && known != TPlacementMemo::kHardLink)
            memo.Learned(dev, TPlacementMemo::kHardLink);
        if (err == 0 || !(NotOffered(err) || err == EMLINK))
            return err;
    }
    int err = ByReservation(dirFd, partial, name);
    if (err == 0 && known != TPlacementMemo::kReservation)
        memo.Learned(dev, TPlacementMemo::kReservation);
    return err;
}

} // namespace fanout
