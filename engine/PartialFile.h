// Partial files: where a copy is written before it gets its real name. Each has a hidden
// name beside the target that says which process on which host writes it, so a later run
// can tell a file left by a process that is gone (killed, power lost) from one that a
// live run is still writing, and remove only the first kind.
#pragma once

#include "Fd.h"

#include <string>
#include <sys/types.h>

namespace fanout {

// Every partial file's name starts with this; such names are never copied as content.
inline constexpr const char* kPartialPrefix = ".fanout-partial-";
bool IsPartialName(const char* name);

// True only for a partial file written by a process of this host that no longer runs:
// the process id is free, or taken by a process started at another time. Files of other
// hosts, of live processes and names in any other form are never stale.
bool IsStalePartialName(const char* name);

// Removes the stale partial files in an open folder. Returns how many were removed.
int RemoveStalePartials(int dirFd);

// A partial file being written in an open folder. It unlinks itself when destroyed
// unless it was committed (renamed to its real name), so no failure, stop or exception
// leaves it behind.
class TPartialFile {
public:
    TPartialFile() = default;
    TPartialFile(TPartialFile&& other) noexcept;
    TPartialFile& operator=(TPartialFile&&) = delete;
    TPartialFile(const TPartialFile&) = delete;
    ~TPartialFile() { Discard(); }

    // Creates a new partial file in dirFd, exclusively, never through a link. 0 or errno.
    int Create(int dirFd, mode_t mode);
    // Creates a symbolic link as the partial entry instead of a file. 0 or errno.
    int CreateLink(int dirFd, const char* linkText);

    int Fd() const { return fd_.Get(); }
    TFd& File() { return fd_; }
    const std::string& Name() const { return name_; }
    int DirFd() const { return dirFd_; }
    // The entry now has its real name (or was taken over): nothing to remove.
    void Committed() { name_.clear(); }
    // Closes and removes it now.
    void Discard();

private:
    int dirFd_ = -1;
    std::string name_;
    TFd fd_;
};

} // namespace fanout
