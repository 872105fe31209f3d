/*
 * Runs the placing of fresh folders' entry jobs on helper threads while the walk goes on, and
 * records their outcomes later, in the order they were handed over. One queue, oldest first, holds
 * both kinds of item: batches of jobs with a helper ticket, and record-only callbacks from Then,
 * so those records keep walk order too. Add lets at most kBatches batches be in flight, recording
 * the oldest first; Settle drains the whole queue.
 */
#include "FoldersInFlight.h"

#include <utility>

namespace fanout {

namespace {

// Sets flag for the scope.
struct TSetFor {
    explicit TSetFor(bool& flag) : flag_(flag) { flag_ = true; }
    ~TSetFor() { flag_ = false; }
    bool& flag_;
};

} // namespace

TFoldersInFlight::TFoldersInFlight(TRunContext& run, TSameFilePolicy policy, TInFlight& helpers)
    : run_(run), policy_(policy), helpers_(helpers)
{
    run_.Ahead = this;
}

TFoldersInFlight::~TFoldersInFlight()
{
    // The helpers hold a pointer to each batch's Place, which dies with items_, so every batch not
    // recorded is dropped first.
    for (const auto& item : items_)
        if (item->Ticket)
            helpers_.Drop(item->Ticket);
    run_.Ahead = nullptr;
}

bool TFoldersInFlight::Holds(std::uint64_t folder) const
{
    for (const auto& item : items_)
        if (item->Ticket && item->Serial == folder)
            return true;
    return false;
}

void TFoldersInFlight::Add(std::vector<TEntryJob> jobs, TTargetFolder folder, std::uint64_t serial, TFd folderFd,
                           TFd srcDir, TRecorded recorded)
{
    if (batches_ >= kBatches) {
        // While the oldest is recorded, a Settle reached from within returns at once instead of
        // recording out of order.
        TSetFor settling(settling_);
        while (batches_ >= kBatches)
            RecordOldest();
    }
    auto item = std::make_unique<TItem>();
    item->Jobs = std::move(jobs);
    item->Folder = std::move(folder);
    item->Serial = serial;
    item->FolderFd = std::move(folderFd);
    item->SrcDir = std::move(srcDir);
    // Set only once the item is on the heap, so these pointers into its folder and names stay
    // valid.
    item->Folder.Fd = item->FolderFd.Get();
    for (TEntryJob& job : item->Jobs) {
        job.Source.DirFd = item->SrcDir.Get();
        job.Source.Name = job.Name.c_str();
    }
    item->Recorded = std::move(recorded);
    TItem* it = item.get();
    item->Place = [this, it](std::size_t i) { PlaceEntryJob(it->Jobs[i], it->Folder, policy_, run_, full_); };
    items_.push_back(std::move(item));
    ++batches_;
    // Tickets count from 1, so a nonzero Ticket marks a batch; record-only items keep 0.
    it->Ticket = helpers_.Submit(it->Jobs.size(), it->Place);
}

void TFoldersInFlight::Then(std::function<void()> record)
{
    // With 32 held, everything queued is recorded first, then record, keeping order without
    // holding more.
    if (items_.size() >= kHeld) {
        Settle();
        record();
        return;
    }
    auto item = std::make_unique<TItem>();
    item->Record = std::move(record);
    items_.push_back(std::move(item));
}

void TFoldersInFlight::Settle()
{
    if (settling_)
        return;
    TSetFor settling(settling_);
    while (!items_.empty())
        RecordOldest();
}

void TFoldersInFlight::RecordOldest()
{
    std::unique_ptr<TItem> item = std::move(items_.front());
    items_.pop_front();
    if (!item->Ticket) {
        // Record-only items were never counted in batches_.
        item->Record();
        return;
    }
    --batches_;
    helpers_.Wait(item->Ticket);
    RecordEntryJobs(item->Jobs, item->Folder, run_);
    item->Recorded(item->Jobs, item->Folder);
}

} // namespace fanout
