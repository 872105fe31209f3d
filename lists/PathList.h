// The two ordered path lists a run works on: sources (FileList) and destinations (DirList).
#pragma once

#include "fanout/Files.h"
#include "fanout/Run.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace fanout {

// Whether two list entries name the same entry. File names on Linux are case-sensitive,
// so this is equality of the texts; "/data" and "/data/" are two entries.
bool SamePath(const Path& a, const Path& b);

struct TPathHash {
    std::size_t operator()(const Path& p) const { return std::hash<std::string>()(p); }
};
struct TPathEqual {
    bool operator()(const Path& a, const Path& b) const { return SamePath(a, b); }
};

// An ordered list that knows in constant time whether it holds an entry.
class TPathList {
public:
    // Appends unless an equal entry is present; true when appended.
    bool Add(const Path& path);
    // Appends without the duplicate check (drops onto the source list).
    void Append(const Path& path);
    // Removes the entry at index; -1 or any index out of range removes nothing.
    bool RemoveAt(int index);
    void Clear();
    bool Contains(const Path& path) const { return counts_.count(path) != 0; }

    const std::vector<Path>& Items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Path& operator[](std::size_t i) const { return items_[i]; }

private:
    std::vector<Path> items_;
    std::unordered_map<Path, int, TPathHash, TPathEqual> counts_;
};

using TFileList = TPathList;
using TDirList = TPathList;

inline bool AddToFileList(TFileList& list, const Path& path) { return list.Add(path); }
inline bool AddToDirList(TDirList& list, const Path& path) { return list.Add(path); }
inline bool RemoveAt(TPathList& list, int index) { return list.RemoveAt(index); }
inline void ClearList(TPathList& list) { list.Clear(); }

// A folder chosen as a source: added with a trailing "/", except the root, which gets
// the drive notice. True when added.
bool AddSourceFolder(TFileList& list, const Path& chosen, IUserPrompt& prompt);

} // namespace fanout
