// What a run's walk is asked to do: the policy, emptying, checks and lists, and how the
// data is moved. Filled by the run from its job, read by every part of the walk.
#pragma once

#include "HostSession.h"

#include "ListedIdentity.h"
#include "PauseGate.h"
#include "SameFilePolicy.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace fanout {

// When a large file is read once and its chunks written to every destination, rather
// than copied by each destination in the kernel: where the source is slow to read (a
// share, a stick, a disc, FUSE) and there is more than one destination.
enum class TReadSharing { WhereItHelps, Always, Never };

struct TFanOutOptions {
    TSameFilePolicy Policy = sfRename;
    bool EmptyFirst = false;
    const TKeepSet* Keep = nullptr; // the folders emptying keeps
    const std::atomic<bool>* Stop = nullptr;
    const TPauseGate* Pause = nullptr; // the run waits here, at chunks, files and sources, while paused
    bool Flush = false; // syncfs each destination before reporting done
    bool SkipIdentical = false; // leave a target the same as its source already (size and time)
    // Read each copy back from its device once flushed (each file is flushed as it is
    // placed) and check it against its source's hash, each source hashed once.
    bool Verify = false;
    // Where not empty, the name of the checksum list written at the top of each
    // destination after its copy: each regular file placed or left unchanged.
    std::string Checksums;
    // Keep each destination's lines of a checksum list (TFanOut::Sums) without writing one:
    // a retry's part copies into a folder inside its destination, whose list it merges.
    bool KeepSums = false;
    // Touch nothing: each destination only finds out what each step would do and records
    // it (TakeDryRows), on the run's own thread.
    bool DryRun = false;
    // Copy nothing, write nothing: each destination checks the copies already there
    // against the sources (missing, different or equal), each source hashed once.
    bool CheckOnly = false;
    // Whether the walk moves data at all (neither a dry run nor a check).
    bool MovesData() const { return !DryRun && !CheckOnly; }
    // Files of one folder each destination writes at once: 0 decides by its file system
    // (several on a share, one on a local disk).
    std::size_t FilesInFlight = 0;
    off_t SharedReadFrom = 1 << 20; // files at least this large may be read once for all
    TReadSharing ShareReads = TReadSharing::WhereItHelps;
    THostOptions Hosts; // how destinations on other computers are reached
};

} // namespace fanout
