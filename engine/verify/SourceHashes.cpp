/*
 * Keeps one hash per source version, keyed by device, inode, size and both times. Get places an
 * unready entry under the lock, then reads outside it, so others asking for that version wait on
 * ready_. Put records a hash found while copying and wakes waiters.
 */
#include "SourceHashes.h"

#include "SysCalls.h"

#include <cerrno>
#include <functional>

namespace fanout {

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

} // namespace

bool TSourceVersion::operator==(const TSourceVersion& other) const
{
    return Id == other.Id && Size == other.Size && SameTime(Mtime, other.Mtime) && SameTime(Ctime, other.Ctime);
}

TSourceVersion VersionOf(const struct stat& st) { return {{st.st_dev, st.st_ino}, st.st_size, st.st_mtim, st.st_ctim}; }

std::size_t TSourceVersionHash::operator()(const TSourceVersion& v) const
{
    std::size_t h = TFileIdHash{}(v.Id);
    // Folds each part in by multiplying by 1000003 and XORing the part's hash.
    for (long long part : {static_cast<long long>(v.Size), static_cast<long long>(v.Mtime.tv_sec),
                           static_cast<long long>(v.Mtime.tv_nsec), static_cast<long long>(v.Ctime.tv_sec),
                           static_cast<long long>(v.Ctime.tv_nsec)})
        h = h * 1000003u ^ std::hash<long long>{}(part);
    return h;
}

int TSourceHashes::Get(const struct stat& st, int in, THash128& out, const std::atomic<bool>* stop)
{
    const TSourceVersion version = VersionOf(st);
    // A file that is another version now than its copy was made from: no hash read now,
    // nor one kept, says what the copy holds.
    auto stillThere = [&] {
        struct stat now {};
        return Sys().FStat(in, &now) == 0 && VersionOf(now) == version;
    };
    // Checked before locking, so a changed file costs no wait and no read.
    if (!stillThere())
        return ESTALE;
    std::unique_lock hold(lock_);
    for (;;) {
        // The search runs again after each wake: a reader that was stopped or found the file
        // changed erases its entry, and this caller then does the read itself.
        auto found = hashes_.find(version);
        if (found == hashes_.end())
            break;
        if (found->second.Ready) {
            out = found->second.Hash;
            return found->second.Error;
        }
        ready_.wait(hold); // another one reads it now
    }
    hashes_.emplace(version, TEntry{});
    hold.unlock();
    THash128 hash;
    int err = HashFile(in, hash, false, stop);
    if (err == 0 && !stillThere())
        err = ESTALE; // rewritten while it was read
    hold.lock();
    // Stops and changed versions are erased so a later caller reads again; other errors are kept
    // and returned to every later caller.
    if (err == ECANCELED || err == ESTALE)
        hashes_.erase(version);
    else
        hashes_[version] = {true, err, hash};
    ready_.notify_all();
    out = hash;
    return err;
}

void TSourceHashes::Put(const struct stat& st, const THash128& hash)
{
    std::lock_guard hold(lock_);
    TEntry& entry = hashes_[VersionOf(st)];
    // An entry already Ready is kept. One a Get is still reading is filled and its waiters woken,
    // though that Get later overwrites or erases it.
    if (!entry.Ready)
        entry = {true, 0, hash};
    ready_.notify_all();
}

} // namespace fanout
