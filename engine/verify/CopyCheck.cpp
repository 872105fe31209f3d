/*
 * Checks one copy against its source. It first gets the source's hash from the shared
 * TSourceHashes, then opens the copy without following links and flushes it when asked. It hashes
 * the copy from its device and compares the two hashes. Outcome stays Failed on every early return
 * with Error set.
 */
#include "CopyCheck.h"

#include "Fd.h"
#include "SysCalls.h"

#include <cerrno>
#include <fcntl.h>

namespace fanout {

TCopyCheck CheckCopy(int in, const struct stat& src, int dirFd, const char* name, TSourceHashes& hashes,
                     const std::atomic<bool>* stop, std::atomic<std::uint64_t>* readBack,
                     std::atomic<bool>* flushFirst)
{
    TCopyCheck check;
    // The source comes first: if its version changed or a stop came, the copy is never opened.
    if ((check.Error = hashes.Get(src, in, check.Source, stop)))
        return check;
    TFd copy(Sys().OpenAt(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    struct stat st {};
    // errno here is from whichever of open or fstat failed.
    if (!copy || Sys().FStat(copy.Get(), &st) != 0) {
        check.Error = errno;
        return check;
    }
    if (!S_ISREG(st.st_mode)) {
        check.Error = EINVAL;
        return check;
    }
    if (flushFirst && Sys().FlushData(copy.Get()) != 0) {
        check.Error = errno;
        flushFirst->store(true, std::memory_order_relaxed);
        return check;
    }
    // With fromDevice true, the copy's pages are dropped or bypassed, so the hash reflects the
    // device.
    if ((check.Error = HashFile(copy.Get(), check.Copy, true, stop, readBack)))
        return check;
    check.Outcome = check.Copy == check.Source ? TCheckOutcome::Equal : TCheckOutcome::Differs;
    return check;
}

} // namespace fanout
