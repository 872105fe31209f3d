// The content of a file as an XXH3-128 hash (Debian's libxxhash): a source's as it is read
// for its copies, a copy's as it is read back from its device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace fanout {

struct THash128 {
    std::uint64_t High = 0, Low = 0;
    friend bool operator==(const THash128&, const THash128&) = default;
};

// 32 lowercase hex digits, high half first: what xxh128sum prints.
std::string HexOf(const THash128& hash);

// A hash fed piece by piece, in file order.
class THasher {
public:
    THasher();
    ~THasher();
    THasher(const THasher&) = delete;
    THasher& operator=(const THasher&) = delete;

    void Reset();
    void Update(const void* data, std::size_t length);
    // length zero bytes: a hole the copy reads as zeros too.
    void UpdateZeros(off_t length);
    THash128 Digest() const;

private:
    void* state_; // XXH3_state_t
};

// Hashes the content of the open file fd, from its start to its end, through the seam.
// With fromDevice, what is read is what the device holds: the file's pages are dropped
// from the page cache first, or, where the kernel cannot show that none is left, it is
// read past the cache (O_DIRECT) where its file system allows that; either way its data
// must be flushed already. bytesRead, where given, grows by what was read. Returns 0,
// ECANCELED when stop is raised, or the errno.
int HashFile(int fd, THash128& out, bool fromDevice = false, const std::atomic<bool>* stop = nullptr,
             std::atomic<std::uint64_t>* bytesRead = nullptr);

} // namespace fanout
