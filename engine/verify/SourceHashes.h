// The hashes of a run's source files, each read and hashed once however many destinations
// and lanes copy it: found while its chunks are read for every destination, or, where
// each destination copies it in the kernel, read once more by the first that needs it.
#pragma once

#include "ContentHash.h"
#include "Identity.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace fanout {

class TSourceHashes {
public:
    // The hash of the open source in, whose identity is id: hashed by the first to ask,
    // waited for by any other that asks meanwhile, then kept for the run. 0, or why it
    // could not be read (ECANCELED on a stop, which is not kept).
    int Get(const TFileId& id, int in, THash128& out, const std::atomic<bool>* stop = nullptr);
    // A hash found as the source was read for its copies.
    void Put(const TFileId& id, const THash128& hash);

private:
    struct TEntry {
        bool Ready = false;
        int Error = 0;
        THash128 Hash;
    };
    std::mutex lock_;
    std::condition_variable ready_;
    std::unordered_map<TFileId, TEntry, TFileIdHash> hashes_;
};

} // namespace fanout
