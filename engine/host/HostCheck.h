// The check of a copy on another computer (--verify): its file read back over SFTP and
// hashed as a local copy's is, against its source's hash. Several read requests are in
// flight at once, so a host a few milliseconds away costs no round trip per block. What
// comes back is what the host's file system gives its SFTP server (the server cannot be
// asked to drop its cached pages first, as a local check does).
#pragma once

#include "CopyCheck.h"
#include "FileCopy.h"
#include "RunContext.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace fanout {

// Reads path on the host (through sftp, an sftp_session) and compares it with the source
// open as in (its fstat src), whose hash hashes keeps. readBack grows by the bytes read.
TCopyCheck CheckHostCopy(void* sftp, const std::string& path, int in, const struct stat& src, TSourceHashes& hashes,
                         const std::atomic<bool>* stop = nullptr, std::atomic<std::uint64_t>* readBack = nullptr);

// Proves a copy before it takes its real name: the partial file at partial (written from
// in, closed), checked; where it differs, it is written once more from in and checked
// again. Returns the copy's result: Copied and Verified (the partial to be placed), or
// Failed with the reason the run reports (Stopped on a stop). Failed, the partial is to
// be placed only when placeAnyway is set (written again and equal now: placed, the first
// difference reported), otherwise removed, and a file it was to replace is kept.
TCopyResult ProveHostPartial(void* sftp, const std::string& partial, int in, const struct stat& src, bool replacing,
                             TRunContext& run, bool& placeAnyway);

// For tests: called with the partial file's path on the host just before each check.
void SetBeforeHostCheck(std::function<void(const std::string& path)> hook);

} // namespace fanout
