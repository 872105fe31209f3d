// Giving a finished partial file its real name: either replacing what is there, or only
// when the name is free, decided atomically by the file system wherever it can.
#pragma once

#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace fanout {

// How a file system takes a name without replacing, as found by trying: renameat2 with
// RENAME_NOREPLACE, else a hard link, else reserving the name with an exclusive create
// and renaming over that reservation. What worked is remembered per device for the rest
// of the run, so the fallback costs nothing per file. Safe to share between threads.
class TPlacementMemo {
public:
    enum TMethod { kNoReplaceRename, kHardLink, kReservation };
    TMethod For(dev_t dev) const;
    void Learned(dev_t dev, TMethod method);

    // Whether copies on dev (dirFd a folder there) are written as unnamed files: on the
    // local file systems that offer them, where closing a file reports nothing that
    // writing it did not, until one refuses. The first question for a device tries it in
    // dirFd, which links and removes a file there and so sets the folder's time: ask it
    // only for a folder a copy is about to be written into.
    bool UnnamedOn(dev_t dev, int dirFd);
    void UnnamedRefused(dev_t dev);

    // Whether partial files on dev are worth marking: until the file system once says it
    // keeps no extended attributes (on a share each refused try is a round trip).
    bool MarksOn(dev_t dev) const;
    void MarksRefused(dev_t dev);

private:
    struct TDevice {
        dev_t Dev;
        TMethod Method = kNoReplaceRename;
        std::optional<bool> Unnamed; // not tried yet
        bool NoMarks = false;
    };
    // The record of dev, made when there is none; mutex_ held.
    TDevice& Device(dev_t dev);

    mutable std::mutex mutex_;
    std::vector<TDevice> known_;
};

// Renames partial to name in the open folder dirFd, replacing an existing entry that is
// not a folder; where the file system renames nothing over a name, by moving the old entry
// aside first and removing it once the new one has the name (the old keeps the name on any
// failure). 0 or errno.
int PlaceReplacing(int dirFd, const char* partial, const char* name);
// Renames partial to name only when nothing has that name: EEXIST when something has.
// The partial stays in place on any failure. dev is the folder's device. 0 or errno.
int PlaceWithoutReplacing(int dirFd, const char* partial, const char* name, dev_t dev, TPlacementMemo& memo);

} // namespace fanout
