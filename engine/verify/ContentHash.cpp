#include "ContentHash.h"

#include "FileSystemType.h"
#include "SysCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// The library's own choice of the widest vector unit the processor has (AVX2, AVX-512)
// at run time, where the plain entry points use what every x86-64 has (SSE2): hashing at
// several times the speed.
#include <xxh_x86dispatch.h>
#endif

namespace fanout {

namespace {

// Small enough that what the kernel has just copied in is still in the processor's nearest
// caches when the hash reads it.
constexpr std::size_t kReadSize = 256u << 10;
// What reads with O_DIRECT need: the buffer, the offsets and the lengths aligned to the
// device's blocks (4096 covers every block size in use).
constexpr std::size_t kDirectAlign = 4096;

// The thread's read buffer, aligned for O_DIRECT.
char* ReadBuffer()
{
    struct TFree {
        void operator()(char* p) const { std::free(p); }
    };
    static thread_local std::unique_ptr<char, TFree> buffer(static_cast<char*>(std::aligned_alloc(kDirectAlign, kReadSize)));
    return buffer.get();
}

// Has reads of fd bypass the page cache where its file system allows: the device's data,
// read straight into the buffer without a copy through the cache. Not on FUSE: there each
// direct read waits for its own round trip to the daemon, without read-ahead, and the
// cache's pages, once dropped, are read from the daemon just the same.
bool ReadDirect(int fd)
{
    struct statfs fs {};
    if (Sys().FStatFs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) == fstype::kFuse)
        return false;
    const int flags = Sys().GetFl(fd);
    return flags >= 0 && Sys().SetFl(fd, flags | O_DIRECT) == 0;
}

// The kernel's count of a file's pages in the page cache (cachestat, Linux 6.5).
struct TCacheRange {
    std::uint64_t Offset = 0, Length = 0; // a length of 0: to the end
};
struct TCacheCount {
    std::uint64_t Cached = 0, Dirty = 0, Writeback = 0, Evicted = 0, RecentlyEvicted = 0;
};
#ifdef SYS_cachestat
constexpr long kCacheStat = SYS_cachestat;
#else
constexpr long kCacheStat = 451; // the same number on every architecture
#endif

// Drops fd's pages from the page cache; true when the kernel shows none is left, so that
// what is read next comes from the device. False where some stay (mapped by someone,
// still being written out) or the kernel cannot tell.
bool DropCachedPages(int fd)
{
    if (Sys().FAdvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        return false;
    TCacheRange whole;
    TCacheCount pages;
    return ::syscall(kCacheStat, fd, &whole, &pages, 0) == 0 && pages.Cached == 0;
}

// What a direct read asks for at offset at of a file of size bytes: no more than it holds,
// in whole blocks. A direct read past the end zero-fills the rest of the buffer in the
// kernel, which for a small file costs far more than reading it.
std::size_t DirectReadLength(off_t size, off_t at)
{
    const off_t left = std::max<off_t>(size - at, 1);
    constexpr off_t kBlock = kDirectAlign;
    const off_t blocks = (left + kBlock - 1) / kBlock * kBlock;
    return static_cast<std::size_t>(std::min<off_t>(blocks, static_cast<off_t>(kReadSize)));
}

void ReadCached(int fd)
{
    const int flags = Sys().GetFl(fd);
    if (flags >= 0)
        Sys().SetFl(fd, flags & ~O_DIRECT);
}

XXH3_state_t* StateOf(void* state) { return static_cast<XXH3_state_t*>(state); }

} // namespace

std::string HexOf(const THash128& hash)
{
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.High),
                  static_cast<unsigned long long>(hash.Low));
    return text;
}

THasher::THasher() : state_(XXH3_createState()) { Reset(); }

THasher::~THasher() { XXH3_freeState(StateOf(state_)); }

void THasher::Reset() { XXH3_128bits_reset(StateOf(state_)); }

void THasher::Update(const void* data, std::size_t length) { XXH3_128bits_update(StateOf(state_), data, length); }

void THasher::UpdateZeros(off_t length)
{
    static const std::vector<char> zeros(kReadSize, '\0');
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(length, static_cast<off_t>(zeros.size())));
        Update(zeros.data(), n);
        length -= static_cast<off_t>(n);
    }
}

THash128 THasher::Digest() const
{
    const XXH128_hash_t digest = XXH3_128bits_digest(StateOf(state_));
    return {digest.high64, digest.low64};
}

int HashFile(int fd, THash128& out, bool fromDevice, const std::atomic<bool>* stop,
             std::atomic<std::uint64_t>* bytesRead)
{
    // From the device: through a page cache emptied of the file first; or, where the
    // kernel cannot show that every page left the cache, past it (O_DIRECT). The first
    // keeps the kernel's read-ahead, faster than direct reads waiting one by one, and
    // hashes data the kernel has just copied into the processor's cache, where a direct
    // read's data arrives cold. What it reads stays cached, clean, as any copier's copies
    // do: dropping it again makes every processor hand over its pages, at a cost above
    // the read's.
    // Where neither holds, the pages DropCachedPages could drop are gone all the same: the
    // best this file system allows.
    const bool dropped = fromDevice && DropCachedPages(fd);
    bool direct = fromDevice && !dropped && ReadDirect(fd);
    char* const buffer = ReadBuffer();
    if (!buffer)
        return ENOMEM;
    struct stat st {};
    if (Sys().FStat(fd, &st) != 0)
        return errno;
    THasher hasher;
    off_t at = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return ECANCELED;
        const ssize_t n = Sys().PRead(fd, buffer, direct ? DirectReadLength(st.st_size, at) : kReadSize, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && direct) {
            // Taken at open, refused at the read (alignment this device will not take).
            ReadCached(fd);
            Sys().FAdvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            direct = false;
            continue;
        }
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        hasher.Update(buffer, static_cast<std::size_t>(n));
        at += n;
        if (bytesRead)
            *bytesRead += static_cast<std::uint64_t>(n);
        if (fromDevice && at >= st.st_size) { // a copy's end: done, unless it grew meanwhile
            if (Sys().FStat(fd, &st) != 0)
                return errno;
            if (at >= st.st_size)
                break;
        }
    }
    out = hasher.Digest();
    return 0;
}

} // namespace fanout
