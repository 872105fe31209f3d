// What emptying the destinations would remove, counted before the user is asked: the
// warning of the empty-now command names each folder with the number of its items. The
// count is emptying's own walk with effects that only count, so it counts exactly what
// emptying removes.
#pragma once

#include "Emptying.h"
#include "PathNames.h"
#include "RunContext.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace fanout {

struct TEmptyCount {
    std::uint64_t Items = 0; // files, links and folders that emptying would remove
    bool Complete = true;    // false when the count reached its limit or a folder could not be read
    int Error = 0;           // errno when the folder itself could not be opened
};

// Counts destination after destination, as emptying goes: what emptying one destination
// removes (another destination inside it is emptied with it, and stays) is not counted
// again for another.
class TEmptyCounter {
public:
    explicit TEmptyCounter(const TKeepSet& keep);
    ~TEmptyCounter();
    // What emptying folder would remove now, at most limit items (then Complete is false).
    // folder itself is never counted; a folder that does not exist counts nothing.
    TEmptyCount Count(const Path& folder, std::uint64_t limit);

private:
    class TCounting;
    const TKeepSet& keep_;
    std::unique_ptr<TCounting> counting_;
};

// The count for one folder alone.
TEmptyCount CountToEmpty(const Path& folder, const TKeepSet& keep, std::uint64_t limit);

// The emptying warning for these destinations: where one holds other listed destinations
// (a folder listed with its subfolders, -l 1), a line naming it, how many it holds and
// what emptying it removes besides them (its own files), so that deleting what sits
// directly in it is never a surprise; then the warning itself.
std::string EmptyWarningText(const std::vector<Path>& destinations);

// Those lines alone (empty when no destination holds another), for a preview.
std::string HoldsOthersNotes(const std::vector<Path>& destinations);

} // namespace fanout
