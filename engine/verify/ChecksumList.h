// The checksum list a run writes at the top of each destination: one line per file, in the
// form xxh128sum prints and `xxh128sum -c` (or `xxhsum -H2 -c`) reads.
#pragma once

#include "ContentHash.h"
#include "PathNames.h"

#include <string>
#include <utility>
#include <vector>

namespace fanout {

// The name a checksum list gets where its user names none (the window's option).
inline constexpr const char* kDefaultChecksumsName = "CHECKSUMS.xxh128";

// "HEX  path\n", the path as bytes. A path holding a newline cannot stand as it is: that
// line is written the way coreutils' and newer xxhsum's lists escape names (a backslash
// first, then each backslash in the path as \\ and each newline as \n). Debian's xxhsum
// 0.8.1 reads every other line, and says such a line is not properly formatted.
std::string ChecksumLine(const Path& path, const THash128& hash);
std::string ChecksumList(const std::vector<std::pair<Path, THash128>>& files);

} // namespace fanout
