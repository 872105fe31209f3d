// How many descriptors a run may hold open. A run over many destinations keeps a few
// folders open in each; the usual soft limit of 1024 is far below what the system allows.
#pragma once

#include <cstddef>

namespace fanout {

// Raises the process's soft limit on open files to its hard limit (as file managers and
// build tools do); a program calls it once at start.
void RaiseOpenFileLimit();

// What a run's walk may hold open, shared out under the process's open-file limit.
struct TDescriptorShares {
    std::size_t Folders = 16;    // folders each walk (a destination's, a lane's sources) keeps open, 2 to 16
    std::size_t SourceFiles = 1; // source files each lane holds open for its destinations, at least 1
    std::size_t ChecksHeld = 0;  // placed copies each destination's read-back holds; 0: each is checked as placed
    std::size_t FilesInFlight = 1; // files each destination slow per request writes at once, at least 1
};

// Shares for destinations written by lanes walking at once, checked (checks: each copy is
// read back) or not. Each destination holds at least itself and two folders below, the
// file it writes and the copy it reads back, each lane two folders and one source file: what the limit
// leaves beyond that goes a quarter to the lanes' source files (up to mostSources each),
// a quarter to the read-back (two descriptors a copy held, up to mostHeld each), a quarter
// to files in flight (two each: source and copy, up to mostInFlight), the rest to folders.
// A low limit (ulimit -n 64) so makes copies wait for their turn instead of failing for
// want of a descriptor.
TDescriptorShares ShareDescriptors(std::size_t destinations, std::size_t lanes, bool checks, std::size_t mostSources,
                                   std::size_t mostHeld, std::size_t mostInFlight);

// The same under a soft limit of limit descriptors.
TDescriptorShares ShareDescriptorsUnder(std::size_t limit, std::size_t destinations, std::size_t lanes, bool checks,
                                        std::size_t mostSources, std::size_t mostHeld, std::size_t mostInFlight);

// What shares hold at most at once, for that many destinations and lanes.
std::size_t DescriptorsHeld(const TDescriptorShares& shares, std::size_t destinations, std::size_t lanes, bool checks);

// How many of destinations a walk may write at once under the process's open-file limit
// (under limit): the most n for which each of them, and the lanes walking for them (n
// at most, mostLanes at most), gets the least it needs. All of them where that fits;
// 0 where not even one does. The others wait for their turn.
std::size_t DestinationsAtOnce(std::size_t destinations, std::size_t mostLanes, bool checks);
std::size_t DestinationsAtOnceUnder(std::size_t limit, std::size_t destinations, std::size_t mostLanes, bool checks);

// The process's soft limit on open files.
std::size_t OpenFileLimit();
// The least soft limit under which one destination and one lane fit.
std::size_t LeastOpenFileLimit(bool checks);

// Descriptors kept aside under limit for what is not the walk's: the standard streams,
// the catalogue, the window's own, the threads' start.
std::size_t DescriptorsKeptAside(std::size_t limit);

} // namespace fanout
