// The copy run: every source into every destination, and the empty-now command.
#pragma once

#include "WalkOptions.h"
#include "ChecksumList.h"
#include "FileSystem.h"
#include "Interfaces.h"
#include "ListedIdentity.h"
#include "Plan.h"
#include "PolicyCopy.h"
#include "RunContext.h"
#include "SameFilePolicy.h"
#include "SpaceCheck.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace fanout {

// The inputs of one run, read once when it starts.
struct TCopyJob {
    std::vector<Path> Sources;      // files and folders, in list order
    std::vector<Path> Destinations; // folders, in list order
    TSameFilePolicy Policy = sfRename;
    bool EmptyFirst = false;        // empty every destination before anything is copied anywhere
    // Raised from outside (a signal, a Stop button) to end the run early: the file in
    // progress is discarded, what was done stays.
    const std::atomic<bool>* Stop = nullptr;
    // Where given, the run holds at its next chunk of data, file or source while this is
    // paused; raise Stop and Wake it to stop a paused run.
    const TPauseGate* Pause = nullptr;
    // Flush each destination's file system before the run reports done (sticks).
    bool Flush = false;
    // Leave a target that has the source's size and modification time (as finely as its
    // file system keeps times) as it is, under every policy.
    bool SkipIdentical = false;
    // Files of one folder each destination writes at once: 0 decides by its file system
    // (several on a share, one on a local disk).
    std::size_t FilesInFlight = 0;
    // Read each copy back from its device and check it against its source (XXH3-128, each
    // source hashed once); implies Flush. A copy that fails is made once more and checked
    // again, and listed as failed.
    bool Verify = false;
    // Copy nothing: check the copies already in the destinations against the sources
    // (missing, different or equal), the destinations in parallel. Emptying, the policy
    // and the space check do not apply.
    bool VerifyOnly = false;
    // Where not empty: after the copy, a checksum list of this name at the top of each
    // destination, one line per regular file the run placed or left unchanged there, as
    // `xxh128sum -c NAME` reads it. A source of that name at the top is a collision.
    std::string Checksums = {};
    // A retry's part copies into folders inside the destinations the run had: where given,
    // one per destination, the top of the run's destination each lies in. The part then
    // writes no list of its own but keeps its lines (TRunResult::Sums), and the retry
    // brings the list at that top up to date.
    std::vector<Path> ListRoots = {};
    // Whether large files are read once for all destinations (see TReadSharing).
    TReadSharing ShareReads = TReadSharing::WhereItHelps;
    // How destinations on other computers are reached (HostFolder.h names them).
    THostOptions Hosts = {};
};

enum class TRunStatus {
    Done,          // everything copied (or left alone by the policy)
    Failures,      // the run ended, some items failed
    Stopped,       // stopped from outside before the end
    NothingToCopy, // a list was empty; nothing touched
    Refused,       // emptying first would destroy a source; nothing touched
};

struct TRunResult {
    TRunStatus Status = TRunStatus::Done;
    std::vector<TFailure> Failures;
    Path StoppedAt; // where a stop took effect
    TRunSummary Summary;
    std::vector<TSameEntry> LeftOut; // listed entries naming what an earlier one names
    std::vector<Path> PartialsLeft;  // may be partial files a killed run left: not removed
    // Refused because these file systems may be too small (the space question answered No).
    std::vector<TSpaceShortfall> SpaceShort;
    // With ListRoots and Checksums: each destination's checksum lines, by the paths below it.
    std::vector<std::pair<Path, TSumLines>> Sums;
};

// job with each listed file or folder once, whatever its spelling (OnePerIdentity on
// both lists; a folder on another computer by what ssh would reach, HostFolderKey); what was left out is added to leftOut. The run does this itself; a
// front end that plans the sources before (a dry run) does it first.
TCopyJob OnePerIdentity(const TCopyJob& job, std::vector<TSameEntry>& leftOut);

// The lines naming each entry left out and why.
std::string SameEntryNotes(const std::vector<TSameEntry>& leftOut);

// The whole run: each listed entry once (OnePerIdentity), the notice for empty lists,
// RunStarted, one walk of the sources into a plan, the space check, then every
// destination at once (TFanOut): each emptied first where asked, before anything is
// copied anywhere, then every source into each, with progress as it goes; RunEnded, the
// closing message and ShowProgress(0). With EmptyFirst, a source that is, lies inside or
// holds a destination refuses the run before anything is touched. A folder that cannot be
// read is listed and the run goes on; after a full disk the rest of that destination is
// not attempted and the report says how much.
TRunResult RunCopy(const TCopyJob& job, IUserPrompt& prompt, IRunDisplay& display);

// The empty-now command after its confirmation: empties every destination, keeping the
// listed ones, and shows the closing message. A display that wants entries gets each
// name removed, kept or left with a failure. Returns what failed; stopped, where given, says
// whether stop ended it before the end (a stop raised after the last folder does not).
// A folder on another computer is reached with hosts.
std::vector<TFailure> EmptyDestinations(const std::vector<Path>& destinations, IUserPrompt& prompt,
                                        const std::atomic<bool>* stop = nullptr, IRunDisplay* display = nullptr,
                                        bool* stopped = nullptr, const THostOptions& hosts = {});

} // namespace fanout
