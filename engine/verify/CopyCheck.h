// The check of a copy: read back from what its device holds and compared with its
// source's hash.
#pragma once

#include "ContentHash.h"
#include "SourceHashes.h"

#include <atomic>
#include <cstdint>
#include <sys/stat.h>

namespace fanout {

enum class TCheckOutcome { Equal, Differs, Failed };

struct TCopyCheck {
    TCheckOutcome Outcome = TCheckOutcome::Failed;
    THash128 Source, Copy;
    int Error = 0; // Failed: why the source or the copy could not be read
};

// Checks the regular file under name in the open folder dirFd against the source open as
// in (its fstat src), whose hash hashes keeps. The file's data must be flushed already,
// or, with flushFirst, it is flushed here (a failure raises *flushFirst and fails the
// check); its cached pages are dropped before it is read. readBack, where given, grows by
// the bytes read from the copy.
TCopyCheck CheckCopy(int in, const struct stat& src, int dirFd, const char* name, TSourceHashes& hashes,
                     const std::atomic<bool>* stop = nullptr, std::atomic<std::uint64_t>* readBack = nullptr,
                     std::atomic<bool>* flushFirst = nullptr);

} // namespace fanout
