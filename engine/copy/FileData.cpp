#include "FileData.h"

#include "SysCalls.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace fanout {

namespace {

constexpr std::size_t kChunk = 8u << 20;
constexpr std::size_t kBufferSize = 256u << 10;

// copy_file_range refuses some pairs outright (other file systems on older kernels,
// network file systems, special files); reads and writes take over then. ENOENT counts
// only before any data moved: some network file systems say it for "not here".
bool RangeRefused(int error, bool copiedAny)
{
    switch (error) {
    case EXDEV: case ENOSYS: case EOPNOTSUPP: case EINVAL: case EBADF: case EPERM: case ETXTBSY:
    case ENOTTY: case EACCES: case ENOENT:
        return !copiedAny;
    default:
        return false;
    }
}

std::vector<char>& Buffer(std::size_t size)
{
    static thread_local std::vector<char> buffer;
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer;
}

// Reads [from, to) of a source chunk by chunk into one target file (out, where the
// kernel may copy) or a sink.
class TCopier {
public:
    TCopier(int in, int out, IDataSink* sink, const TDataHooks& hooks)
        : in_(in), out_(out), sink_(sink), hooks_(hooks), useKernel_(out >= 0),
          bufferSize_(sink ? sink->ChunkSize() : kBufferSize)
    {
    }

    // Copies [from, to) to the same offsets. 0, ECANCELED or errno. *end is where the
    // source ended when it was shorter.
    int Range(off_t from, off_t to, off_t* end)
    {
        off_t at = from;
        while (at < to) {
            if (hooks_.StopAtChunk())
                return ECANCELED;
            const std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - at, kChunk));
            ssize_t n = useKernel_ ? KernelChunk(at, want) : BufferChunk(at, want);
            if (n == -2)
                continue; // switched to buffers, same offset
            if (n < 0)
                return errno;
            if (n == 0)
                break;
            copiedAny_ = true;
            at += n;
            if (hooks_.Wrote)
                hooks_.Wrote(n);
        }
        if (end)
            *end = at;
        return 0;
    }

    // Reads to the end of a source that reports no size (procfs and the like).
    int ToEnd()
    {
        for (off_t at = 0;;) {
            if (hooks_.StopAtChunk())
                return ECANCELED;
            const ssize_t n = BufferChunk(at, bufferSize_);
            if (n < 0)
                return errno;
            if (n == 0)
                return 0;
            at += n;
            if (hooks_.Wrote)
                hooks_.Wrote(n);
        }
    }

    void Hole(off_t from, off_t to)
    {
        if (sink_ && to > from)
            sink_->Hole(from, to);
    }
    // Makes the copy size long, after a trailing hole.
    int Extend(off_t size)
    {
        if (sink_) {
            sink_->Extend(size);
            return 0;
        }
        return ExtendTo(out_, size);
    }

private:
    ssize_t KernelChunk(off_t at, std::size_t want)
    {
        for (;;) {
            off_t inOff = at, outOff = at;
            const ssize_t n = Sys().CopyFileRange(in_, &inOff, out_, &outOff, want);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (RangeRefused(errno, copiedAny_)) {
                useKernel_ = false;
                return -2;
            }
            return -1;
        }
    }

    ssize_t BufferChunk(off_t at, std::size_t want)
    {
        std::vector<char>& buffer = Buffer(bufferSize_);
        want = std::min(want, bufferSize_);
        ssize_t n;
        do
            n = Sys().PRead(in_, buffer.data(), want, at);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return n;
        const std::size_t got = static_cast<std::size_t>(n);
        if (int err = sink_ ? sink_->Data(buffer.data(), got, at) : WriteAllAt(out_, buffer.data(), got, at)) {
            errno = err;
            return -1;
        }
        return n;
    }

    int in_, out_;
    IDataSink* sink_;
    const TDataHooks& hooks_;
    bool useKernel_;
    std::size_t bufferSize_;
    bool copiedAny_ = false;
};

bool LooksSparse(const struct stat& st) { return st.st_size > 0 && st.st_blocks * 512 < st.st_size; }

// Copies only the data extents; 0, ECANCELED, errno, or -1 when the source's file system
// cannot tell extents apart (then the caller copies it whole). The copy is made as long
// as the source only when the reads reached its end or a hole the file system named
// there: a file that ends before the size it reported (sysfs says 4096 for a line of
// text) is copied as what was read, never padded with zeros. A query that fails after the
// first is the copy's failure: what is left is not known to be a hole.
int CopyExtents(TCopier& copier, int in, off_t size)
{
    off_t at = 0;
    while (at < size) {
        const off_t data = Sys().LSeek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // nothing but a hole to the end
            return at == 0 ? -1 : errno;
        }
        off_t hole = Sys().LSeek(in, data, SEEK_HOLE);
        if (hole < 0)
            return errno;
        hole = std::min(hole, size);
        copier.Hole(at, data);
        off_t end = hole;
        if (int err = copier.Range(data, hole, &end))
            return err;
        if (end < hole)
            return 0; // the reads ended early: a source that shrank, the caller's check sees it
        at = hole;
    }
    copier.Hole(at, size);
    return copier.Extend(size);
}

int CopyData(int in, const struct stat& st, TCopier& copier)
{
    if (st.st_size == 0)
        return copier.ToEnd();
    if (LooksSparse(st)) {
        const int err = CopyExtents(copier, in, st.st_size);
        if (err != -1)
            return err;
    }
    return copier.Range(0, st.st_size, nullptr);
}

} // namespace

int WriteAllAt(int fd, const char* data, std::size_t len, off_t at)
{
    while (len > 0) {
        const ssize_t n = Sys().PWrite(fd, data, len, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        at += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

int ExtendTo(int out, off_t size)
{
    if (Sys().FTruncate(out, size) != 0)
        return errno;
    struct stat st {};
    if (Sys().FStat(out, &st) != 0)
        return errno;
    return st.st_size == size ? 0 : EFBIG;
}

int CopyFileData(int in, int out, const struct stat& st, const TDataHooks& hooks)
{
    TCopier copier(in, out, nullptr, hooks);
    return CopyData(in, st, copier);
}

int FeedFileData(int in, const struct stat& st, const TDataHooks& hooks, IDataSink& sink)
{
    TCopier copier(in, -1, &sink, hooks);
    return CopyData(in, st, copier);
}

} // namespace fanout
