#include "WalkDest.h"

#include "ChecksumList.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <cerrno>

namespace fanout {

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
