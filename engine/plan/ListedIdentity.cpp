/*
 * Finds which destinations are one file or folder by device and inode: the keep set emptying
 * spares, a list with repeats dropped, and groups of destinations whose copies write into one
 * another. WrittenTogether joins indices in a union-find, so each group is named by its lowest
 * index.
 */
#include "ListedIdentity.h"

#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unordered_map>

namespace fanout {

TKeepSet KeepSetOf(const std::vector<Path>& destinations)
{
    TKeepSet keep;
    for (const Path& dest : destinations)
        if (auto id = IdentityOf(dest))
            keep.insert(*id);
    return keep;
}

std::vector<Path> OnePerIdentity(const std::vector<Path>& list, std::vector<TSameEntry>& leftOut)
{
    std::unordered_map<TFileId, std::size_t, TFileIdHash> first;
    std::vector<Path> kept;
    for (const Path& entry : list) {
        struct stat st {};
        // An entry that cannot be looked at is kept as it is and never counted a repeat.
        if (Sys().FStatAt(AT_FDCWD, entry.c_str(), &st, 0) != 0) {
            kept.push_back(entry);
            continue;
        }
        // The map holds the index in kept of the first entry with this identity, so a repeat is
        // recorded against that entry.
        auto [at, fresh] = first.emplace(TFileId{st.st_dev, st.st_ino}, kept.size());
        if (fresh)
            kept.push_back(entry);
        else
            leftOut.push_back({entry, kept[at->second], S_ISDIR(st.st_mode)});
    }
    return kept;
}

std::vector<std::size_t> WrittenTogether(const std::vector<Path>& destinations, const std::vector<std::string>& topNames,
                                         bool emptyFirst)
{
    const std::size_t count = destinations.size();
    std::vector<std::size_t> group(count);
    std::iota(group.begin(), group.end(), 0);
    // Finds the group's root, halving the path as it climbs.
    auto root = [&](std::size_t d) {
        while (group[d] != d)
            d = group[d] = group[group[d]];
        return d;
    };
    std::unordered_map<TFileId, std::size_t, TFileIdHash> index;
    for (std::size_t d = 0; d < count; ++d)
        if (auto id = IdentityOf(destinations[d]))
            index.emplace(*id, d);
    // With fewer than two destinations that resolve, none can lie inside another, so each stays in
    // its own group.
    if (index.size() < 2)
        return group;
    for (std::size_t d = 0; d < count; ++d) {
        // Where the destination resolves, and where its name stands (a link inside a
        // folder is inside it, wherever it points: emptying that folder removes it).
        std::vector<std::string> ways;
        if (auto real = RealPath(destinations[d]))
            ways.push_back(*real);
        const std::string name = LastNameOf(destinations[d]);
        if (auto parent = RealPath(ParentOf(destinations[d])); parent && !name.empty() && name != "." && name != "..")
            ways.push_back(WithTrailingSlash(*parent) + name);
        for (const std::string& way : ways) {
            // Up from the destination: where a folder above it is another destination, the
            // name below that one on the way here is where its copy would write.
            std::string below = LastNameOf(way);
            for (Path at = ParentOf(way);; at = ParentOf(at)) {
                if (auto id = IdentityOf(at, false)) {
                    if (auto outer = index.find(*id); outer != index.end() && outer->second != d) {
                        // The outer copy writes here only when emptying first or when the name
                        // just below it is one of topNames: for /a and /a/b with "b" among
                        // topNames, the way up from /a/b meets /a with below "b", and the two
                        // join.
                        const bool inTheWay =
                            emptyFirst || std::find(topNames.begin(), topNames.end(), below) != topNames.end();
                        if (inTheWay) {
                            const std::size_t a = root(d), b = root(outer->second);
                            // The larger root points at the smaller, so a root is always its
                            // group's lowest index.
                            group[std::max(a, b)] = std::min(a, b);
                        }
                    }
                }
                if (at == "/" || at.empty())
                    break;
                below = LastNameOf(at);
            }
        }
    }
    // Flattens the groups so each entry holds its root directly.
    for (std::size_t d = 0; d < count; ++d)
        group[d] = root(d);
    return group;
}

std::string SameEntryReason(const TSameEntry& entry)
{
    return texts::Format(entry.Folder ? texts::kSameFolderOnce : texts::kSameFileOnce, DisplayPath(entry.SameAs));
}

} // namespace fanout
