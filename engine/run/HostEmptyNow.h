// Emptying folders on other computers outside a copy (the empty-now command) and counting
// what that would remove (for the warning before it): the same emptying a copy run does
// first, over a connection of its own to each host.
#pragma once

#include "ChecksumList.h"
#include "EmptyCount.h"
#include "HostSession.h"
#include "RunContext.h"

#include <cstdint>
#include <vector>

namespace fanout {

// Empties the host folder listed (one of destinations; the others on the same host that
// lie inside it stay), recording into run.
void EmptyHostDestination(const Path& listed, const std::vector<Path>& destinations, const THostOptions& options,
                          TRunContext& run);

// What emptying the host folder listed would remove now, at most limit items; Error is
// set where the folder could not be reached or looked at.
TEmptyCount CountHostToEmpty(const Path& listed, const std::vector<Path>& destinations, const THostOptions& options,
                             std::uint64_t limit);

// Brings the checksum list name at the top of the host folder root up to date with lines
// (a line of the old list for a path of lines is replaced), written as a copy is placed;
// flushed to the host's disk with flush. What fails goes to failures.
void UpdateHostList(const Path& root, const std::string& name, const TSumLines& lines, bool flush,
                    const THostOptions& options, std::vector<TFailure>& failures);

} // namespace fanout
