/*
 * Decides, before anything is written, whether emptying the destinations would remove a source,
 * and whether a folder source would be copied into itself. Every folder of each usable source, and
 * each source's root, is gathered by file identity with the index of its source. A destination
 * that is itself one of those identities is refused at once. Otherwise each destination is emptied
 * dry, in list order, through effects that record the first source reached, however it is reached.
 * IntoItself compares paths and then identities.
 */
#include "RunGuards.h"

#include "Emptying.h"

#include <algorithm>
#include <unordered_map>

namespace fanout {

namespace {

// A dry emptying that notes the first name it would remove that is one of the sources.
class TGuardEffects : public TDryEmptyEffects {
public:
    TGuardEffects(TRunContext& run, const std::unordered_map<TFileId, std::size_t, TFileIdHash>& sources)
        : TDryEmptyEffects(run), sources_(sources)
    {
    }
    // Runs for each item the dry emptying would remove; the identity lookup catches a source
    // reached through a link or a bind mount, where its path differs.
    int Remove(int dirFd, const TFileId& parent, const std::string& name, const TFileId& id, bool folder,
               const Path& item) override
    {
        if (auto source = sources_.find(id); source != sources_.end()) {
            // Only the first source met is kept; later hits still refuse removal but do not
            // overwrite it.
            if (!Hit)
                Hit = std::make_pair(source->second, item);
            return EBUSY; // it stays, and so does every folder holding it
        }
        return TDryEmptyEffects::Remove(dirFd, parent, name, id, folder, item);
    }
    std::optional<std::pair<std::size_t, Path>> Hit;

private:
    const std::unordered_map<TFileId, std::size_t, TFileIdHash>& sources_;
};

// Every folder of the plan and every listed source, by identity, with the source it is of.
std::unordered_map<TFileId, std::size_t, TFileIdHash> SourceIdentities(const TPlan& plan)
{
    std::unordered_map<TFileId, std::size_t, TFileIdHash> ids;
    for (std::size_t s = 0; s < plan.Sources.size(); ++s) {
        const TPlanSource& source = plan.Sources[s];
        if (!source.Usable)
            continue;
        // A depth-first walk over an explicit stack; the root is recorded even when it is a file,
        // but only folders have their children pushed.
        std::vector<std::uint32_t> folders{source.Root};
        // emplace keeps the first index for an identity, so where sources overlap, the earlier
        // source in the plan is the one reported.
        ids.emplace(plan.Entries[source.Root].Id, s);
        while (!folders.empty()) {
            const TPlanEntry& folder = plan.Entries[folders.back()];
            folders.pop_back();
            if (folder.Kind != TEntryKind::Folder)
                continue;
            ids.emplace(folder.Id, s);
            for (std::uint32_t c = 0; c < folder.ChildCount; ++c)
                if (plan.Entries[folder.FirstChild + c].Kind == TEntryKind::Folder)
                    folders.push_back(folder.FirstChild + c);
        }
    }
    return ids;
}

} // namespace

std::optional<std::pair<Path, Path>> EmptyingWouldRemoveSource(const TPlan& plan, const std::vector<Path>& destinations,
                                                               const TKeepSet& keep)
{
    const auto sources = SourceIdentities(plan);
    // A destination that is a source is caught here by identity, before any emptying is walked.
    for (const Path& dest : destinations)
        if (auto id = IdentityOf(dest); id && sources.count(*id))
            return std::make_pair(plan.Sources[sources.at(*id)].Listed, dest);
    TSilentPrompt quiet;
    TRunContext run(quiet);
    TGuardEffects effects(run, sources);
    for (const Path& dest : destinations) {
        EmptyFolder(dest, keep, run, effects);
        // Checked after each destination, so the pair names the first destination in list order
        // whose emptying would reach a source.
        if (effects.Hit)
            return std::make_pair(plan.Sources[effects.Hit->first].Listed, dest);
    }
    return std::nullopt;
}

bool IntoItself(const TPlanSource& source, const Path& dest)
{
    auto sourceId = IdentityOf(source.Listed);
    // Example: source /a/b named b, destination /a: the identity of /a/b equals the source's, so
    // it is refused; without a source identity only the path test counts.
    return IsSameOrInside(dest, source.Listed) ||
           (sourceId && IdentityOf(WithTrailingSlash(dest) + source.Name) == sourceId);
}

} // namespace fanout
