// The copy of a plan into every destination at once. Every destination is emptied first
// when asked, before anything is copied anywhere; then the planned sources are walked in
// lanes, each step (enter a folder, copy a file or a batch of small files, leave a
// folder) done by every destination of the lane. Where no reads are shared, each worker
// walks a lane of its own destinations and none waits for another; each file is opened
// once per lane and copied by each destination in the kernel. From a source slow to read,
// and for the ask policy (its questions come file by file), one lane holds every
// destination, its steps spread over the workers: a large file is then read once for all,
// its chunks written to every open target. Meanwhile the run's own thread waits, answers
// questions and shows progress. Within each destination the order is that of a run on
// its own. With checks, each copy is read back by the worker that placed it, right after
// placing it, against its source's hash, found once per source for the whole run.
// The dry run is this walk too, its destinations only looking (DryRun): the same steps in
// the same order, each deciding as the run would and recording a row instead of writing.
#pragma once

#include "ChecksumList.h"
#include "DryRows.h"
#include "Plan.h"
#include "WalkOptions.h"
#include "RunContext.h"
#include "RunFacts.h"

#include <memory>
#include <string>
#include <vector>

namespace fanout {

class TFanOut {
public:
    TFanOut(const TPlan& plan, const std::vector<Path>& destinations, const TFanOutOptions& options,
            IUserPrompt& prompt, IRunDisplay* display);
    ~TFanOut();

    // Copies everything; on the thread that started the run.
    void Run();

    // Failures in report order: the source side once, then each destination in list order.
    std::vector<TFailure> Failures() const;
    TRunSummary Summary() const;
    bool Stopped() const;
    Path StopPlace() const;
    std::uint64_t ItemsDone() const;
    std::size_t Threads() const;
    // Files that may be partial files a killed run left, but cannot be told apart from a
    // user's own: left as they are, in list order of the destinations.
    std::vector<Path> PartialsLeft() const;
    // Each destination's checksum lines (Checksums or KeepSums), in list order: its regular
    // files placed or left unchanged, by their paths below it.
    std::vector<TSumLines> Sums() const;
    // With DryRun: each destination's rows, in list order, once Run is done.
    std::vector<TDryRunDestination> TakeDryRows();

private:
    class TWalk;
    std::unique_ptr<TWalk> walk_;
};

} // namespace fanout
