/*
 * Decides the two run refusals by comparing file identities and ancestor identity chains rather
 * than path text alone, so different names for the same folder are caught.
 */
#include "RunGuards.h"

#include <algorithm>

namespace fanout {

std::optional<std::pair<Path, Path>> EmptyingWouldDestroySource(const std::vector<Path>& sources,
                                                                const std::vector<Path>& destinations)
{
    std::vector<std::vector<TFileId>> sourceChains;
    // Each source's chain is computed once and reused for every destination.
    for (const Path& source : sources)
        sourceChains.push_back(AncestorIds(source));
    for (const Path& dest : destinations) {
        auto destId = IdentityOf(dest);
        // A destination that does not exist yet is skipped, since emptying it removes nothing.
        if (!destId)
            continue;
        auto destChain = AncestorIds(dest);
        for (std::size_t s = 0; s < sources.size(); ++s) {
            const auto& chain = sourceChains[s];
            bool sourceInDest = std::find(chain.begin(), chain.end(), *destId) != chain.end();
            bool destInSource = false;
            // Only a folder source can hold a destination.
            if (auto sourceId = IdentityOf(sources[s]); sourceId && IsFolder(sources[s]))
                destInSource = std::find(destChain.begin(), destChain.end(), *sourceId) != destChain.end();
            if (sourceInDest || destInSource)
                return std::make_pair(sources[s], dest);
        }
    }
    return std::nullopt;
}

bool IntoItself(const TPlanSource& source, const Path& dest)
{
    auto sourceId = IdentityOf(source.Listed);
    // The identity check catches a target folder that is the source when it is reached through
    // another path, such as a link.
    return IsSameOrInside(dest, source.Listed) ||
           (sourceId && IdentityOf(WithTrailingSlash(dest) + source.Name) == sourceId);
}

} // namespace fanout
