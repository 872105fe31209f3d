// One destination of a run's walk: its own context (failures, tally, counters), its
// target (written, or only looked at) and its state as the display shows it.
#pragma once

#include "CheckTarget.h"
#include "DryTarget.h"
#include "HostFolder.h"
#include "HostLook.h"
#include "HostTarget.h"
#include "WalkOptions.h"
#include "InFlight.h"
#include "ReadBack.h"
#include "RealTarget.h"
#include "RunContext.h"
#include "UserTexts.h"
#include "WalkTarget.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fanout {

using TClock = std::chrono::steady_clock;

struct TWalkDest {
    // The destination listed, index in list order; its target is made as MakeTarget says.
    TWalkDest(const Path& listed, IUserPrompt& prompt, const TFanOutOptions& options, std::size_t foldersOpen,
              std::size_t index, TDryOverlay* overlay, TSourceHashes* hashes)
        : Listed(listed), Run(prompt, nullptr, options.Stop), Index(index), options_(options),
          foldersOpen_(foldersOpen), overlay_(overlay), hashes_(hashes)
    {
        MakeTarget();
    }

    // Lets go of what its part of the walk held open (its target's folders, its read-back,
    // its helpers) once that part is over, so that destinations waiting for their turn
    // get the descriptors; a dry run's rows are kept. Only Run and the state stay.
    void Release();
    // A target as new, for a destination emptied ahead of its turn: its rows so far kept.
    void Renew();
    // With DryRun: its rows, once its part is over; whether it has any (a destination on
    // another computer is not previewed).
    TDryRunDestination TakeDryRows();
    bool Previewed() const { return previewed_; }

    bool Active() const
    {
        return Open && !Run.DestinationFull && !Run.StopRequested() && !Abandoned && !(Real && Real->FullAhead());
    }
    // Counts a folder that failed; its failure is the last one listed. Its entry is named
    // as a folder, ending in "/".
    void FailedFolder()
    {
        ++Run.Tally.Failed;
        if (!Run.Failures.empty())
            Run.NoteEntry(TEntryOutcome::Failed, WithTrailingSlash(Run.Failures.back().Item),
                          Run.Failures.back().Error);
    }
    // What lies below a folder that could not be made or entered: passed, and not done.
    void NotReachedBelow(std::uint64_t below)
    {
        Run.Attempted += below;
        NotReached += below;
    }

    // Writes its checksum list at its top, whole and atomically; a source of its name at
    // the top is a collision, and the list is not written.
    void WriteSums(const std::string& name, const std::vector<std::string>& topNames);
    // Flushes its file system, for the report to say the data is on the disk.
    void FlushToDisk();
    // Settles its state once its part of the run is over: items planned for it, whether
    // the run is being stopped, and the seconds the run has been paused so far.
    void Finish(std::uint64_t planned, bool stopping, double pausedNow);

    Path Listed;
    TRunContext Run;
    // Where the destination is slow per request: the helpers that write several files at
    // once, shared by the destinations on its mount (they outlive the target, which may
    // wait for them).
    std::shared_ptr<TInFlight> Helpers;
    // With checks: its copies read back beside the copying (Run records through it).
    std::unique_ptr<TReadBack> Checks;
    std::unique_ptr<IWalkTarget> Target;
    TRealTarget* Real = nullptr; // the target, when written
    TDryTarget* Dry = nullptr;   // the target, when only looked at (a dry run)
    THostTarget* Host = nullptr; // the target, when on another computer
    bool Open = false;
    bool Abandoned = false; // the rest of the current source cannot be placed safely
    std::uint64_t NotReached = 0; // entries passed because a folder above them failed
    std::atomic<TDestinationState> State{TDestinationState::Waiting};
    TClock::time_point Began, Ended;
    double PausedAtBegin = 0, PausedWhile = 0; // the run's paused seconds: before it began, and during it
    bool Finished = false;
    std::size_t Index;            // in list order
    bool EmptiedAhead = false;    // emptied before its turn came (the walk goes in turns)

private:
    // The destination written (dry: only looked at, its rows recorded through overlay;
    // checked: its copies read back against the sources' hashes).
    void MakeTarget();

    const TFanOutOptions& options_;
    std::size_t foldersOpen_;
    TDryOverlay* overlay_;
    TSourceHashes* hashes_;
    std::vector<TDryRunItem> dryRowsBefore_; // rows of a dry target let go of
    bool previewed_ = false;                 // its target is a dry one
};

} // namespace fanout
