// The files of several folders of one destination in flight at once, where the destination
// is slow per request. A share takes each change to one folder (a create, a link, a
// removal) one at a time, so files of one folder at once wait on each other there; the
// walk goes on to the next folders instead, and what it did is recorded later, in walk
// order, before anything else the destination records.
#pragma once

#include "Fd.h"
#include "InFlight.h"
#include "PolicyCopy.h"
#include "RunContext.h"
#include "SameFilePolicy.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace fanout {

class TFoldersInFlight final : public IRecordsAhead {
public:
    // Batches in flight at most: the oldest is recorded before one more is handed over.
    // Each holds its jobs and two descriptors.
    static constexpr std::size_t kBatches = 8;

    // Things held to record at most (each may hold two descriptors, a folder's to finish):
    // with more, what is in flight is recorded first.
    static constexpr std::size_t kHeld = 32;

    using TRecorded = std::function<void(std::vector<TEntryJob>&, TTargetFolder&)>;

    // Registers itself with run as what is recorded first, until destroyed.
    TFoldersInFlight(TRunContext& run, TSameFilePolicy policy, TInFlight& helpers);
    // Jobs not begun are dropped, those running waited for; nothing more is recorded.
    ~TFoldersInFlight() override;
    TFoldersInFlight(const TFoldersInFlight&) = delete;
    TFoldersInFlight& operator=(const TFoldersInFlight&) = delete;

    bool Empty() const { return items_.empty(); }
    // Whether a job found the destination full: nothing more is begun there, and the
    // walk should stop writing it.
    bool FoundFull() const { return full_.load(std::memory_order_relaxed); }
    // Whether a batch in flight is for the folder of this serial.
    bool Holds(std::uint64_t folder) const;

    // Hands over jobs, entries of the fresh folder `folder` (as the walk's serial
    // `serial` names it), whose descriptor is folderFd, from the source folder srcDir:
    // the helpers place them, and they are recorded later, then recorded runs with them.
    void Add(std::vector<TEntryJob> jobs, TTargetFolder folder, std::uint64_t serial, TFd folderFd, TFd srcDir,
             TRecorded recorded);
    // Something to record once what is in flight now is recorded (at once after it, with
    // kHeld things held already).
    void Then(std::function<void()> record);
    // Records everything handed over, in order, waiting for the jobs. Called again while
    // it records, it returns at once.
    void Settle() override;

private:
    struct TItem {
        std::vector<TEntryJob> Jobs;
        TTargetFolder Folder;
        std::uint64_t Serial = 0;
        TFd FolderFd, SrcDir;
        std::function<void(std::size_t)> Place;
        std::size_t Ticket = 0; // 0: only Record
        TRecorded Recorded;
        std::function<void()> Record;
    };

    void RecordOldest();

    TRunContext& run_;
    TSameFilePolicy policy_;
    TInFlight& helpers_;
    std::deque<std::unique_ptr<TItem>> items_; // oldest first
    std::size_t batches_ = 0;
    bool settling_ = false;
    std::atomic<bool> full_{false};
};

} // namespace fanout
