#include "SpaceCheck.h"

#include "DirStack.h"
#include "Fd.h"
#include "Listing.h"
#include "ListedIdentity.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace fanout {

namespace {

constexpr std::uint64_t kMax = UINT64_MAX;

std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t SatMul(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? kMax : out;
}


// The destinations of one file system.
struct TGroup {
    dev_t Dev = 0;
    std::uint64_t Free = 0;
    std::uint64_t Unit = 0; // the allowance per planned entry: one allocation unit
    std::vector<std::size_t> Members;
};

// What emptying folder would free: the blocks of the files and links below it that no
// other name keeps alive. What lies in another listed destination is left to that one's
// own count, and nothing beyond a mount point counts (emptying leaves mounts alone). The
// walk is the emptying's: on open folders, never through a link.
std::uint64_t FreedByEmptying(const Path& folder, const TKeepSet& keep)
{
    const auto id = IdentityOf(folder);
    const auto root = IdentityOf("/");
    if (IsDriveRoot(folder) || !id || (root && *id == *root))
        return 0; // "/" is never emptied
    TFd fd(Sys().OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!fd || Sys().FStat(fd.Get(), &st) != 0)
        return 0;
    struct TFrame {
        std::vector<std::string> Names;
        std::size_t Next = 0;
    };
    std::vector<TFrame> frames(1);
    if (ReadFolderNames(fd.Get(), frames[0].Names) != 0)
        return 0;
    TDirStack stack;
    stack.Push(std::move(fd), st);
    std::uint64_t freed = 0;
    while (!frames.empty()) {
        TFrame& frame = frames.back();
        if (frame.Next == frame.Names.size()) {
            frames.pop_back();
            if (stack.Pop() != 0)
                break; // moved meanwhile: what was counted so far stands
            continue;
        }
        const std::string name = frame.Names[frame.Next++];
        struct stat entry {};
        if (Sys().FStatAt(stack.Top(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(entry.st_mode)) {
            if (entry.st_nlink == 1)
                freed = SatAdd(freed, SatMul(static_cast<std::uint64_t>(entry.st_blocks), 512));
            continue;
        }
        TFd sub;
        struct stat opened {};
        if (stack.OpenChild(name.c_str(), sub, opened) != 0 || IsMountRoot(sub.Get(), opened, stack.TopId().Dev) ||
            keep.count(IdOf(opened)))
            continue;
        TFrame next;
        if (ReadFolderNames(sub.Get(), next.Names) != 0)
            continue;
        stack.Push(std::move(sub), opened);
        frames.push_back(std::move(next));
    }
    return freed;
}

// Fills the line's %1 %2 %3 (in the order a translation puts them); a path holding "%1" stays as it is.
std::string FillLine(const std::string& a, const std::string& b, const std::string& c)
{
    return texts::FormatArgs(texts::kSpaceShortLine, {a, b, c});
}

} // namespace

std::vector<TSpaceShortfall> CheckSpace(const TPlan& plan, const std::vector<Path>& destinations, bool emptyFirst)
{
    std::vector<TGroup> groups;
    for (std::size_t d = 0; d < destinations.size(); ++d) {
        struct stat st {};
        if (Sys().FStatAt(AT_FDCWD, destinations[d].c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode))
            continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const TGroup& g) { return g.Dev == st.st_dev; });
        if (group == groups.end()) {
            struct statvfs vfs {};
            TGroup made;
            made.Dev = st.st_dev;
            // A file system that reports no size (ramfs, a tmpfs without a limit) has
            // unknown free space, not none: it stays without a unit, so it is not judged.
            if (Sys().StatVfs(destinations[d].c_str(), &vfs) == 0 && vfs.f_blocks != 0) {
                const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
                made.Free = SatMul(vfs.f_bavail, unit);
                made.Unit = std::clamp<std::uint64_t>(unit, 512, 64 * 1024);
            }
            groups.push_back(made);
            group = groups.end() - 1;
        }
        group->Members.push_back(d);
    }

    const TKeepSet keep = emptyFirst ? KeepSetOf(destinations) : TKeepSet{};
    std::vector<std::pair<std::size_t, TSpaceShortfall>> shortfalls; // with the list index
    for (const TGroup& group : groups) {
        if (group.Unit == 0)
            continue; // the file system would not say: nothing to warn about with certainty
        const std::uint64_t each = SatAdd(plan.Bytes, SatMul(plan.Items, group.Unit));
        std::uint64_t needed = SatMul(each, group.Members.size());
        if (needed > group.Free && emptyFirst) {
            needed = 0;
            for (std::size_t d : group.Members) {
                const std::uint64_t freed = FreedByEmptying(destinations[d], keep);
                needed = SatAdd(needed, each > freed ? each - freed : 0);
            }
        }
        if (needed <= group.Free)
            continue;
        for (std::size_t d : group.Members)
            shortfalls.push_back({d, {destinations[d], needed, group.Free}});
    }
    std::sort(shortfalls.begin(), shortfalls.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TSpaceShortfall> out;
    for (auto& [index, shortfall] : shortfalls)
        out.push_back(std::move(shortfall));
    return out;
}

std::string SpaceShortLine(const TSpaceShortfall& shortfall)
{
    return FillLine(DisplayPath(shortfall.Destination), texts::BytesRounded(shortfall.Needed, true),
                    texts::BytesRounded(shortfall.Free, false));
}

std::string SpaceWarningText(const std::vector<TSpaceShortfall>& shortfalls)
{
    std::string text = texts::kSpaceShortHead;
    for (const TSpaceShortfall& shortfall : shortfalls)
        text += "\n" + SpaceShortLine(shortfall);
    return text + "\n" + texts::kSpaceShortAsk;
}

} // namespace fanout
