// The hashes of a run's source files, each version read and hashed once however many
// destinations and lanes copy it: found while its chunks are read for every destination,
// or, where each destination copies it in the kernel, read once more by the first that
// needs it. A file rewritten between two copies is another version, hashed for the copy
// made from it.
#pragma once

#include "ContentHash.h"
#include "Identity.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace fanout {

// One version of a source file: its identity, size and times. The change time moves
// with every write and nobody can set it back, so a file rewritten in place is another
// version even with its size and modification time put back.
struct TSourceVersion {
    TFileId Id;
    off_t Size = 0;
    struct timespec Mtime {}, Ctime {};
    bool operator==(const TSourceVersion& other) const;
};
TSourceVersion VersionOf(const struct stat& st);
struct TSourceVersionHash {
    std::size_t operator()(const TSourceVersion& v) const;
};

class TSourceHashes {
public:
    // The hash of the open source in as st (its fstat when its copy was made) found it:
    // hashed by the first to ask, waited for by any other that asks meanwhile, then kept
    // for the run. 0, or why it could not be read (ECANCELED on a stop, which is not
    // kept; ESTALE where in is another version now, or became one while read: nothing
    // says what a copy of st holds).
    int Get(const struct stat& st, int in, THash128& out, const std::atomic<bool>* stop = nullptr);
    // A hash found as the source of version st was read for its copies.
    void Put(const struct stat& st, const THash128& hash);

private:
    struct TEntry {
        bool Ready = false;
        int Error = 0;
        THash128 Hash;
    };
    std::mutex lock_;
    std::condition_variable ready_;
    std::unordered_map<TSourceVersion, TEntry, TSourceVersionHash> hashes_;
};

} // namespace fanout
