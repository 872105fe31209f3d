// Whether the destinations' file systems have room for what a run may add, found before
// anything is touched, so a run that would fill a disk halfway can be asked about first.
#pragma once

#include "Plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fanout {

// A destination whose file system may not have room.
struct TSpaceShortfall {
    Path Destination;         // as listed
    std::uint64_t Needed = 0; // what the run may add to its file system, every destination there together
    std::uint64_t Free = 0;   // what that file system has free for unprivileged use
};

// The destinations whose file systems may be too small for the run, in list order.
// Destinations are grouped by file system (the device of the folder); each destination
// of a group may receive the plan's bytes plus one allocation unit per planned entry
// (the last block of a file, the block of a folder), so the estimate errs on the large
// side. With emptyFirst, what emptying a destination would free is counted against what
// it receives, each destination on its own (the frees of one never pay for another,
// whatever order the destinations are written in); the trees are walked for that only
// when the space is short without it. A destination that cannot be examined, or whose file
// system reports no size at all (ramfs: free space unknown, not zero), is left out: the
// run itself reports what goes wrong there.
std::vector<TSpaceShortfall> CheckSpace(const TPlan& plan, const std::vector<Path>& destinations,
                                        bool emptyFirst = false);

// The question to put with ConfirmWarning (No the default): "目标磁盘空间可能不足：", one
// line per short destination, then "仍要继续复制吗？".
std::string SpaceWarningText(const std::vector<TSpaceShortfall>& shortfalls);
// One shortfall as a line: the destination, what is needed and what is free.
std::string SpaceShortLine(const TSpaceShortfall& shortfall);

} // namespace fanout
