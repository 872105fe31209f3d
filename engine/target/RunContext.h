// The state one destination of a run (or one emptying) carries through the walk, in three
// parts: its options, set before the walk and only read during it; its counters, which the
// run's own thread reads for progress while a worker moves them; and its record of what
// happened, written by one thread at a time. Beside them, the services it calls: who to
// ask, what to show, when to stop, and how its file systems were found to place files.
// One per destination; nothing is process-wide.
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

// What the destination is asked to do, fixed before its walk begins.
struct TRunOptions {
    const std::atomic<bool>* Stop = nullptr;
    const TPauseGate* Pause = nullptr; // where the copy waits while the user pauses it
    // With the flush option where flushing the file system does not reach it: each copy
    // is flushed on its own.
    bool FlushEachFile = false;
    bool FlushDataOnly = false; // each copy's data alone: the file system is flushed whole at the end
    // With Checks where each copy's data alone is flushed: flushed by its check, beside
    // the copying, rather than before it is placed.
    bool FlushAtCheck = false;
    // Leave a target that is the same as its source already (size and time, as finely as
    // the destination keeps times) as it is.
    bool SkipIdentical = false;
    TTimeKeeping TimeKeeping;
    // The run's source hashes, where it keeps them (checks, checksum lists). With Verify,
    // each copy is read back and checked against them (and a target left unchanged too).
    TSourceHashes* Hashes = nullptr;
    bool Verify = false;
    // With KeepSums, each regular file placed or left unchanged goes to the checksum list
    // by its path below the destination, whose shown path is SumsRoot.
    bool KeepSums = false;
    Path SumsRoot;
    // With KeepEntries, each entry's outcome is kept until the run's own thread takes it.
    bool KeepEntries = false;

    bool StopRequested() const { return Stop && Stop->load(std::memory_order_relaxed); }
};

// What the destination has done so far, read by the run's own thread while a worker counts.
struct TRunCounters {
    std::atomic<std::uint64_t> Attempted{0}; // planned items seen
    std::atomic<std::uint64_t> BytesDone{0};
    std::atomic<std::uint64_t> ReadBack{0}; // bytes read back by the checks
    // Whether one of the flushes of single copies (FlushEachFile) failed.
    std::atomic<bool> FileFlushFailed{false};
};

// What happened to the destination, written by the thread walking it (or, once the walk
// is over, by the run's own).
struct TRunRecord {
    std::vector<TFailure> Failures;
    bool Stopped = false;
    Path StopPlace;
    // Its disk is full: the rest of it is not attempted.
    bool DestinationFull = false;
    // The checksum list (KeepSums): paths below the destination and their hashes.
    std::vector<std::pair<Path, THash128>> Sums;
    // What the destination got, entry by entry.
    TDestinationTally Tally;
    // Files named like partial files a killed run left, where the file system keeps no
    // mark to tell them from a user's own: left as they are, and listed.
    std::vector<Path> PartialsLeft;
};

class TRunContext : public TRunOptions, public TRunCounters, public TRunRecord {
public:
    explicit TRunContext(IUserPrompt& prompt, IRunDisplay* display = nullptr, const std::atomic<bool>* stop = nullptr);
    ~TRunContext();

    // Recording keeps walk order: whatever is recorded settles what was done ahead and
    // the checks handed over first.
    void Fail(const Path& item, int error);
    void Fail(const Path& item, const std::string& reason, int error = 0);
    // Notes where a stop took effect (the first place only).
    void StoppedAt(const Path& item);
    void NoteEntry(TEntryOutcome outcome, const Path& item, int error = 0, bool verified = false);
    std::vector<TEntryEvent> TakeEntries();
    void SettleChecks();
    void KeepAlive()
    {
        if (Display)
            Display->KeepAlive();
    }
    std::atomic<bool>* FlushOfCheck() { return FlushAtCheck ? &FileFlushFailed : nullptr; }

    // The services.
    IUserPrompt& Prompt;
    IRunDisplay* Display;
    TPlacementMemo Placement;
    // With Checks (the destination's own), placed copies are read back beside the
    // copying, and recorded later; whatever records anything else settles them first
    // (which keeps walk order). So is what was done Ahead, first of all.
    ICopyChecks* Checks = nullptr;
    IRecordsAhead* Ahead = nullptr;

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
