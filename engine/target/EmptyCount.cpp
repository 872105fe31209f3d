/*
 * Counts what emptying would remove by running emptying's own walk with TCounting, dry effects
 * that add one per recorded removal and raise stop_, handed to run_, once the limit is reached. A
 * TEmptyCounter keeps one TCounting across calls, and Start resets only the count, failures and
 * stop state, so names recorded gone by an earlier Count stay gone for the next. HoldsOthersNotes
 * counts only destinations that hold another listed destination, each with its own counter.
 */
#include "EmptyCount.h"

#include "Identity.h"
#include "UserTexts.h"

namespace fanout {

// Dry effects that count each removal, and stop the walk once the limit is passed.
class TEmptyCounter::TCounting : public TDryEmptyEffects {
public:
    TCounting() : TDryEmptyEffects(run_) {}
    int Remove(int dirFd, const TFileId& parent, const std::string& name, const TFileId& id, bool folder,
               const Path& item) override
    {
        // At the limit the removal is not recorded. Full marks the count incomplete and the walk
        // is asked to stop. With limit 3, three removals give Counted 3, and the fourth sets Full
        // and returns 0.
        if (Counted >= Limit) {
            Full = true;
            stop_.store(true);
            return 0;
        }
        const int err = TDryEmptyEffects::Remove(dirFd, parent, name, id, folder, item);
        // Only a removal the dry effects accept counts; an EROFS from a read-only file system is
        // returned and listed as a failure instead.
        if (err == 0)
            ++Counted;
        return err;
    }
    TRunContext& Run() { return run_; }
    void Start(std::uint64_t limit)
    {
        Counted = 0;
        Limit = limit;
        Full = false;
        stop_.store(false);
        run_.Failures.clear();
        run_.Stopped = false;
    }
    std::uint64_t Counted = 0, Limit = 0;
    bool Full = false;

private:
    TSilentPrompt quiet_;
    std::atomic<bool> stop_{false};
    TRunContext run_{quiet_, nullptr, &stop_};
};

TEmptyCounter::TEmptyCounter(const TKeepSet& keep) : keep_(keep), counting_(std::make_unique<TCounting>()) {}
TEmptyCounter::~TEmptyCounter() = default;

TEmptyCount TEmptyCounter::Count(const Path& folder, std::uint64_t limit)
{
    counting_->Start(limit);
    EmptyFolder(folder, keep_, counting_->Run(), *counting_);
    TEmptyCount count;
    count.Items = counting_->Counted;
    const auto& failures = counting_->Run().Failures;
    // One failure anywhere, or the limit reached, makes the count a lower bound.
    count.Complete = !counting_->Full && failures.empty();
    // The folder itself could not be opened: its failure is the only one, under its name.
    if (failures.size() == 1 && failures.front().Item == folder && failures.front().Error != 0)
        count.Error = failures.front().Error;
    return count;
}

TEmptyCount CountToEmpty(const Path& folder, const TKeepSet& keep, std::uint64_t limit)
{
    return TEmptyCounter(keep).Count(folder, limit);
}

std::string HoldsOthersNotes(const std::vector<Path>& destinations)
{
    constexpr std::uint64_t kLimit = 100000;
    std::string notes;
    std::optional<TKeepSet> keep;
    for (const Path& folder : destinations) {
        std::size_t inside = 0;
        for (const Path& other : destinations)
            if (&other != &folder && !IsSameOrInside(folder, other) && IsSameOrInside(other, folder))
                ++inside;
        if (inside == 0)
            continue;
        // The keep set is built once, and only when some destination holds another.
        if (!keep)
            keep = KeepSetOf(destinations);
        const TEmptyCount count = CountToEmpty(folder, *keep, kLimit);
        // An incomplete count is shown through the at-least text.
        const std::string items = count.Complete ? std::to_string(count.Items)
                                                 : texts::Format(texts::kCountAtLeast, std::to_string(count.Items));
        notes += texts::FormatArgs(texts::kEmptyHoldsOthers, {DisplayPath(folder), std::to_string(inside), items}) +
                 "\n";
    }
    return notes;
}

std::string EmptyWarningText(const std::vector<Path>& destinations)
{
    return HoldsOthersNotes(destinations) + texts::kEmptyWarning;
}

} // namespace fanout
