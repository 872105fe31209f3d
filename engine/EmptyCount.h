// What emptying a destination would remove, counted before the user is asked: the warning
// of the empty-now command names each folder with the number of its items.
#pragma once

#include "PathNames.h"
#include "RunContext.h"

#include <cstdint>

namespace fanout {

struct TEmptyCount {
    std::uint64_t Items = 0; // files, links and folders below the folder
    bool Complete = true;    // false when the count reached its limit or a folder could not be read
    int Error = 0;           // errno when the folder itself could not be opened
};

// Counts what EmptyFolder would delete inside folder, walking as it does: relative to
// open folders, never through a link (a link counts as one item), never into another
// mount (a mount point stays, so it is not counted). A folder whose identity is in keep
// (another destination) stays too and is emptied on its own: neither it nor what it holds
// is counted here. folder itself is never counted. Stops once limit items are counted,
// then Complete is false. A folder that does not exist counts nothing.
TEmptyCount CountToEmpty(const Path& folder, const TKeepSet& keep, std::uint64_t limit);

} // namespace fanout
