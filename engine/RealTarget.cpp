/*
 * Writes one destination during a walk. Prepare optionally empties the listed folder, then opens
 * it as Root. Enter and Leave push and pop subfolders on dst_ in step with frames_. current_ is
 * reused as the folder view for the deepest entered folder. Place and PlaceAtOnce reach that view
 * through WithHere, which swaps the frame's placed names into it for the duration of the call.
 */
#include "RealTarget.h"

#include "Emptying.h"
#include "PathNames.h"
#include "SysCalls.h"
#include "TargetFolder.h"
#include "UserTexts.h"

#include <cerrno>

namespace fanout {

TRealTarget::TRealTarget(const Path& listed, TRunContext& run, TSameFilePolicy policy, std::size_t foldersOpen)
    : listed_(listed), run_(run), policy_(policy), dst_(foldersOpen)
{
}

TRealTarget::~TRealTarget()
{
    // Root.Fd is closed only when Prepare opened it.
    if (Open)
        Sys().Close(Root.Fd);
}

bool TRealTarget::Prepare(const TKeepSet* emptyWith)
{
    // Emptying runs before the open, so stale partials are then removed from the emptied folder. A
    // stop during emptying leaves the destination unopened and Prepare returns false.
    if (emptyWith)
        EmptyFolder(listed_, *emptyWith, run_);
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
    // current_.Shown may hold a deeper path left by a folder already left, so it is cut back to
    // the deepest frame's length.
    current_.Shown.resize(frames_.back().ShownLength);
    return current_;
}

bool TRealTarget::Enter(const std::string& name, mode_t srcMode)
{
    TOpenedFolder target = WithHere([&](TTargetFolder& here) { return OpenTargetFolder(here, name, srcMode, run_); });
    if (!target.Fd)
        return false;
    dst_.Push(std::move(target.Fd), target.St);
    // The path is rebuilt from the parent's length, plus the name and a slash.
    current_.Shown = (frames_.empty() ? Root.Shown : current_.Shown.substr(0, frames_.back().ShownLength)) + name + "/";
    if (target.Created) {
        ++run_.Tally.Copied;
        run_.NoteEntry(TEntryOutcome::Copied, current_.Shown);
    }
    frames_.push_back({target.Created, target.Unfinished, target.St.st_dev, {}, current_.Shown.size()});
    return true;
}

bool TRealTarget::Leave(bool finished, int srcFd, bool report)
{
    TFrame& frame = frames_.back();
    // A folder's own attributes are finished only when its content is complete and the walk made
    // it or left it unfinished.
    if (finished && (frame.Created || frame.Unfinished)) {
        run_.SettleChecks(); // a copy made once more changes the folder's times
        FinishTargetFolder(srcFd, dst_.Top(), frame.Unfinished);
    }
    // The shown path is taken before the frame it depends on is popped.
    const Path shown = Here().Shown;
    frames_.pop_back();
    if (dst_.Pop() == 0)
        return true;
    // A nonzero Pop means the folder changed; it is reported only when report is set.
    if (report)
        run_.Fail(shown, texts::kReasonChanged, ESTALE);
    return false;
}

bool TRealTarget::Place(const TSourceRef& source, bool isLink, const Path& sourceShown, const std::string& name,
                        const TPlanEntry&)
{
    // False only when the copy was stopped; other outcomes let the walk go on.
    return WithHere([&](TTargetFolder& here) {
               return CopyEntryWithPolicy(source, isLink, sourceShown, here, name, policy_, run_);
           }) != TEntryResult::Stopped;
}

void TRealTarget::PlaceAtOnce(std::vector<TEntryJob>& jobs, TInFlight& helpers)
{
    WithHere([&](TTargetFolder& here) {
        CopyEntriesAtOnce(jobs, here, policy_, run_, helpers);
        return 0;
    });
}

void TRealTarget::Refuse(const Path& item, bool folder, const std::string& reason)
{
    run_.Fail(folder ? WithTrailingSlash(item) : item, reason);
}

} // namespace fanout
