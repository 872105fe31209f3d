// How many descriptors a run may hold open. A run over many destinations keeps a few
// folders open in each; the usual soft limit of 1024 is far below what the system allows.
#pragma once

#include <cstddef>

namespace fanout {

// Raises the process's soft limit on open files to its hard limit (as file managers and
// build tools do); a program calls it once at start.
void RaiseOpenFileLimit();

// How many folders each destination's walk may keep open, so that destinations folders
// deep, plus extra descriptors the run holds besides, stay within the limit: at most 16,
// at least 2.
std::size_t FoldersOpenPerDestination(std::size_t destinations, std::size_t extra);

// How many source files each of lanes walking at once may hold open for its destinations:
// together at most a quarter of the limit, each at most `most`, at least 1.
std::size_t SourceFilesOpenPerLane(std::size_t lanes, std::size_t most);

// How many placed copies each destination's read-back may hold for their checks (two
// descriptors each): together at most a quarter of the limit, each at most `most`, at
// least 1, so that a low limit (ulimit -n 64) makes the copies wait for their checks
// rather than fail for want of a descriptor.
std::size_t ChecksHeldPerDestination(std::size_t destinations, std::size_t most);

} // namespace fanout
