#include "PlacedHere.h"

#include "Listing.h"

#include <algorithm>
#include <vector>

namespace fanout {

namespace {

// ASCII case folding: what every case-folding file system agrees on.
std::string Folded(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

} // namespace

void TPlacedHere::Add(const std::string& name, TFileId id)
{
    ids_.insert(id);
    folded_.insert(Folded(name));
}

bool TPlacedHere::IsOurs(int dirFd, const std::string& name, const struct stat& existing) const
{
    if (ids_.count(TFileId{existing.st_dev, existing.st_ino}))
        return true;
    if (!folded_.count(Folded(name)))
        return false;
    // FUSE file systems give one file another inode number under each spelling, so the
    // folder's own listing decides: the name as asked for is not there, only as we placed it.
    std::vector<std::string> names;
    if (ReadFolderNames(dirFd, names) != 0)
        return false;
    return std::find(names.begin(), names.end(), name) == names.end();
}

} // namespace fanout
