// The copy of one file: content, permission bits and times, through a partial file that
// is renamed into place.
#pragma once

#include "PathNames.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace fanout {

// Temporary files of an unfinished copy start with this, so a leftover is recognisable.
inline constexpr const char* kPartialPrefix = ".fanout-partial-";

enum class TCopyOutcome { Copied, TargetExists, SameFile, Failed };
struct TCopyResult {
    TCopyOutcome Outcome = TCopyOutcome::Copied;
    int Error = 0;          // errno, or 0 with Reason set
    std::string Reason;     // our own reason where no errno says it
    bool SourceSide = false; // the failure concerns the source rather than the target
};

// Copies one regular file's content, permission bits and times to Target. The data goes
// to a hidden file beside Target that is renamed into place, so Target is never half
// written and an existing Target is intact on any failure; a Target that is a symbolic
// link is replaced, not written through. With failIfExists an existing Target is left
// alone, decided atomically by the rename. A Target that is the source itself is left
// alone (SameFile); one without any write permission bit is read-only and fails.
// keepAlive is called between chunks of a long file.
TCopyResult CopyOneFile(const Path& source, const Path& target, bool failIfExists,
                        const std::function<void()>& keepAlive = {});
// Recreates the symbolic link Source at Target (its text, not what it points to), with
// the same replace rules as CopyOneFile.
TCopyResult CopySymlink(const Path& source, const Path& target, bool failIfExists);


// Creates a new partial file beside target, exclusively; the fd, or -1 with errno set.
int CreatePartialBeside(const Path& target, mode_t mode, std::string& partial);
// Writes all of data, retrying short writes. False with errno set on failure.
bool WriteAll(int fd, const char* data, std::size_t len);

} // namespace fanout
