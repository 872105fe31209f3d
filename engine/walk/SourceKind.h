// What kind of source a run reads from: whether its file system is slow to read (a
// share, a stick, a disc, FUSE), so that each file is better read once for every
// destination than once by each.
#pragma once

#include "Fd.h"
#include "WalkOptions.h"
#include "PathNames.h"

namespace fanout {

// Whether the file system of the open fd is slow to read or read over a wire.
bool SlowToRead(int fd);
// Whether large files of the source open as fd are read once for all destinations, as
// mode says: by default where the source is slow to read.
bool ReadsShared(TReadSharing mode, int fd);
// A listed source open only to look at its file system (-1 where it cannot be).
TFd ProbeOf(const Path& listed);

} // namespace fanout
