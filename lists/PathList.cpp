/*
 * Keeps paths in list order in a vector and, beside it, a count of each path in a map, so Contains
 * needs no scan. Add refuses a path already held and then appends. RemoveAt and Clear keep both
 * containers in step.
 */
#include "PathList.h"

#include "fanout/Texts.h"

namespace fanout {

bool SamePath(const Path& a, const Path& b) { return a == b; }

bool TPathList::Add(const Path& path)
{
    if (Contains(path))
        return false;
    Append(path);
    return true;
}

void TPathList::Append(const Path& path)
{
    items_.push_back(path);
    ++counts_[path];
}

bool TPathList::RemoveAt(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        return false;
    auto it = counts_.find(items_[static_cast<std::size_t>(index)]);
    // The entry always exists, because Append counts every item it pushes. If Append listed a path
    // twice, removing one copy leaves a count of 1, so Contains stays true.
    if (--it->second == 0)
        counts_.erase(it);
    items_.erase(items_.begin() + index);
    return true;
}

void TPathList::Clear()
{
    items_.clear();
    counts_.clear();
}

bool AddSourceFolder(TFileList& list, const Path& chosen, IUserPrompt& prompt)
{
    Path path = WithTrailingSlash(chosen);
    if (IsDriveRoot(path)) {
        prompt.Notice(texts::kDriveRefused);
        return false;
    }
    return AddToFileList(list, path);
}

} // namespace fanout
