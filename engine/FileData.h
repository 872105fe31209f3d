// Copying the bytes of one regular file into another, extent by extent.
#pragma once

#include "PauseGate.h"

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace fanout {

// Asked between chunks: whether to stop now, and how many bytes were just written; a
// paused run waits at Pause before each chunk.
struct TDataHooks {
    const std::atomic<bool>* Stop = nullptr;
    std::function<void(off_t)> Wrote;
    const TPauseGate* Pause = nullptr;
    bool Stopped() const { return Stop && Stop->load(std::memory_order_relaxed); }
    // At a chunk boundary: waits out a pause, then whether to stop.
    bool StopAtChunk() const
    {
        if (Pause)
            Pause->Pass(Stop);
        return Stopped();
    }
};

// Copies the content of in (whose fstat is st) into the empty file out: in the kernel
// where it can (copy_file_range, falling back to reads and writes where the pair refuses
// it), and for a sparse source only its data extents, ending with the full size, so holes
// stay holes. Copies at most the size the source had, and only what its reads gave: a
// file that ends before its reported size (sysfs) is copied as read, not padded. A source
// that reports no size is read to its end. Returns 0, ECANCELED when hooks asked to stop, or the errno.
int CopyFileData(int in, int out, const struct stat& st, const TDataHooks& hooks);

// Gives out its full size after the last data extent (the holes at the end), checked: a file
// system that cuts the file short instead of refusing its size (fusefat 0.3 stops it at the
// free space and says nothing) fails it with EFBIG, as one that refuses does. 0 or errno.
int ExtendTo(int out, off_t size);

} // namespace fanout
