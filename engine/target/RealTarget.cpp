/*
 * Writes one destination during a walk. It holds the root folder opened by Prepare and a stack of
 * entered folders: dst_ holds their descriptors, frames_ their state, and current_ is a view of
 * the top folder, refreshed by Here. Entries are placed one at a time under the policy, in batches
 * written by helpers through ahead_, or as one shared copy fed by BeginShared, CopyShared or
 * TakeChunk, ExtendShared and FinishShared. While batches are in flight, counting a made folder
 * and finishing a folder are queued on ahead_, so rows keep walk order.
 */
#include "RealTarget.h"

#include "Emptying.h"
#include "Fd.h"
#include "FileData.h"
#include "ReadBack.h"
#include "PathNames.h"
#include "SysCalls.h"
#include "TargetFolder.h"
#include "UserTexts.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <utility>

namespace fanout {

TRealTarget::TRealTarget(const Path& listed, TRunContext& run, TSameFilePolicy policy, std::size_t foldersOpen)
    : listed_(listed), run_(run), policy_(policy), dst_(foldersOpen)
{
}

TRealTarget::~TRealTarget()
{
    // Root.Fd is open only once OpenDestination has succeeded.
    if (Open)
        Sys().Close(Root.Fd);
}

bool TRealTarget::Prepare(const TKeepSet* emptyWith)
{
    if (emptyWith)
        EmptyFolder(listed_, *emptyWith, run_);
    // Emptying comes first; a stop raised meanwhile leaves the destination unopened, and Prepare
    // returns false.
    if (!run_.StopRequested())
        Open = OpenDestination(listed_, Root, run_);
    current_.Shown = Root.Shown;
    return Open;
}

TTargetFolder& TRealTarget::Here()
{
    if (frames_.empty())
        return Root;
    current_.Fd = dst_.Top();
    current_.Dev = frames_.back().Dev;
    current_.Fresh = frames_.back().Created;
    // current_.Shown may still hold a deeper folder's path after Leave; cutting it to the frame's
    // length gives this one, e.g. "/d/a/b/" cut to 5 is "/d/a/".
    current_.Shown.resize(frames_.back().ShownLength);
    return current_;
}

bool TRealTarget::Enter(const std::string& name, mode_t srcMode)
{
    // A folder that cannot be opened or made pushes nothing, so the stacks stay as they were.
    TOpenedFolder target = InHere([&](TTargetFolder& here) { return OpenTargetFolder(here, name, srcMode, run_); });
    if (!target.Fd)
        return false;
    dst_.Push(std::move(target.Fd), target.St);
    current_.Shown = (frames_.empty() ? Root.Shown : current_.Shown.substr(0, frames_.back().ShownLength)) + name + "/";
    if (target.Created) {
        auto made = [this, shown = current_.Shown] {
            ++run_.Tally.Copied;
            run_.NoteEntry(TEntryOutcome::Copied, shown);
        };
        // Queued, the made folder's row comes after the rows of batches still in flight for
        // earlier folders.
        if (InFlight())
            ahead_->Then(std::move(made)); // after the entries of the folders before it
        else
            made();
    }
    frames_.push_back(
        {target.Created, target.Unfinished, target.St.st_dev, {}, current_.Shown.size(), ++serials_, target.St, false});
    return true;
}

bool TRealTarget::Leave(bool finished, int srcFd, bool report)
{
    TFrame& frame = frames_.back();
    const bool made = frame.Created || frame.Unfinished;
    // Finishing is queued behind batches in flight; when no descriptor is left for that, it is
    // done now.
    if (finished && made && !(InFlight() && FinishLater(srcFd, frame.Unfinished)))
        Finish(srcFd, dst_.Top(), frame.Unfinished);
    // A run that leaves what is the same already also ends with the source's times on the
    // folders it entered and changed, as a run that made them would have left them.
    bool changed = made || frame.Changed;
    if (finished && !made && run_.SkipIdentical) {
        run_.SettleChecks(); // a copy made once more changes the folder
        changed = RetimeChangedFolder(srcFd, dst_.Top(), frame.Entered, frame.Changed);
    }
    // The path is taken before the frame is popped.
    const Path shown = Here().Shown;
    frames_.pop_back();
    // A changed folder marks its parent changed, so the parent is retimed on Leave too.
    if (changed && !frames_.empty())
        frames_.back().Changed = true;
    if (dst_.Pop() == 0)
        return true;
    // A nonzero result from Pop is reported, when asked, as the folder having changed, with
    // ESTALE.
    if (report)
        run_.Fail(shown, texts::kReasonChanged, ESTALE);
    return false;
}

void TRealTarget::Finish(int srcFd, int dstFd, bool unfinished)
{
    // Settling first keeps a remade copy from changing the folder's times after they are set.
    run_.SettleChecks(); // a copy made once more changes the folder's times
    FinishTargetFolder(srcFd, dstFd, unfinished);
}

bool TRealTarget::FinishLater(int srcFd, bool unfinished)
{
    // The duplicates keep both folders open until the queued finish runs; false when none is left.
    auto fds = std::make_shared<std::pair<TFd, TFd>>(TFd(Sys().DupFd(srcFd)),
                                                     TFd(Sys().DupFd(dst_.Top())));
    if (!fds->first || !fds->second)
        return false;
    ahead_->Then([this, fds, unfinished] { Finish(fds->first.Get(), fds->second.Get(), unfinished); });
    return true;
}

bool TRealTarget::Place(const TSourceRef& source, bool isLink, const Path& sourceShown, const std::string& name,
                        const TPlanEntry&)
{
    // Only a stop ends the walk here; failed or skipped entries return true.
    return WithHere([&](TTargetFolder& here) {
               return CopyEntryWithPolicy(source, isLink, sourceShown, here, name, policy_, run_);
           }) != TEntryResult::Stopped;
}

void TRealTarget::PlaceAtOnce(std::vector<TEntryJob> jobs, int srcDir,
                              std::function<void(std::vector<TEntryJob>&)> recorded)
{
    // Names that fold together go one after another, so that the second is looked at once
    // the first is placed.
    std::vector<std::vector<TEntryJob>> runs = RunsApart(std::move(jobs));
    // Each run is placed on its own, in order, by calling this again.
    if (runs.size() > 1) {
        for (std::vector<TEntryJob>& run : runs)
            PlaceAtOnce(std::move(run), srcDir, recorded);
        return;
    }
    jobs = runs.empty() ? std::vector<TEntryJob>() : std::move(runs.front());
    TInFlight& helpers = *helpers_;
    if (!ahead_)
        ahead_ = std::make_unique<TFoldersInFlight>(run_, policy_, helpers);
    TFrame& frame = frames_.back();
    // Names placed here so far are needed to tell a name the run took from another's.
    if (ahead_->Holds(frame.Serial))
        ahead_->Settle();
    TFd folderFd(Sys().DupFd(dst_.Top())), srcFd(Sys().DupFd(srcDir));
    TTargetFolder folder;
    folder.Dev = frame.Dev;
    folder.Shown = Here().Shown;
    folder.Fresh = true;
    folder.Placed = std::move(frame.Placed);
    // Once recorded: the names go back to the folder, if the walk is still in it.
    auto done = [this, at = frames_.size() - 1, serial = frame.Serial,
                 recorded = std::move(recorded)](std::vector<TEntryJob>& placed, TTargetFolder& there) {
        // The names go back only if that frame is still on the stack, at the same depth and with
        // the same serial.
        if (at < frames_.size() && frames_[at].Serial == serial)
            frames_[at].Placed = std::move(there.Placed);
        recorded(placed);
    };
    if (!folderFd || !srcFd) { // no descriptor left: placed and recorded now
        // Everything ahead is recorded first, so these rows still follow theirs.
        ahead_->Settle();
        folder.Fd = dst_.Top();
        std::atomic<bool> full{false};
        helpers.Run(jobs.size(), [&](std::size_t i) { PlaceEntryJob(jobs[i], folder, policy_, run_, full); });
        RecordEntryJobs(jobs, folder, run_);
        done(jobs, folder);
        return;
    }
    ahead_->Add(std::move(jobs), std::move(folder), frame.Serial, std::move(folderFd), std::move(srcFd),
                std::move(done));
}

void TRealTarget::BeginShared(const TSourceRef& source, const std::string& name, const struct stat& src,
                              const Path& shown)
{
    WithHere([&](TTargetFolder& here) {
        choice_ = ChooseTarget(source, false, shown, here, name, policy_, run_);
        if (choice_.Unchanged) {
            RecordUnchanged(choice_, here, run_);
            return;
        }
        TCopyEnv env = EnvFor(here, run_);
        env.TakenMeansNext = choice_.Numbered;
        // The name is known to be free of this run's own copies only in a folder this walk made
        // and where no name already placed may match it.
        env.NameFreeOfOurs = here.Fresh && !here.Placed.MayHoldOurs(choice_.Name);
        std::optional<TCopyResult> early;
        // Each try begins a new write; an early result means the write ended at Begin, and a taken
        // name under a numbered choice tries the next number.
        auto begin = [&] {
            write_.emplace();
            early = write_->Begin(src, TTargetRef{here.Fd, choice_.Name.c_str(), here.Dev}, choice_.Replace, env,
                                  &source);
            return early && early->Outcome == TCopyOutcome::TargetExists;
        };
        NumberedWhileTaken(choice_, here.Fd, name, begin(), begin);
        // A write that ended early is dropped and its outcome recorded here.
        if (early) {
            write_.reset();
            RecordOutcome(*early, choice_, name, shown, here, run_);
        }
    });
}

int TRealTarget::CopyShared(int in, const struct stat& src)
{
    const int err = CopyFileData(in, write_->Fd(), src, HooksFor(run_));
    if (err != 0 && err != ECANCELED)
        FailShared(err, src.st_size);
    // Other failures are recorded by FailShared and give 0; only a cancellation is passed back.
    return err == ECANCELED ? err : 0;
}

void TRealTarget::TakeChunk(const char* data, std::size_t len, off_t at)
{
    if (int err = WriteAllAt(write_->Fd(), data, len, at)) {
        // The failure is recorded with the size reached, at plus len.
        FailShared(err, at + static_cast<off_t>(len));
        return;
    }
    // Bytes are counted only after the whole chunk is written.
    run_.BytesDone += len;
}

void TRealTarget::ExtendShared(off_t size)
{
    if (int err = ExtendTo(write_->Fd(), size))
        FailShared(err, size);
}

void TRealTarget::FinishShared(int in, const struct stat& src, const std::string& name, const Path& shown,
                               bool noAttributes)
{
    WithHere([&](TTargetFolder& here) {
        TCopyEnv env = EnvFor(here, run_);
        env.TakenMeansNext = choice_.Numbered;
        const TTargetRef target{here.Fd, choice_.Name.c_str(), here.Dev};
        TCopyResult result = write_->Finish(in, src, target, choice_.Replace, env, noAttributes);
        auto taken = [&result] { return result.Outcome == TCopyOutcome::TargetExists; };
        // A name taken at placing time, under a numbered choice, is retried with PlaceAgain under
        // the next free numbered name.
        NumberedWhileTaken(choice_, here.Fd, name, taken(), [&] {
            result = write_->PlaceAgain(TTargetRef{here.Fd, choice_.Name.c_str(), here.Dev}, env);
            return taken();
        });
        // The write is dropped before recording; RecordPlacedCopy may hand the copy to the
        // read-back.
        write_.reset();
        // Read back beside the next files' copying, its data flushed first.
        RecordPlacedCopy(in, src, here, choice_, std::move(result), name, shown, run_);
    });
}

void TRealTarget::FailShared(int error, off_t size)
{
    WithHere([&](TTargetFolder& here) {
        TCopyResult failed;
        failed.Outcome = TCopyOutcome::Failed;
        failed.Error = error;
        failed.Reason = TargetReason(error, choice_.Name, false, size);
        write_.reset();
        // No source path is passed; the failure carries the target's name.
        RecordOutcome(failed, choice_, choice_.Name, {}, here, run_);
    });
}

void TRealTarget::Refuse(const Path& item, bool folder, const std::string& reason)
{
    // Folder paths get a trailing slash, as folder paths are shown here.
    run_.Fail(folder ? WithTrailingSlash(item) : item, reason);
}

} // namespace fanout
