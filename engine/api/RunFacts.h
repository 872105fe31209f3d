// The facts a run reports while it works and when it ends: counts and bytes, per
// destination and in all, as numbers. The window and the CLI turn them into text.
#pragma once

#include "PathNames.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fanout {

enum class TDestinationState { Waiting, Emptying, Copying, Checking, Flushing, Done, Failed, Stopped };

struct TDestinationProgress {
    Path Destination;
    TDestinationState State = TDestinationState::Waiting;
    std::uint64_t FilesDone = 0;
    std::uint64_t BytesDone = 0;
    // Failed: its first failure, as "item: reason", and how many there are.
    std::string FirstFailure = {};
    std::size_t Failures = 0;
    // Done, its data written to the disk, and its drive unmounted and released: it can be
    // pulled out. Only the plug-in mode, which releases drives, sets it; a run never does.
    bool SafeToRemove = false;
    // Its own part of the run (each destination gets the whole plan; a retry's parts differ).
    std::uint64_t FilesTotal = 0;
    std::uint64_t BytesTotal = 0;
    double Seconds = 0;   // since it began, pauses left out; still once it has ended
    bool Flushed = false; // done, with its data written to its disk
    // Not written to at all, and why (a drive of the plug-in mode that is read-only).
    std::string LeftOut = {};
};

struct TRunProgress {
    std::uint64_t FilesDone = 0;  // entries done, over all destinations
    std::uint64_t FilesTotal = 0; // entries planned times destinations
    std::uint64_t BytesDone = 0;
    std::uint64_t BytesTotal = 0;
    std::size_t DestinationsDone = 0; // ended: done, failed or stopped
    double Seconds = 0;               // since the copying began
    Path Current;                     // an item being copied now
    bool Paused = false;              // held at the pause gate now
    std::vector<TDestinationProgress> PerDestination;

    // The destinations that have got all the run had for them, with or without failures:
    // what the user reads as done. One the run stopped has ended but is not among them.
    std::size_t DestinationsFinished() const
    {
        return static_cast<std::size_t>(std::count_if(PerDestination.begin(), PerDestination.end(), [](const auto& d) {
            return d.State == TDestinationState::Done || d.State == TDestinationState::Failed;
        }));
    }
};

// What one destination got.
struct TDestinationTally {
    Path Destination;
    std::uint64_t Copied = 0;   // new entries
    std::uint64_t Replaced = 0;
    std::uint64_t Skipped = 0;  // kept by the policy or the answer, or the source itself
    std::uint64_t Renamed = 0;  // placed under a numbered name
    std::uint64_t Failed = 0;
    std::uint64_t Unchanged = 0; // already the same as the source: left as it is
    std::uint64_t Verified = 0;  // copies (and unchanged files) read back and found equal to the source
    std::uint64_t NotDone = 0;  // not attempted: stopped, no room left, or below a folder that failed
    std::uint64_t Planned = 0;  // the run's entries: Done + Failed + NotDone
    std::uint64_t Done = 0;     // entries placed, kept or entered (an existing folder merged into)
    std::uint64_t Bytes = 0;
    double Seconds = 0;
    bool Flushed = false; // written to the disk before the run reported done
    bool Checked = false; // the run read its copies back (Verified says how many were equal)
    bool Share = false;   // written as a share: slow per request, several files at once
    std::uint64_t FilesInFlight = 1; // files of one folder written at once
};

// What became of one entry in one destination.
// Removed and Kept are emptying's: a name removed, a listed destination emptied but kept.
// Unchanged: the target was the same as the source already and was left as it is.
enum class TEntryOutcome { Copied, Replaced, Skipped, Renamed, SameFile, Failed, Removed, Kept, Unchanged };

struct TEntryEvent {
    static constexpr std::size_t kEveryDestination = static_cast<std::size_t>(-1);
    std::size_t Destination = 0; // its index in the run, or kEveryDestination for a source's failure
    Path Item;                   // the target; the source for a failure on its side
    TEntryOutcome Outcome = TEntryOutcome::Copied;
    int Error = 0; // the errno of a failure; 0 where the reason is the program's own
    bool Verified = false; // read back from the destination and found equal to the source
};

struct TRunSummary {
    std::vector<TDestinationTally> Destinations;
    bool Stopped = false;
};

} // namespace fanout
