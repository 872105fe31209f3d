// Partial files: where a copy is written before it gets its real name. Each has a hidden
// name beside the target that says which process on which host writes it, so a later run
// can tell a file left by a process that is gone (killed, power lost) from one that a
// live run is still writing, and remove only the first kind. A name alone proves nothing
// (anyone may name a file so), so each named partial file also carries a mark, an
// extended attribute holding its own name, for as long as it is partial; only a file with
// both is ever removed. Where the file system keeps no attributes a leftover stays.
#pragma once

#include "Fd.h"
#include "Identity.h"

#include <string>
#include <vector>
#include <sys/types.h>

namespace fanout {

// Every partial file's name starts with this. A source entry so named is content like
// any other: the run's own partial files are told apart by their mark, not their name.
inline constexpr const char* kPartialPrefix = ".fanout-partial-";
bool IsPartialName(const char* name);
// A partial name of this process, not given before: "<prefix><host>-<pid>-<start>-<n>".
std::string NewPartialName();
// The extended attribute that marks a partial file; its value is the file's name.
inline constexpr const char* kPartialMark = "user.fanout.partial";

// True only for a name of a partial file written by a process of this host that no
// longer runs: the process id is free, or taken by a process started at another time.
// Names of other hosts, of live processes and names in any other form are never stale.
bool IsStalePartialName(const char* name);
// True only for an entry of the open folder that has a stale partial name and is a
// regular file carrying the mark with that name: a file this program made and left.
bool IsStalePartial(int dirFd, const char* name);

// The stale partial files in an open folder (IsStalePartial), in the order of their names,
// each with the identity it was seen with; cannotTell as for RemoveStalePartials.
struct TStalePartial {
    std::string Name;
    TFileId Id;
};
std::vector<TStalePartial> FindStalePartials(int dirFd, std::vector<std::string>* cannotTell = nullptr);
// Removes the stale partial files in an open folder (IsStalePartial); entries that only
// look like one are left. Returns how many were removed. Where the file system keeps no
// marks, a regular file with a stale partial name may be one this program left or a
// user's own: it is left, and its name added to cannotTell.
int RemoveStalePartials(int dirFd, std::vector<std::string>* cannotTell = nullptr);

// A partial file being written in an open folder. It unlinks itself when destroyed
// unless it was committed (renamed to its real name), so no failure, stop or exception
// leaves it behind. Where the file system allows, it has no name at all until it is
// linked under its real one (O_TMPFILE): then not even a crash leaves it behind, and
// placing it is one step instead of two.
class TPartialFile {
public:
    TPartialFile() = default;
    TPartialFile(TPartialFile&& other) noexcept;
    TPartialFile& operator=(TPartialFile&&) = delete;
    TPartialFile(const TPartialFile&) = delete;
    ~TPartialFile() { Discard(); }

    // Creates a new partial file in dirFd, exclusively, never through a link, and marks
    // it where the file system keeps the mark (unless mark is false: it is known not to).
    // 0 or errno.
    int Create(int dirFd, mode_t mode, bool mark = true);
    // After Create: the file system refused the mark as it keeps no extended attributes.
    bool MarksRefused() const { return marksRefused_; }
    // Creates a symbolic link as the partial entry instead of a file. 0 or errno.
    int CreateLink(int dirFd, const char* linkText);
    // Creates an unnamed file in dirFd. 0, or the errno with which the file system
    // refuses unnamed files (then Create is the way there).
    int CreateUnnamed(int dirFd, mode_t mode);

    // Whether unnamed files can be written and then linked in dirFd: tried once with an
    // empty one, which is removed again.
    static bool UnnamedWorkIn(int dirFd);

    // Whether the file has no name yet.
    bool Unnamed() const { return unnamed_; }
    // Gives an unnamed file the name it is placed under, only if nothing has that name
    // (EEXIST otherwise). 0 or errno; on success it is committed.
    int LinkAs(const char* name);
    // Gives an unnamed file a partial name (marked first where it can be), for a
    // placement that replaces. 0 or errno.
    int GiveName();
    // Takes the mark away, before the file gets its real name: a copy carries only the
    // source's attributes. Best effort; called while the file's bits still let the owner
    // write, as changing an attribute needs that.
    void Unmark();

    int Fd() const { return fd_.Get(); }
    TFd& File() { return fd_; }
    const std::string& Name() const { return name_; }
    int DirFd() const { return dirFd_; }
    // The entry now has its real name (or was taken over): nothing to remove.
    void Committed()
    {
        name_.clear();
        unnamed_ = false;
        marked_ = false;
    }
    // Closes and removes it now.
    void Discard();

private:
    int dirFd_ = -1;
    std::string name_;
    TFd fd_;
    bool unnamed_ = false;
    bool marked_ = false;
    bool marksRefused_ = false;
};

} // namespace fanout
