// The chain of open folders a tree walk stands in, from its root down, for trees of any
// depth with a bounded number of descriptors. Only the deepest few folders stay open; a
// closed one is reopened through ".." of its child when the walk climbs back, and must
// then still be the folder that was entered (device and inode), or the climb fails. Every
// step down opens a name relative to the open parent and never through a link.
#pragma once

#include "Fd.h"
#include "Identity.h"

#include <cstddef>
#include <sys/stat.h>
#include <vector>

namespace fanout {

class TDirStack {
public:
    explicit TDirStack(std::size_t maxOpen = 16) : maxOpen_(maxOpen < 2 ? 2 : maxOpen) {}
    TDirStack(const TDirStack&) = delete;
    TDirStack& operator=(const TDirStack&) = delete;
    ~TDirStack();

    // Opens the child `name` of the deepest folder as a folder, not following a link
    // (ELOOP or ENOTDIR when the name is not a folder now). 0 or the errno.
    int OpenChild(const char* name, TFd& fd, struct stat& st) const;
    // Makes an open folder the deepest one; st is its fstat. The first push is the root.
    void Push(TFd fd, const struct stat& st);
    // Leaves the deepest folder. 0, or ESTALE when the folder above it is no longer the
    // one entered: the walk must stop, nothing above can be trusted.
    int Pop();

    int Top() const { return frames_.back().Fd; }
    TFileId TopId() const { return frames_.back().Id; }
    std::size_t Depth() const { return frames_.size(); }
    bool Empty() const { return frames_.empty(); }

private:
    struct TFrame {
        int Fd; // -1 while closed to save descriptors
        TFileId Id;
    };
    void CloseShallowest();

    std::size_t maxOpen_;
    std::size_t lowestOpen_ = 0; // frames below this index are closed
    std::vector<TFrame> frames_;
};

// Whether an open folder is the root of another mount than its parent's (a mounted file
// system, or a bind mount of the same device). parentDev is the parent's st_dev.
bool IsMountRoot(int fd, const struct stat& st, dev_t parentDev);

} // namespace fanout
