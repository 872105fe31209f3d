/*
 * Frames hold a descriptor and the (device, inode) seen at Push. Push closes the shallowest open
 * frame once more than maxOpen_ are open, so the open frames run without a gap from lowestOpen_ to
 * the top. Pop reopens a closed parent through ".." and checks its identity.
 */
#include "DirStack.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace fanout {

TDirStack::~TDirStack()
{
    for (TFrame& frame : frames_)
        if (frame.Fd >= 0)
            Sys().Close(frame.Fd);
}

int TDirStack::OpenChild(const char* name, TFd& fd, struct stat& st) const
{
    fd = TFd(Sys().OpenAt(Top(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0));
    if (!fd)
        return errno;
    // errno is saved before Reset, whose close could overwrite it.
    if (Sys().FStat(fd.Get(), &st) != 0) {
        int err = errno;
        fd.Reset();
        return err;
    }
    return 0;
}

void TDirStack::Push(TFd fd, const struct stat& st)
{
    frames_.push_back({fd.Release(), TFileId{st.st_dev, st.st_ino}});
    // With maxOpen_ 16, the 17th open frame closes frame lowestOpen_, so the top frame stays open.
    if (frames_.size() - lowestOpen_ > maxOpen_)
        CloseShallowest();
}

void TDirStack::CloseShallowest()
{
    TFrame& frame = frames_[lowestOpen_++];
    Sys().Close(frame.Fd);
    frame.Fd = -1;
}

int TDirStack::Pop()
{
    TFrame child = frames_.back();
    frames_.pop_back();
    // No climb is needed when the parent is still open or when the root itself was popped.
    if (frames_.empty() || frames_.back().Fd >= 0) {
        Sys().Close(child.Fd);
        return 0;
    }
    // Climb back through "..": the parent may have been moved since it was entered, and
    // then ".." is somewhere else entirely.
    TFd parent(Sys().OpenAt(child.Fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    Sys().Close(child.Fd);
    struct stat st {};
    if (!parent || Sys().FStat(parent.Get(), &st) != 0 || TFileId{st.st_dev, st.st_ino} != frames_.back().Id)
        return ESTALE;
    frames_.back().Fd = parent.Release();
    // The reopened parent is now the only open frame.
    lowestOpen_ = frames_.size() - 1;
    return 0;
}

bool IsMountRoot(int fd, const struct stat& st, dev_t parentDev)
{
    if (st.st_dev != parentDev)
        return true;
    struct statx stx {};
    // The same device may still be a bind mount. The attribute counts only when the mask says the
    // kernel reports it, and a failing statx reads as not a root.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) != 0)
        return false;
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

} // namespace fanout
