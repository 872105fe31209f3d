// The two refusals a run decides before it writes: emptying that would remove a source
// refuses the whole run; a folder copied into itself is refused for that pair. The copy
// run and the dry run ask the same questions here, so they refuse alike.
#pragma once

#include "Plan.h"
#include "RunContext.h"

#include <optional>
#include <utility>
#include <vector>

namespace fanout {

// The first (source, destination) for which emptying the destinations, walked exactly as the run
// would empty them (in list order, keeping keep), would remove a source or a folder of
// one, however it is reached there: through a link, a bind mount, as the destination
// itself. Only reads; nothing is touched.
std::optional<std::pair<Path, Path>> EmptyingWouldRemoveSource(const TPlan& plan, const std::vector<Path>& destinations,
                                                               const TKeepSet& keep);

// Whether copying the planned folder source into dest copies a folder into itself: the
// destination is the source or lies inside it, or the target folder is the source.
bool IntoItself(const TPlanSource& source, const Path& dest);

} // namespace fanout
