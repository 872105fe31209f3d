#include "WalkDest.h"

#include "ChecksumList.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace fanout {

void TWalkDest::MakeTarget()
{
    const Path& listed = Listed;
    const TFanOutOptions& options = options_;
    // A folder on another computer is written, or only looked at, over SFTP; its check
    // of the copies there is not there yet, and it is never taken for a local path.
    std::string error;
    const std::optional<THostFolder> host = ParseHostFolder(listed, &error);
    if (host && !options.CheckOnly && overlay_) {
        auto dry = std::make_unique<TDryTarget>(listed, Index, *overlay_, options.Policy, options.SkipIdentical,
                                                std::make_unique<THostLook>(*host, options.Hosts));
        Dry = dry.get();
        previewed_ = true;
        Target = std::move(dry);
    } else if (host && !options.CheckOnly) {
        auto remote = std::make_unique<THostTarget>(listed, *host, Run, options.Policy, options.Hosts);
        Host = remote.get();
        Run.SkipIdentical = options.SkipIdentical; // the walk's preparing sets it for local folders only
        Target = std::move(remote);
    } else if (NamesHost(listed)) {
        Target = std::make_unique<THostTarget>(listed, host.value_or(THostFolder{}), Run, options.Policy,
                                               options.Hosts, host ? texts::kHostNotCheckedAlone : texts::kHostNameInvalid);
    } else if (options.CheckOnly) {
        Target = std::make_unique<TCheckTarget>(listed, Run, *hashes_, foldersOpen_);
    } else if (overlay_) {
        auto dry = std::make_unique<TDryTarget>(listed, Index, *overlay_, options.Policy, options.SkipIdentical);
        Dry = dry.get();
        previewed_ = true;
        Target = std::move(dry);
    } else {
        auto real = std::make_unique<TRealTarget>(listed, Run, options.Policy, foldersOpen_);
        Real = real.get();
        Target = std::move(real);
    }
}

void TWalkDest::Release()
{
    if (Dry) {
        std::vector<TDryRunItem> rows = Dry->TakeRows().Items;
        dryRowsBefore_.insert(dryRowsBefore_.end(), std::make_move_iterator(rows.begin()),
                              std::make_move_iterator(rows.end()));
    }
    Run.Checks = nullptr;
    Checks.reset();
    Target.reset();
    Real = nullptr;
    Dry = nullptr;
    Host = nullptr;
    Helpers.reset();
}

void TWalkDest::Renew()
{
    Release();
    MakeTarget();
}

TDryRunDestination TWalkDest::TakeDryRows()
{
    TDryRunDestination rows;
    if (Dry)
        rows = Dry->TakeRows();
    rows.Destination = Listed;
    rows.Items.insert(rows.Items.begin(), std::make_move_iterator(dryRowsBefore_.begin()),
                      std::make_move_iterator(dryRowsBefore_.end()));
    dryRowsBefore_.clear();
    return rows;
}

void TWalkDest::WriteSums(const std::string& name, const std::vector<std::string>& topNames)
{
    if (!Real && !Host)
        return;
    const Path file = (Real ? Real->Root.Shown : Host->Shown()) + name;
    if (std::find(topNames.begin(), topNames.end(), name) != topNames.end()) {
        Run.Fail(file, texts::kReasonNameCollision);
        Run.NoteEntry(TEntryOutcome::Failed, file);
        return;
    }
    if (Host) {
        if (const int error = Host->WriteAtTop(name, ChecksumList(Run.Sums)); error != 0) {
            Run.Fail(file, error);
            Run.NoteEntry(TEntryOutcome::Failed, file, error);
        }
        return;
    }
    try {
        // In the destination's open folder, as the copy places a file: a link of that
        // name planted there is replaced, never written through.
        WriteFileInFolder(Real->Root.Fd, name, file, ChecksumList(Run.Sums));
    } catch (const TFileError& e) {
        Run.Fail(file, e.what());
        Run.NoteEntry(TEntryOutcome::Failed, file);
    }
}

void TWalkDest::FlushToDisk()
{
    if (Host) {
        // Each file was flushed as it was placed (fsync@openssh.com): flushed only where
        // every flush was made and succeeded (a server that offers none flushes nothing).
        State = TDestinationState::Flushing;
        Run.Tally.Flushed = Host->CanFlush() && !Run.FileFlushFailed.load();
        return;
    }
    if (!Real)
        return;
    State = TDestinationState::Flushing;
    if (Sys().SyncFs(Real->Root.Fd) != 0) {
        Run.Fail(Listed, errno);
        return;
    }
    // Where syncfs reaches no file (FUSE passes it to no server, and says 0 even when the
    // server is gone), only the flushes of each file tell: a file that failed had none, so
    // a run that made only folders there is not "written to disk".
    const bool syncfsReaches = !Run.FlushEachFile || Run.FlushDataOnly;
    Run.Tally.Flushed = !Run.FileFlushFailed.load() && (syncfsReaches || Run.Failures.empty());
}

void TWalkDest::Finish(std::uint64_t planned, bool stopping, double pausedNow)
{
    if (Finished)
        return;
    Finished = true;
    if (Ended == TClock::time_point()) {
        Ended = TClock::now();
        PausedWhile = pausedNow - PausedAtBegin;
    }
    if (Run.DestinationFull && planned > Run.Attempted)
        Run.Fail(Listed, texts::Format(texts::kReasonDiskFull, static_cast<int>(planned - Run.Attempted)), ENOSPC);
    State = Run.Stopped || stopping ? TDestinationState::Stopped
            : Run.Failures.empty()  ? TDestinationState::Done
                                    : TDestinationState::Failed;
}

} // namespace fanout
