// The check of copies already in the destinations, writing nothing: each planned entry
// looked up under the same path in every destination (the destinations in parallel),
// each file read back and compared with its source's hash (each source hashed once),
// each link's text compared. A file is missing, different or equal; an equal one is
// "unchanged" and verified.
#pragma once

#include "Plan.h"
#include "RunContext.h"
#include "RunFacts.h"

#include <atomic>
#include <memory>
#include <vector>

namespace fanout {

class TCheckOnly {
public:
    TCheckOnly(const TPlan& plan, const std::vector<Path>& destinations, const std::atomic<bool>* stop,
               IUserPrompt& prompt, IRunDisplay* display);
    ~TCheckOnly();

    // Checks every destination; on the thread that started the run, which shows progress.
    void Run();

    // A source's failure once, then each destination's in list order.
    std::vector<TFailure> Failures() const;
    TRunSummary Summary() const;
    bool Stopped() const;
    Path StopPlace() const;
    std::uint64_t ItemsDone() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace fanout
