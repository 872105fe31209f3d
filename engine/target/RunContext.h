// The state one destination of a run (or one emptying) carries through the walk: who to
// ask, when to stop, what went wrong, what it got, and what its file system was found to
// take. One per destination, each written by one thread at a time; nothing is
// process-wide.
#pragma once

#include "ContentHash.h"
#include "Decisions.h"
#include "Failure.h"
#include "Identity.h"
#include "Interfaces.h"
#include "ListedIdentity.h"
#include "Placement.h"
#include "RunFacts.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace fanout {

class TPauseGate;
class TSourceHashes;
struct TCopyResult;
struct TTargetChoice;
struct TTargetFolder;

// What a destination did ahead of recording it (the files of several folders in flight at
// once), recorded in walk order before anything else the destination records.
class IRecordsAhead {
public:
    virtual ~IRecordsAhead() = default;
    virtual void Settle() = 0;
};

// The read-back of a destination's copies beside its copying: a copy handed over is
// recorded later, in the order handed over, before anything else the destination records.
class ICopyChecks : public IRecordsAhead {
public:
    // Hands over the copy just placed under choice.Name in folder (result Copied, its
    // data flushed) of the source open as in (its fstat src). False when it cannot be
    // held (no descriptor left): then the caller checks and records it itself.
    virtual bool HandOver(int in, const struct stat& src, const TTargetFolder& folder, const TTargetChoice& choice,
                          const TCopyResult& result, const std::string& name, const Path& sourceShown) = 0;
};

class TRunContext {
public:
    explicit TRunContext(IUserPrompt& prompt, IRunDisplay* display = nullptr, const std::atomic<bool>* stop = nullptr);
    ~TRunContext();

    void Fail(const Path& item, int error);
    void Fail(const Path& item, const std::string& reason, int error = 0);
    bool StopRequested() const { return Stop && Stop->load(std::memory_order_relaxed); }
    // Notes where a stop took effect (the first place only).
    void StoppedAt(const Path& item);
    void KeepAlive()
    {
        if (Display)
            Display->KeepAlive();
    }

    IUserPrompt& Prompt;
    IRunDisplay* Display;
    const std::atomic<bool>* Stop;
    const TPauseGate* Pause = nullptr; // where the copy waits while the user pauses it
    std::vector<TFailure> Failures;
    TPlacementMemo Placement;
    bool Stopped = false;
    Path StopPlace;

    // The destination being written: how many planned items it has seen, and whether
    // its disk is full (then the rest of it is not attempted). Read by the run's own
    // thread for progress while a worker writes them.
    std::atomic<std::uint64_t> Attempted{0};
    std::atomic<std::uint64_t> BytesDone{0};
    bool DestinationFull = false;
    // With the flush option where flushing the file system does not reach it: each copy
    // is flushed on its own, and whether one of those flushes failed.
    bool FlushEachFile = false;
    bool FlushDataOnly = false; // each copy's data alone: the file system is flushed whole at the end
    std::atomic<bool> FileFlushFailed{false};
    // Leave a target that is the same as its source already (size and time, as finely as
    // the destination keeps times) as it is.
    bool SkipIdentical = false;
    TTimeKeeping TimeKeeping;
    // The run's source hashes, where it keeps them (checks, checksum lists). With Verify,
    // each copy is read back and checked against them (and a target left unchanged too);
    // the bytes read back.
    TSourceHashes* Hashes = nullptr;
    bool Verify = false;
    std::atomic<std::uint64_t> ReadBack{0};
    // With Checks (the destination's own), placed copies are read back beside the
    // copying, and recorded later; whatever records anything else settles them first
    // (which keeps walk order). So is what was done Ahead, first of all.
    ICopyChecks* Checks = nullptr;
    IRecordsAhead* Ahead = nullptr;
    // With Checks where each copy's data alone is flushed: flushed by its check, beside
    // the copying, rather than before it is placed.
    bool FlushAtCheck = false;
    std::atomic<bool>* FlushOfCheck() { return FlushAtCheck ? &FileFlushFailed : nullptr; }
    void SettleChecks();
    // With KeepSums, each regular file placed or left unchanged, by its path below the
    // destination (whose shown path is SumsRoot), and its hash: the checksum list.
    bool KeepSums = false;
    Path SumsRoot;
    std::vector<std::pair<Path, THash128>> Sums;
    // What the destination got, entry by entry.
    TDestinationTally Tally;
    // Files named like partial files a killed run left, where the file system keeps no
    // mark to tell them from a user's own: left as they are, and listed.
    std::vector<Path> PartialsLeft;

    // With KeepEntries, each entry's outcome, until the run's own thread takes them.
    bool KeepEntries = false;
    void NoteEntry(TEntryOutcome outcome, const Path& item, int error = 0, bool verified = false);
    std::vector<TEntryEvent> TakeEntries();

private:
    std::mutex entriesLock_;
    std::vector<TEntryEvent> entries_;
};

// Whether an errno means the destination has no room left.
inline bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// "path: reason" lines, paths escaped for reading.
std::string FailureLine(const TFailure& failure);
// The user's closing message: exactly doneText when nothing failed, otherwise a warning
// with the count and the first 20 items (the full list as its details). notes, where
// given, follow either (entries left out of the lists, and why).
void ReportOutcome(IUserPrompt& prompt, const char* doneText, const char* failedHead,
                   const std::vector<TFailure>& failures, const std::string& preface = {},
                   const std::string& notes = {});

} // namespace fanout
