#include "EmptyCount.h"

#include "DirStack.h"
#include "Fd.h"
#include "Listing.h"
#include "SysCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fanout {

TEmptyCount CountToEmpty(const Path& folder, const TKeepSet& keep, std::uint64_t limit)
{
    TEmptyCount count;
    // The listed folder may be a link the user chose, as for emptying; below it nothing is followed.
    TFd fd(Sys().OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!fd || Sys().FStat(fd.Get(), &st) != 0) {
        count.Error = errno == ENOENT ? 0 : errno;
        count.Complete = count.Error == 0;
        return count;
    }
    struct TFrame {
        std::vector<std::string> Names;
        std::size_t Next = 0;
        dev_t Dev;
    };
    TDirStack stack;
    std::vector<TFrame> frames(1);
    frames.back().Dev = st.st_dev;
    if (ReadFolderNames(fd.Get(), frames.back().Names) != 0)
        count.Complete = false;
    stack.Push(std::move(fd), st);
    while (!frames.empty()) {
        TFrame& frame = frames.back();
        if (frame.Next == frame.Names.size()) {
            frames.pop_back();
            if (stack.Pop() != 0) {
                count.Complete = false; // the tree changed under the count: what is above cannot be trusted
                break;
            }
            continue;
        }
        if (count.Items >= limit) {
            count.Complete = false;
            break;
        }
        const std::string& name = frame.Names[frame.Next++];
        struct stat child {};
        if (Sys().FStatAt(stack.Top(), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        if (!S_ISDIR(child.st_mode)) {
            ++count.Items;
            continue;
        }
        if (keep.contains(TFileId{child.st_dev, child.st_ino}))
            continue;
        TFd sub;
        struct stat opened {};
        if (stack.OpenChild(name.c_str(), sub, opened) != 0) {
            ++count.Items; // emptying removes what it cannot enter if it can; count it as one
            count.Complete = false;
            continue;
        }
        if (IsMountRoot(sub.Get(), opened, frame.Dev))
            continue;
        ++count.Items;
        TFrame deeper;
        deeper.Dev = opened.st_dev;
        if (ReadFolderNames(sub.Get(), deeper.Names) != 0)
            count.Complete = false;
        stack.Push(std::move(sub), opened);
        frames.push_back(std::move(deeper));
    }
    return count;
}

} // namespace fanout
