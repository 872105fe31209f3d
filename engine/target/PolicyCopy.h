// The same-name policy applied to one entry: what happens when its target name is taken.
#pragma once

#include "ContentHash.h"
#include "CopyCheck.h"
#include "FileCopy.h"
#include "RunContext.h"
#include "SameFilePolicy.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace fanout {

// An open destination folder being written.
struct TTargetFolder {
    int Fd = -1;
    dev_t Dev = 0;
    Path Shown;   // its path for messages, ending in "/"
    TPlacedHere Placed; // entries this run placed here
    bool Fresh = false; // made by the walk now writing it
};

enum class TEntryResult { Copied, Replaced, Skipped, Renamed, SameFile, Failed, Stopped, Unchanged };

// Puts one entry (a regular file, or a link recreated as a link) into folder under name:
// overwrite replaces, skip keeps an existing target, ask asks once per existing target
// (Yes replaces, No keeps), rename takes the first free numbered name. Failures are
// recorded in run under the source's or the target's path; a full disk marks the
// destination full.
TEntryResult CopyEntryWithPolicy(const TSourceRef& source, bool isLink, const Path& sourceShown,
                                 TTargetFolder& folder, const std::string& name, TSameFilePolicy policy,
                                 TRunContext& run);

// Where an entry goes under the policy: its name, whether an existing entry of that name
// is replaced, and whether a taken name means trying the next number.
struct TTargetChoice {
    std::string Name;
    bool Replace = false;
    bool Numbered = false;
    bool Unchanged = false; // the target is the same as the source already: nothing is written
    bool Verified = false;  // Unchanged, and read back and found equal to the source
    std::optional<THash128> Hash = {}; // Unchanged: the source's hash, where the run keeps them
};
// Decides, asking the same-name question where the policy says so (sourceShown is the
// source's path for it). With run.SkipIdentical, a target the same as the source
// already is left as it is first, whatever the policy.
TTargetChoice ChooseTarget(const TSourceRef& source, bool isLink, const Path& sourceShown, TTargetFolder& folder,
                           const std::string& name, TSameFilePolicy policy, TRunContext& run);
// One entry of a run of entries placed at once: where it comes from (Source.Name points
// into Name) and, once placed, how it went (Stopped also for one never begun, as the
// destination was stopped or full first).
struct TEntryJob {
    TSourceRef Source;
    bool IsLink = false;
    Path SourceShown;
    std::string Name;
    TEntryResult Result = TEntryResult::Stopped;
    // While it is placed:
    bool Began = false;
    TOpenedSource Own; // with checks, the source opened for them
    TSourceRef Ref;
    TTargetChoice Choice;
    TCopyResult Copy;
};
// The entries of a run to be placed at once, cut into runs, in their order, within which
// no two names may be one name on any file system (FoldKey; a name that may match any is
// a run of its own): while one run is written at once, none of
// its copies can be found under another's name, and the next run is written once the
// names before it are recorded as placed. Each job's Source.Name points into its Name.
std::vector<std::vector<TEntryJob>> RunsApart(std::vector<TEntryJob> jobs);
// CopyEntryWithPolicy for a run of entries of one folder this walk made (folder.Fresh),
// several written at once by helpers, in two halves. PlaceEntryJob, on a helper: in such
// a folder nothing needs deciding or asking before writing, so the entry is written,
// given its metadata and placed; once the run is stopped or full is set (by a job that
// found the destination full) it is not begun and stays Stopped. RecordEntryJobs, on the
// destination's own thread: all are recorded in their order, and a name found taken is
// numbered (or kept, or examined) then, so rows and counts are those one after another
// gives.
void PlaceEntryJob(TEntryJob& job, TTargetFolder& folder, TSameFilePolicy policy, TRunContext& run,
                   std::atomic<bool>& full);
void RecordEntryJobs(std::vector<TEntryJob>& jobs, TTargetFolder& folder, TRunContext& run);

// Counts the outcome of one entry in run's tally and records a failure under the
// source's or the target's path (a full disk marks the destination full).
TEntryResult RecordOutcome(const TCopyResult& result, const TTargetChoice& choice, const std::string& name,
                           const Path& sourceShown, TTargetFolder& folder, TRunContext& run);
// With run.Verify, for a copy just placed (result Copied) under choice.Name: reads it back
// from its device and compares it with the source open as in (its fstat src). Equal: the
// result is Verified. Different: the copy is made once more and checked again, and the
// result is a failure saying so, with both hashes. With run.Hashes, a placed copy gets
// its source's hash (for the checksum list).
void CheckPlacedCopy(int in, const struct stat& src, TTargetFolder& folder, const TTargetChoice& choice,
                     TCopyResult& result, TRunContext& run);
// The rest of CheckPlacedCopy once the copy's check is made: what it found settles
// result (and a copy that differs is made and checked once more).
void SettleCheckedCopy(const TCopyCheck& check, int in, const struct stat& src, TTargetFolder& folder,
                       const TTargetChoice& choice, TCopyResult& result, TRunContext& run);
// Counts a target left as it is, the same as its source already.
TEntryResult RecordUnchanged(const TTargetChoice& choice, TTargetFolder& folder, TRunContext& run);
// The copy environment of run for folder.
TCopyEnv EnvFor(TTargetFolder& folder, TRunContext& run);
// The data hooks of run: its stop, and its count of bytes written.
TDataHooks HooksFor(TRunContext& run);

// How many numbered names a copy tries, when another program takes each one first.
inline constexpr int kNumberedTries = 1000;

// The first name, N itself or Stem_1.Ext, Stem_2.Ext, ..., under which nothing exists in
// the open folder. Every candidate is built from the unchanged stem; anything of the
// name (a folder, a dangling link) takes it.
std::string NumberedFreeNameAt(int dirFd, const std::string& name);
// The same for a folder path (ending with "/").
std::string NumberedFreeName(const Path& folder, const std::string& name);

// The one retry of a numbered choice: while taken (the last try found its name taken, by
// another program meanwhile), the next free numbered name in dirFd, tried by again (which
// says whether that one was taken too).
template <class Again>
void NumberedWhileTaken(TTargetChoice& choice, int dirFd, const std::string& name, bool taken, Again&& again)
{
    for (int attempt = 1; choice.Numbered && taken && attempt < kNumberedTries; ++attempt) {
        choice.Name = NumberedFreeNameAt(dirFd, name);
        taken = again();
    }
}

} // namespace fanout
