/*
 * Checks placed copies on one thread, started at the first hand-over, while the worker goes on
 * copying. HandOver first records whatever is already checked, waits for the oldest ticket while
 * most_ are held, then queues a ticket owning duplicated source and folder descriptors and wakes
 * the thread. Checking takes tickets in queue order, counting them in taken_, and runs CheckCopy
 * without the lock. RecordOldest runs on the worker and only ever removes the front ticket, so
 * outcomes are settled and recorded in hand-over order. RecordPlacedCopy decides whether a copy is
 * handed over at all.
 */
#include "ReadBack.h"

#include "SysCalls.h"

#include <algorithm>
#include <fcntl.h>
#include <utility>

namespace fanout {

TReadBack::TReadBack(TRunContext& run) : run_(run) {}

TReadBack::~TReadBack()
{
    {
        // quit_ is set under the lock so the thread's wait predicate sees it; a check already
        // running is waited for by the join.
        std::lock_guard hold(lock_);
        quit_ = true;
    }
    handed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool TReadBack::HandOver(int in, const struct stat& src, const TTargetFolder& folder, const TTargetChoice& choice,
                         const TCopyResult& result, const std::string& name, const Path& sourceShown)
{
    // What is checked already is recorded now; with too many in flight, the oldest is
    // waited for.
    while (RecordOldest(false)) {
    }
    for (;;) {
        {
            std::lock_guard hold(lock_);
            if (tickets_.size() < most_)
                break;
        }
        RecordOldest(true);
    }
    auto ticket = std::make_unique<TTicket>();
    // Duplicates let the ticket outlive the caller's own descriptors; if either fails, the ticket
    // is dropped and false makes the caller check the copy itself.
    ticket->In = TFd(Sys().DupFd(in));
    ticket->Folder = TFd(Sys().DupFd(folder.Fd));
    if (!ticket->In || !ticket->Folder)
        return false;
    ticket->Src = src;
    ticket->Dev = folder.Dev;
    ticket->Shown = folder.Shown;
    ticket->Choice = choice;
    ticket->Result = result;
    ticket->Name = name;
    ticket->SourceShown = sourceShown;
    {
        std::lock_guard hold(lock_);
        tickets_.push_back(std::move(ticket));
        if (!thread_.joinable())
            thread_ = std::thread([this] { Checking(); });
    }
    handed_.notify_one();
    return true;
}

// For example, 0 holds 1 and 20 holds kInFlight (8).
void TReadBack::HoldAtMost(std::size_t most) { most_ = std::clamp<std::size_t>(most, 1, kInFlight); }

void TReadBack::Settle()
{
    // A record that notes an entry can call Settle again; returning here keeps tickets from being
    // recorded out of order or inside one another.
    if (recording_)
        return;
    while (RecordOldest(true)) {
    }
}

void TReadBack::Checking()
{
    std::unique_lock hold(lock_);
    for (;;) {
        // taken_ below the queue's size means a ticket not yet begun.
        handed_.wait(hold, [this] { return quit_ || taken_ < tickets_.size(); });
        if (quit_)
            return;
        // The reference stays valid without the lock: tickets are separate allocations, and
        // RecordOldest removes one only once it is Checked.
        TTicket& t = *tickets_[taken_++];
        hold.unlock();
        // A stop raised meanwhile ends the check at once: the copy stays placed, unchecked.
        TCopyCheck check = CheckCopy(t.In.Get(), t.Src, t.Folder.Get(), t.Choice.Name.c_str(), *run_.Hashes, run_.Stop,
                                     &run_.ReadBack, run_.FlushOfCheck());
        hold.lock();
        t.Check = check;
        t.Checked = true;
        checked_.notify_all();
    }
}

bool TReadBack::RecordOldest(bool wait)
{
    std::unique_ptr<TTicket> t;
    {
        std::unique_lock hold(lock_);
        if (tickets_.empty())
            return false;
        if (wait)
            checked_.wait(hold, [this] { return tickets_.front()->Checked; });
        else if (!tickets_.front()->Checked)
            return false;
        t = std::move(tickets_.front());
        tickets_.pop_front();
        // The front ticket was checked, so it was one of those taken.
        --taken_;
    }
    recording_ = true;
    // A folder rebuilt from the ticket, with the ticket's duplicated descriptor and nothing
    // placed.
    TTargetFolder folder;
    folder.Fd = t->Folder.Get();
    folder.Dev = t->Dev;
    folder.Shown = t->Shown;
    SettleCheckedCopy(t->Check, t->In.Get(), t->Src, folder, t->Choice, t->Result, run_);
    RecordOutcome(t->Result, t->Choice, t->Name, t->SourceShown, folder, run_);
    recording_ = false;
    return true;
}

TEntryResult RecordPlacedCopy(int in, const struct stat& src, TTargetFolder& folder, const TTargetChoice& choice,
                              TCopyResult result, const std::string& name, const Path& sourceShown,
                              TRunContext& run)
{
    // The check is already made, so it is only settled and recorded, never handed over.
    if (result.CheckedFirst) { // failed its check before it was to replace the file there
        const TCopyCheck check = *result.CheckedFirst;
        SettleCheckedCopy(check, in, src, folder, choice, result, run);
        return RecordOutcome(result, choice, name, sourceShown, folder, run);
    }
    if (run.Checks && run.Verify && run.Hashes && result.Outcome == TCopyOutcome::Copied && !result.Verified) {
        // The name is taken now, for what the walk places next in this folder.
        folder.Placed.Add(choice.Name, result.Placed);
        // Copied here is provisional; the real outcome is recorded when the ticket is recorded. If
        // the hand-over fails, the copy is checked and recorded now.
        if (run.Checks->HandOver(in, src, folder, choice, result, name, sourceShown))
            return TEntryResult::Copied;
    }
    CheckPlacedCopy(in, src, folder, choice, result, run);
    return RecordOutcome(result, choice, name, sourceShown, folder, run);
}

} // namespace fanout
