// The bytes of one regular file copied into another, extent by extent: the one data path
// of every copy, whether the kernel copies into one target or a read feeds several.
#pragma once

#include "PauseGate.h"

#include <atomic>
#include <cstddef>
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

// Where the data read from a source goes when it is read once for several targets.
class IDataSink {
public:
    virtual ~IDataSink() = default;
    // The chunk that each read takes (the larger, the fewer hand-overs to the writers).
    virtual std::size_t ChunkSize() const = 0;
    // len bytes of the source at offset at, read into data. 0, or an errno that ends the
    // copy (the sink's own failures that concern one target stay the sink's).
    virtual int Data(const char* data, std::size_t len, off_t at) = 0;
    // [from, to) is a hole the source's file system named: it reads as zeros.
    virtual void Hole(off_t from, off_t to) = 0;
    // The reads reached the end of a sparse source, which ends in a hole up to size: each
    // target is made that long.
    virtual void Extend(off_t size) = 0;
};

// Copies the content of in (whose fstat is st) into the empty file out: in the kernel
// where it can (copy_file_range, falling back to reads and writes where the pair refuses
// it), and for a sparse source only its data extents, ending with the full size, so holes
// stay holes. Copies at most the size the source had, and only what its reads gave: a
// file that ends before its reported size (sysfs) is copied as read, not padded. A source
// that reports no size is read to its end. Returns 0, ECANCELED when hooks asked to stop,
// or the errno; an extent query that fails once data was copied is that errno, never
// taken for a hole.
int CopyFileData(int in, int out, const struct stat& st, const TDataHooks& hooks);

// The same walk over the source's extents, every chunk read once and handed to sink.
int FeedFileData(int in, const struct stat& st, const TDataHooks& hooks, IDataSink& sink);

// Gives out its full size after the last data extent (the holes at the end), checked: a file
// system that cuts the file short instead of refusing its size (fusefat 0.3 stops it at the
// free space and says nothing) fails it with EFBIG, as one that refuses does. 0 or errno.
int ExtendTo(int out, off_t size);

// Writes all of data at offset at of fd, retrying short writes and EINTR. 0, or the
// errno (ENOSPC for a write that took nothing).
int WriteAllAt(int fd, const char* data, std::size_t len, off_t at);

} // namespace fanout
