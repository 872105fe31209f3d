#include "ContentHash.h"

#include "SysCalls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/statfs.h>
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

constexpr std::size_t kReadSize = 1u << 20;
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
    if (Sys().FStatFs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) == 0x65735546)
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

void ReadCached(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_DIRECT);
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
    // From the device: read past the page cache (O_DIRECT), or, where the file system
    // refuses that, from a cache whose pages of the file were dropped first.
    bool direct = fromDevice && ReadDirect(fd);
    if (fromDevice && !direct)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    char* const buffer = ReadBuffer();
    if (!buffer)
        return ENOMEM;
    THasher hasher;
    off_t at = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return ECANCELED;
        const ssize_t n = Sys().PRead(fd, buffer, kReadSize, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && direct) {
            // Taken at open, refused at the read (alignment this device will not take).
            ReadCached(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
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
    }
    out = hasher.Digest();
    return 0;
}

} // namespace fanout
