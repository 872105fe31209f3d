#include "SourceHashes.h"

#include <cerrno>

namespace fanout {

int TSourceHashes::Get(const TFileId& id, int in, THash128& out, const std::atomic<bool>* stop)
{
    std::unique_lock hold(lock_);
    for (;;) {
        auto found = hashes_.find(id);
        if (found == hashes_.end())
            break;
        if (found->second.Ready) {
            out = found->second.Hash;
            return found->second.Error;
        }
        ready_.wait(hold); // another one reads it now
    }
    hashes_.emplace(id, TEntry{});
    hold.unlock();
    THash128 hash;
    const int err = HashFile(in, hash, false, stop);
    hold.lock();
    if (err == ECANCELED)
        hashes_.erase(id);
    else
        hashes_[id] = {true, err, hash};
    ready_.notify_all();
    out = hash;
    return err;
}

void TSourceHashes::Put(const TFileId& id, const THash128& hash)
{
    std::lock_guard hold(lock_);
    TEntry& entry = hashes_[id];
    if (!entry.Ready)
        entry = {true, 0, hash};
    ready_.notify_all();
}

} // namespace fanout
