// The two refusals a run decides before it writes: emptying that would destroy a source
// refuses the whole run; a folder copied into itself is refused for that pair. The copy
// run and the dry run ask the same questions here, so they refuse alike.
#pragma once

#include "Plan.h"

#include <optional>
#include <utility>
#include <vector>

namespace fanout {

// The first (source, destination) pair for which emptying the destination would destroy
// the source: the source is, lies inside or holds the destination.
std::optional<std::pair<Path, Path>> EmptyingWouldDestroySource(const std::vector<Path>& sources,
                                                                const std::vector<Path>& destinations);

// Whether copying the planned folder source into dest copies a folder into itself: the
// destination is the source or lies inside it, or the target folder is the source.
bool IntoItself(const TPlanSource& source, const Path& dest);

} // namespace fanout
