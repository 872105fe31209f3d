// What one run placed in one destination folder, to tell a name the run itself took
// from a name that was already there. On file systems that fold case (FAT, exFAT, NTFS,
// most shares) README and readme are one name: finding "readme" taken after placing
// "README" must not replace or skip that file in silence.
#pragma once

#include "Identity.h"

#include <string>
#include <sys/stat.h>
#include <unordered_set>

namespace fanout {

using TIdSet = std::unordered_set<TFileId, TFileIdHash>;

class TPlacedHere {
public:
    void Add(const std::string& name, TFileId id);
    // Whether the existing entry found under name (existing is its stat, in the open
    // folder dirFd) is one this run placed under another name.
    bool IsOurs(int dirFd, const std::string& name, const struct stat& existing) const;

private:
    TIdSet ids_;
    std::unordered_set<std::string> folded_;
};

} // namespace fanout
