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
// Each file of a list by its path, and its hash.
using TSumLines = std::vector<std::pair<Path, THash128>>;

std::string ChecksumLine(const Path& path, const THash128& hash);
std::string ChecksumList(const TSumLines& files);

// The list `old` (as ChecksumList writes it) with the lines of fresh in it: a line of old
// naming a path fresh names gives way to fresh's line, in its place; the rest of fresh
// follows in its order. A retry adds what it copied to the list the run wrote.
std::string MergedChecksumList(const std::string& old, const TSumLines& fresh);

} // namespace fanout
