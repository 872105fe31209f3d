// Emptying a folder on another computer over SFTP, as local emptying does: everything the
// folder holds goes, the folder named stays, and listed folders met inside (other
// destinations on the same host) are emptied but stay. SFTP names by path, so each name
// is looked at with lstat before it is removed: a link is removed as a link and never
// entered, a folder is entered by its path below the folder named, and nothing outside it
// is named. What cannot be promised: that another program on the host does not swap a
// folder for a link between that look and the removal of what it holds.
#pragma once

#include "RunContext.h"

#include <cstdint>
#include <set>
#include <string>

namespace fanout {

struct THostEmptyResult {
    std::uint64_t Items = 0; // files, links and folders removed (or, counting, that would be)
    bool Complete = true;    // false when the count reached its limit or a name could not be looked at
};

// Empties root (the folder's absolute path on the host, over sftp, an sftp_session) and
// notes each entry under shown. keep: absolute paths on the host of folders that stay.
// countOnly: nothing is removed, what would go is counted, at most limit items.
THostEmptyResult EmptyHostFolder(void* sftp, const std::string& root, const Path& shown,
                                 const std::set<std::string>& keep, TRunContext& run, bool countOnly = false,
                                 std::uint64_t limit = UINT64_MAX);

} // namespace fanout
