// The walk of a run: over the plan, source by source and folder by folder, each step
// (enter a folder, copy a file or a batch of small files, leave a folder) taken by every
// destination of the lane that follows it.
#pragma once

#include "WalkOptions.h"
#include "Plan.h"
#include "RunContext.h"
#include "WalkDest.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fanout {

class TSourceHashes;
class TWorkerPool;

// What every lane of a run shares.
struct TLaneShared {
    const TPlan& Plan;
    const TFanOutOptions& Options;
    TWorkerPool& Pool;
    std::vector<std::unique_ptr<TWalkDest>>& Dests;
    TSourceHashes* Hashes;              // with checks: each source's hash, found once
    std::vector<std::string> TopNames;  // what the copy writes at the top of each destination
    std::size_t Batch;                  // small files a lane holds open at once
    std::size_t FoldersOpen;            // folders each walk keeps open
    std::function<void()> Tick;         // shows progress; on the run's own thread
};

// One walk over the plan for some of the destinations, which follow it in step: the
// destinations of one worker, each lane on its own and none waiting for another; or,
// where they must keep in step, every destination with its steps spread over the workers.
class TLane {
public:
    // members: the destinations following this lane. acrossWorkers: their steps are spread
    // over the workers (else taken one after another on this lane's thread); onRunThread:
    // that thread is the run's own, which ticks the display.
    TLane(const TLaneShared& run, std::vector<TWalkDest*> members, bool acrossWorkers, bool onRunThread = false);
    ~TLane();

    void Walk();
    bool Done() const;
    bool Stopped() const;
    const Path& StopPlace() const;
    const std::vector<TFailure>& SourceFailures() const;

    // Read by the run's thread while the lane walks.
    Path Current() const;
    std::vector<TFailure> TakeNewSourceFailures();

private:
    class TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace fanout
