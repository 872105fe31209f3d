#include "FanOut.h"

#include "BatchSource.h"
#include "Decisions.h"
#include "ChecksumList.h"
#include "DirStack.h"
#include "Emptying.h"
#include "Fd.h"
#include "FileCopy.h"
#include "FileData.h"
#include "FileMeta.h"
#include "TargetFolder.h"
#include "ListedIdentity.h"
#include "OpenFiles.h"
#include "PartialFile.h"
#include "RunGuards.h"
#include "RunPrompt.h"
#include "SourceHashes.h"
#include "SourceKind.h"
#include "SysCalls.h"
#include "UserTexts.h"
#include "WholeFile.h"
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fanout {

namespace {

using TClock = std::chrono::steady_clock;

TFileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A source folder shown as "path/" while a folder is written.
std::string Slashed(const Path& path) { return WithTrailingSlash(path); }

constexpr std::size_t kBatch = 256;
constexpr std::size_t kChunk = 4u << 20;

} // namespace

// One destination of the run: its own context (failures, tally, counters) and the part
// of the walk it follows.
struct TFanOut::TDest {
    TDest(const Path& listed, IUserPrompt& prompt, const std::atomic<bool>* stop, std::size_t foldersOpen)
        : Listed(listed), Run(prompt, nullptr, stop), Dst(foldersOpen)
    {
    }
    ~TDest()
    {
        if (Open)
            Sys().Close(Root.Fd);
    }

    struct TFrame {
        bool Created;
        bool Unfinished; // made or left with wider bits: finished when its content is in
        dev_t Dev;
        TPlacedHere Placed;
        std::size_t ShownLength;
    };

    bool Active() const { return Open && !Run.DestinationFull && !Run.StopRequested() && !Abandoned; }
    // Counts a folder that failed; its failure is the last one listed. Its entry is named
    // as a folder, ending in "/".
    void FailedFolder()
    {
        ++Run.Tally.Failed;
        if (!Run.Failures.empty())
            Run.NoteEntry(TEntryOutcome::Failed, WithTrailingSlash(Run.Failures.back().Item),
                          Run.Failures.back().Error);
    }
    // What lies below a folder that could not be made or entered: passed, and not done.
    void NotReachedBelow(std::uint64_t below)
    {
        Run.Attempted += below;
        NotReached += below;
    }
    // The deepest folder this destination has open, as the policy sees it.
    TTargetFolder& Here()
    {
        if (Frames.empty())
            return Root;
        Current.Fd = Dst.Top();
        Current.Dev = Frames.back().Dev;
        Current.Fresh = Frames.back().Created;
        Current.Shown.resize(Frames.back().ShownLength);
        return Current;
    }
    // Runs f with the deepest folder's placed names in Current.
    template <class F> auto WithHere(F&& f)
    {
        TTargetFolder& here = Here();
        if (Frames.empty())
            return f(here);
        std::swap(here.Placed, Frames.back().Placed);
        struct TBack {
            TDest& d;
            ~TBack() { std::swap(d.Current.Placed, d.Frames.back().Placed); }
        } back{*this};
        return f(here);
    }

    Path Listed;
    TRunContext Run;
    TTargetFolder Root;
    bool Open = false;
    TDirStack Dst;
    std::vector<TFrame> Frames;
    TTargetFolder Current;
    bool Abandoned = false; // the rest of the current source cannot be placed safely
    std::uint64_t NotReached = 0; // entries passed because a folder above them failed
    std::optional<TTargetWrite> Write;
    TTargetChoice Choice;
    std::atomic<TDestinationState> State{TDestinationState::Waiting};
    TClock::time_point Began, Ended;
    double PausedAtBegin = 0, PausedWhile = 0; // the run's paused seconds: before it began, and during it
    bool Finished = false;
};

class TFanOut::TWalk {
public:
    class TLane;

    TWalk(const TPlan& plan, const std::vector<Path>& destinations, const TFanOutOptions& options, IUserPrompt& prompt,
          IRunDisplay* display);
    ~TWalk();

    void Run();

    // What concerns a source is listed once, before what each destination met.
    std::vector<TFailure> Failures() const;
    TRunSummary Summary() const;
    bool Stopped() const;
    Path StopPlace() const;
    std::uint64_t ItemsDone() const
    {
        std::uint64_t done = 0;
        for (const auto& d : dests_)
            done += d->Run.Attempted;
        return done;
    }
    std::size_t Threads() const { return pool_.Threads(); }

private:
    // The names the copy writes at the top of each destination.
    static std::vector<std::string> TopNames(const TPlan& plan)
    {
        std::vector<std::string> names;
        for (const TPlanSource& source : plan.Sources)
            if (source.Usable)
                names.push_back(source.Name);
        return names;
    }

    static std::vector<dev_t> DevicesOf(const std::vector<Path>& destinations)
    {
        std::vector<dev_t> devices;
        for (const Path& dest : destinations) {
            struct stat st {};
            devices.push_back(::stat(dest.c_str(), &st) == 0 ? st.st_dev : 0);
        }
        return devices;
    }

    bool StopRequested() const { return options_.Stop && options_.Stop->load(std::memory_order_relaxed); }
    // At a boundary of the walk: waits out a pause, then whether to stop.
    bool StopAtBoundary() const
    {
        if (options_.Pause)
            options_.Pause->Pass(options_.Stop);
        return StopRequested();
    }
    double PausedSeconds() const { return options_.Pause ? options_.Pause->PausedSeconds() : 0; }

    // Whether the destinations must keep in step to share what they read: a source slow to
    // read (read once for all), and the ask policy (its questions come file by file, each
    // for every destination in list order).
    bool InStep() const
    {
        if (pool_.Threads() <= 1 || options_.Policy == sfAsk)
            return true;
        return std::any_of(plan_.Sources.begin(), plan_.Sources.end(), [this](const TPlanSource& source) {
            return source.Usable && ReadsShared(options_.ShareReads, ProbeOf(source.Listed).Get());
        });
    }

    void Prepare(TDest& d)
    {
        d.Began = TClock::now();
        d.PausedAtBegin = PausedSeconds();
        if (options_.EmptyFirst) {
            d.State = TDestinationState::Emptying;
            EmptyFolder(d.Listed, *options_.Keep, d.Run);
        }
        d.State = TDestinationState::Copying;
        if (!d.Run.StopRequested())
            d.Open = OpenDestination(d.Listed, d.Root, d.Run);
        // A copy is checked once its own data is flushed.
        d.Run.FlushEachFile = d.Open && (options_.Verify || (options_.Flush && !FlushReachesAll(d.Root.Fd)));
        d.Run.Hashes = hashes_.get();
        d.Run.Verify = options_.Verify;
        d.Run.Tally.Checked = options_.Verify;
        d.Run.KeepSums = !options_.Checksums.empty();
        d.Run.SumsRoot = d.Root.Shown;
        d.Run.SkipIdentical = options_.SkipIdentical;
        struct statfs fs {};
        if (d.Open && Sys().FStatFs(d.Root.Fd, &fs) == 0)
            d.Run.TimeKeeping = TimeKeepingOf(static_cast<unsigned long>(fs.f_type));
        d.Current.Shown = d.Root.Shown;
    }

    // Whether syncfs on the destination's file system writes its files out: FUSE passes
    // it on to no daemon, so there each file is flushed as it is placed.
    static bool FlushReachesAll(int fd)
    {
        struct statfs fs {};
        return Sys().FStatFs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != 0x65735546;
    }

    // Writes d's checksum list at its top, whole and atomically; a source of its name at
    // the top is a collision, and the list is not written.
    void WriteSums(TDest& d)
    {
        const Path file = d.Root.Shown + options_.Checksums;
        const std::vector<std::string> top = TopNames(plan_);
        if (std::find(top.begin(), top.end(), options_.Checksums) != top.end()) {
            d.Run.Fail(file, texts::kReasonNameCollision);
            d.Run.NoteEntry(TEntryOutcome::Failed, file);
            return;
        }
        try {
            WriteFileAtomically(file, ChecksumList(d.Run.Sums));
        } catch (const TFileError& e) {
            d.Run.Fail(file, e.what());
            d.Run.NoteEntry(TEntryOutcome::Failed, file);
        }
    }

    void FlushDest(TDest& d)
    {
        d.State = TDestinationState::Flushing;
        if (Sys().SyncFs(d.Root.Fd) != 0)
            d.Run.Fail(d.Listed, errno);
        else
            d.Run.Tally.Flushed = !d.Run.FileFlushFailed.load();
    }

    // Settles d's state once its part of the run is over.
    void Finish(TDest& d)
    {
        if (d.Finished)
            return;
        d.Finished = true;
        if (d.Ended == TClock::time_point()) {
            d.Ended = TClock::now();
            d.PausedWhile = PausedSeconds() - d.PausedAtBegin;
        }
        if (d.Run.DestinationFull && plan_.Items > d.Run.Attempted)
            d.Run.Fail(d.Listed, texts::Format(texts::kReasonDiskFull, static_cast<int>(plan_.Items - d.Run.Attempted)),
                       ENOSPC);
        d.State = d.Run.Stopped || StopRequested() ? TDestinationState::Stopped
                  : d.Run.Failures.empty()          ? TDestinationState::Done
                                                    : TDestinationState::Failed;
    }

    // ------------------------------------------------------------ progress

    Path CurrentItem() const;
    void Tick()
    {
        if (!display_)
            return;
        TRunProgress progress;
        progress.FilesTotal = plan_.Items * dests_.size();
        progress.BytesTotal = plan_.Bytes * dests_.size();
        progress.Seconds = std::chrono::duration<double>(TClock::now() - began_).count() - PausedSeconds();
        progress.Current = CurrentItem();
        for (const auto& d : dests_) {
            TDestinationProgress one{d->Listed, d->State.load(), d->Run.Attempted, d->Run.BytesDone};
            progress.FilesDone += one.FilesDone;
            progress.BytesDone += one.BytesDone;
            if (one.State == TDestinationState::Done || one.State == TDestinationState::Failed ||
                one.State == TDestinationState::Stopped)
                ++progress.DestinationsDone;
            progress.PerDestination.push_back(std::move(one));
        }
        int percent = progress.BytesTotal > 0
                          ? static_cast<int>(std::min<std::uint64_t>(progress.BytesDone, progress.BytesTotal) * 100 /
                                             progress.BytesTotal)
                          : progress.FilesTotal > 0
                                ? static_cast<int>(std::min(progress.FilesDone, progress.FilesTotal) * 100 /
                                                   progress.FilesTotal)
                                : 100;
        display_->Progress(progress);
        PassEntries();
        // The bar only moves forward; 100 comes when the run is done.
        percent = std::min(percent, 99);
        if (percent > shownPercent_) {
            shownPercent_ = percent;
            display_->ShowProgress(percent);
        }
        display_->KeepAlive();
    }

    // Each entry's outcome, for a display that wants them: a source's own failure once for
    // every destination, however many lanes met it.
    void PassEntries();

    // Ticks a few times a second, for a lane walking on this thread.
    void TickNowAndThen()
    {
        const auto now = TClock::now();
        if (now < nextTick_)
            return;
        nextTick_ = now + std::chrono::milliseconds(100);
        Tick();
    }

    const TPlan& plan_;
    TFanOutOptions options_;
    std::unique_ptr<TSourceHashes> hashes_; // with Verify
    IRunDisplay* display_;
    TWorkerPool pool_;
    TRunPrompt prompt_;
    std::size_t batch_ = kBatch;     // small files a lane holds open at once
    std::size_t foldersOpen_ = 16;   // folders each walk keeps open
    std::vector<std::unique_ptr<TDest>> dests_;
    std::vector<std::unique_ptr<TLane>> lanes_;
    std::unordered_set<std::string> sourceFailuresPassed_;
    TClock::time_point began_;
    int shownPercent_ = -1;
    TClock::time_point nextTick_{};
};

// One walk over the plan for some of the destinations, which follow it in step: the
// destinations of one worker, each lane on its own and none waiting for another; or,
// where they must keep in step, every destination with its steps spread over the workers.
class TFanOut::TWalk::TLane {
public:
    TLane(TWalk& run, std::vector<TDest*> members, bool acrossWorkers, bool onRunThread = false)
        : run_(run), plan_(run.plan_), options_(run.options_), members_(std::move(members)),
          acrossWorkers_(acrossWorkers), onRunThread_(onRunThread)
    {
    }

    void Walk()
    {
        for (const TPlanSource& source : plan_.Sources) {
            if (run_.StopAtBoundary()) {
                // Stopped between two sources: the next is where it stopped, and what is
                // left is not done.
                NoteStop(source.Listed);
                break;
            }
            if (!source.Usable)
                continue; // listed once by the plan
            if (plan_.Entries[source.Root].Kind == TEntryKind::Folder)
                CopyFolderSource(source);
            else
                CopyFileSource(source);
        }
        if (!options_.Checksums.empty() && !run_.StopRequested())
            Step([](TDest& d) { return d.Open; }, [&](TDest& d) { run_.WriteSums(d); });
        if (options_.Flush && !run_.StopRequested())
            Step([](TDest& d) { return d.Open; }, [&](TDest& d) { run_.FlushDest(d); });
        // Its destinations show as done while other lanes go on.
        for (TDest* d : members_)
            run_.Finish(*d);
        std::lock_guard hold(shared_);
        done_ = true;
    }

    bool Done() const
    {
        std::lock_guard hold(shared_);
        return done_;
    }
    bool Stopped() const { return stopped_; }
    const Path& StopPlace() const { return stopPlace_; }
    const std::vector<TFailure>& SourceFailures() const { return sourceFailures_; }

    // Read by the run's thread while the lane walks.
    Path Current() const
    {
        std::lock_guard hold(shared_);
        return current_;
    }
    std::vector<TFailure> TakeNewSourceFailures()
    {
        std::lock_guard hold(shared_);
        std::vector<TFailure> fresh(sourceFailures_.begin() + static_cast<std::ptrdiff_t>(passed_),
                                    sourceFailures_.end());
        passed_ = sourceFailures_.size();
        return fresh;
    }

private:
    void SetCurrent(Path item)
    {
        std::lock_guard hold(shared_);
        current_ = std::move(item);
    }
    void AddSourceFailure(TFailure failure)
    {
        std::lock_guard hold(shared_);
        sourceFailures_.push_back(std::move(failure));
    }

    void NoteStop(const Path& where)
    {
        if (!stopped_)
            stopPlace_ = where;
        stopped_ = true;
    }

    // Runs task for every destination of the lane with wanted: one after another on this
    // thread, or spread over the workers.
    template <class W, class T> void Step(W&& wanted, T&& task)
    {
        if (!acrossWorkers_) {
            for (TDest* d : members_)
                if (wanted(*d))
                    task(*d);
            if (onRunThread_)
                run_.TickNowAndThen();
            return;
        }
        const std::function<bool(std::size_t)> want = [&](std::size_t i) { return wanted(*run_.dests_[i]); };
        const std::function<void(std::size_t)> work = [&](std::size_t i) { task(*run_.dests_[i]); };
        run_.pool_.ForEach(want, work, [this] { run_.Tick(); });
    }
    // The destinations following the walk at the current depth.
    auto Following()
    {
        return [this](TDest& d) { return d.Active() && d.Frames.size() == frames_.size(); };
    }
    std::size_t FollowingCount()
    {
        auto following = Following();
        return static_cast<std::size_t>(
            std::count_if(members_.begin(), members_.end(), [&](TDest* d) { return following(*d); }));
    }
    // A source folder that failed for every following destination: it counts as failed in
    // each, and what lies below it as not done.
    void SourceFolderFailed(std::uint64_t below)
    {
        for (TDest* d : members_)
            if (d->Active() && d->Frames.size() == frames_.size()) {
                d->Run.Attempted += 1 + below;
                ++d->Run.Tally.Failed;
                d->NotReached += below;
            }
    }

    // ------------------------------------------------------------ file sources

    // Whether large files of the source open as fd are read once for all destinations of
    // the lane: only where there are several, unless the options insist.
    bool SharesReads(int fd) const
    {
        return options_.ShareReads == TReadSharing::Always || (members_.size() > 1 && ReadsShared(options_.ShareReads, fd));
    }

    void CopyFileSource(const TPlanSource& source)
    {
        const TPlanEntry& entry = plan_.Entries[source.Root];
        SetCurrent(source.Listed);
        const TSourceRef ref{AT_FDCWD, source.Listed.c_str(), true, &entry.Id};
        const bool readOnce = entry.Size >= options_.SharedReadFrom && SharesReads(ProbeOf(source.Listed).Get());
        if (readOnce || OpenedOnceInLane(entry)) {
            SharedFile(ref, source.Name, source.Listed, !readOnce);
            return;
        }
        Step(Following(), [&](TDest& d) {
            if (CopyEntryWithPolicy(ref, false, source.Listed, d.Root, source.Name, options_.Policy, d.Run) !=
                TEntryResult::Stopped)
                d.Run.Attempted += 1;
            else
                d.Run.StopPlace = source.Listed; // the source, as a lane's stop names it
        });
    }

    // ------------------------------------------------------------ folder sources

    struct TFrame {
        std::uint32_t Entry;
        std::uint32_t Next;
        std::size_t ShownLength; // of srcShown_
    };

    void CopyFolderSource(const TPlanSource& source)
    {
        const TPlanEntry& root = plan_.Entries[source.Root];
        SetCurrent(source.Listed);
        TFd srcRoot(Sys().OpenAt(AT_FDCWD, source.Listed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
        struct stat st {};
        if (!srcRoot || Sys().FStat(srcRoot.Get(), &st) != 0 || IdOf(st) != root.Id) {
            AddSourceFailure(
                {source.Listed, srcRoot ? std::string(texts::kReasonChanged) : SystemReason(errno), 0, true});
            SourceFolderFailed(root.Descendants);
            return;
        }
        Step(Following(), [&](TDest& d) { EnterRoot(d, source, root); });
        shareReads_ = SharesReads(srcRoot.Get());
        TDirStack src(run_.foldersOpen_);
        src.Push(std::move(srcRoot), st);
        srcShown_ = Slashed(source.Listed);
        frames_.push_back({source.Root, 0, srcShown_.size()});
        while (!frames_.empty()) {
            if (run_.StopAtBoundary()) {
                NoteStop(srcShown_);
                break;
            }
            TFrame& frame = frames_.back();
            const TPlanEntry& folder = plan_.Entries[frame.Entry];
            srcShown_.resize(frame.ShownLength);
            if (frame.Next >= folder.ChildCount) {
                if (!LeaveFolder(src))
                    break;
                continue;
            }
            const TPlanEntry& child = plan_.Entries[folder.FirstChild + frame.Next];
            if (child.Kind == TEntryKind::Folder) {
                ++frame.Next;
                EnterFolder(child, src);
            } else if (IsShared(child) || OpenedOnceInLane(child)) {
                ++frame.Next;
                const std::string name = plan_.NameString(child);
                SetCurrent(srcShown_ + name);
                SharedFile(TSourceRef{src.Top(), name.c_str(), false, &child.Id}, name, srcShown_ + name,
                           !IsShared(child));
            } else {
                SmallEntries(frame, folder, src.Top());
            }
        }
        // Unwind whatever a stop or a moved folder left open, on both sides.
        frames_.clear();
        Step([](TDest& d) { return !d.Frames.empty(); }, [&](TDest& d) {
            while (!d.Frames.empty())
                PopDest(d, false);
        });
        for (TDest* d : members_)
            d->Abandoned = false;
    }

    void EnterRoot(TDest& d, const TPlanSource& source, const TPlanEntry& root)
    {
        d.Run.Attempted += 1;
        if (IntoItself(source, d.Root.Shown)) {
            // Named as the dry run names it: the target it would have made.
            d.Run.Fail(WithTrailingSlash(d.Root.Shown + source.Name), texts::kReasonIntoItself);
            d.FailedFolder();
            d.NotReachedBelow(root.Descendants);
            return;
        }
        TOpenedFolder target = OpenTargetFolder(d.Root, source.Name, root.Mode, d.Run);
        if (!target.Fd) {
            d.FailedFolder();
            d.NotReachedBelow(root.Descendants);
            return;
        }
        PushDest(d, std::move(target), source.Name);
    }

    void PushDest(TDest& d, TOpenedFolder target, const std::string& name)
    {
        d.Dst.Push(std::move(target.Fd), target.St);
        d.Current.Shown = (d.Frames.empty() ? d.Root.Shown : d.Current.Shown.substr(0, d.Frames.back().ShownLength)) +
                          name + "/";
        if (target.Created) {
            ++d.Run.Tally.Copied;
            d.Run.NoteEntry(TEntryOutcome::Copied, d.Current.Shown);
        }
        d.Frames.push_back({target.Created, target.Unfinished, target.St.st_dev, {}, d.Current.Shown.size()});
    }

    // Finishes the deepest folder of d and climbs out of it. With finalize, a folder this
    // run made (or an earlier run left unfinished) gets the source folder's metadata
    // (srcFd) now that its content is in.
    void PopDest(TDest& d, bool finalize, int srcFd = -1)
    {
        TDest::TFrame& frame = d.Frames.back();
        if (finalize && (frame.Created || frame.Unfinished)) {
            FinishTargetFolder(srcFd, d.Dst.Top(), frame.Unfinished);
        }
        const Path shown = d.Here().Shown;
        d.Frames.pop_back();
        if (d.Dst.Pop() != 0 && !d.Abandoned) {
            // A folder above was moved meanwhile: nothing more of this source goes here.
            d.Run.Fail(shown, texts::kReasonChanged, ESTALE);
            d.Abandoned = true;
        }
    }

    bool LeaveFolder(TDirStack& src)
    {
        Step([this](TDest& d) { return d.Open && !d.Abandoned && d.Frames.size() == frames_.size(); },
             [&](TDest& d) { PopDest(d, true, src.Top()); });
        frames_.pop_back();
        if (src.Pop() != 0) {
            AddSourceFailure({srcShown_, texts::kReasonChanged, ESTALE, true});
            return false;
        }
        return true;
    }

    void EnterFolder(const TPlanEntry& child, TDirStack& src)
    {
        const std::string name = plan_.NameString(child);
        const Path shown = srcShown_ + name;
        if (child.Unreadable) {
            SourceFolderFailed(child.Descendants);
            return; // listed once by the plan
        }
        TFd fd;
        struct stat st {};
        int err = src.OpenChild(name.c_str(), fd, st);
        if (err != 0 || IdOf(st) != child.Id) {
            AddSourceFailure(
                {shown, (err == 0 || err == ELOOP || err == ENOTDIR) ? texts::kReasonChanged : SystemReason(err), err,
                 true});
            SourceFolderFailed(child.Descendants);
            return;
        }
        Step(Following(), [&](TDest& d) {
            d.Run.Attempted += 1;
            TOpenedFolder target =
                d.WithHere([&](TTargetFolder& here) { return OpenTargetFolder(here, name, child.Mode, d.Run); });
            if (!target.Fd) {
                d.FailedFolder();
                d.NotReachedBelow(child.Descendants);
                return;
            }
            PushDest(d, std::move(target), name);
        });
        src.Push(std::move(fd), st);
        srcShown_ = shown + "/";
        frames_.push_back({static_cast<std::uint32_t>(&child - plan_.Entries.data()), 0, srcShown_.size()});
    }

    // A file that the destinations of this lane copy one after another from one open of
    // it, with one check that it did not change: each in the kernel, as the source is
    // quick to read.
    bool OpenedOnceInLane(const TPlanEntry& e)
    {
        return !acrossWorkers_ && e.Kind == TEntryKind::File && FollowingCount() > 1;
    }

    bool IsShared(const TPlanEntry& e) const
    {
        return shareReads_ && e.Kind == TEntryKind::File && e.Size >= options_.SharedReadFrom;
    }

    // Copies the next run of files and links of folder that each destination reads itself
    // (small files, and any file of a source that is quick to read: the kernel copies it
    // per destination from the page cache).
    void SmallEntries(TFrame& frame, const TPlanEntry& folder, int srcFd)
    {
        const std::uint32_t first = folder.FirstChild + frame.Next;
        std::uint32_t end = first;
        while (end < folder.FirstChild + folder.ChildCount && end - first < run_.batch_) {
            const TPlanEntry& e = plan_.Entries[end];
            if (e.Kind == TEntryKind::Folder || IsShared(e) || OpenedOnceInLane(e))
                break;
            ++end;
        }
        frame.Next += end - first;
        SetCurrent(srcShown_ + plan_.NameString(plan_.Entries[first]));
        const Path srcShown = srcShown_;
        const std::size_t count = end - first;
        std::unique_ptr<TBatchSource[]> sources(new TBatchSource[count]);
        const std::size_t following = FollowingCount();
        for (std::size_t k = 0; k < count; ++k)
            sources[k].Expect(following);
        Step(Following(), [&](TDest& d) {
            d.WithHere([&](TTargetFolder& here) {
                for (std::uint32_t i = first; i < end; ++i) {
                    const std::size_t k = i - first;
                    if (d.Active()) {
                        const TPlanEntry& e = plan_.Entries[i];
                        const std::string name = plan_.NameString(e);
                        const bool isLink = e.Kind == TEntryKind::Link;
                        TSourceRef ref{srcFd, name.c_str(), false, &e.Id};
                        if (!isLink && following > 1)
                            ref.Opened = sources[k].Open(ref);
                        if (CopyEntryWithPolicy(ref, isLink, srcShown + name, here, name, options_.Policy, d.Run) !=
                            TEntryResult::Stopped)
                            d.Run.Attempted += 1;
                        else
                            d.Run.StopPlace = srcShown + name; // the source, as a lane's stop names it
                    }
                    sources[k].Done();
                }
                return 0;
            });
        });
    }

    // ------------------------------------------------------------ one file read once

    // Copies one file from one open of it to every following destination, with one check
    // that it did not change: copied by each destination in the kernel (kernelCopies), or
    // its chunks read once and written to each.
    void SharedFile(const TSourceRef& ref, const std::string& name, const Path& shown, bool kernelCopies)
    {
        TFd in;
        struct stat src {};
        if (auto failed = OpenSourceFile(ref, in, src)) {
            AddSourceFailure({shown, failed->Reason.empty() ? SystemReason(failed->Error) : failed->Reason,
                              failed->Error, true});
            Step(Following(), [&](TDest& d) {
                d.Run.Attempted += 1;
                ++d.Run.Tally.Failed; // the source's failure, passed on once for all
            });
            return;
        }
        Step(Following(), [&](TDest& d) {
            d.Run.Attempted += 1;
            d.WithHere([&](TTargetFolder& here) { return BeginWrite(d, here, ref, name, src, shown); });
        });
        auto writing = [](TDest& d) { return d.Write.has_value(); };
        hashing_ = false;
        int readError = kernelCopies ? CopyToEach(in.Get(), src, writing) : ShareData(in.Get(), src, writing);
        if (readError == 0 && SourceChanged(in.Get(), src))
            readError = -1;
        if (readError == 0 && hashing_)
            run_.hashes_->Put({src.st_dev, src.st_ino}, hasher_.Digest());
        if (readError != 0) {
            const bool stopped = readError == ECANCELED;
            if (stopped)
                NoteStop(shown);
            else
                AddSourceFailure({shown, readError == -1 ? std::string(texts::kReasonChanged) : SystemReason(readError),
                                  readError, true});
            Step(writing, [&](TDest& d) {
                d.Write.reset();
                if (stopped)
                    d.Run.Attempted -= 1;
                else
                    ++d.Run.Tally.Failed; // the source's failure, passed on once for all
            });
            return;
        }
        const bool noAttributes = !HasAttributes(in.Get());
        Step(writing, [&](TDest& d) {
            d.WithHere(
                [&](TTargetFolder& here) { return FinishWrite(d, here, in.Get(), src, name, shown, noAttributes); });
        });
    }

    int BeginWrite(TDest& d, TTargetFolder& here, const TSourceRef& ref, const std::string& name,
                   const struct stat& src, const Path& shown)
    {
        d.Choice = ChooseTarget(ref, false, shown, here, name, options_.Policy, d.Run);
        if (d.Choice.Unchanged) {
            RecordUnchanged(d.Choice, here, d.Run);
            return 0;
        }
        TCopyEnv env = EnvFor(here, d.Run);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            d.Write.emplace();
            const TTargetRef target{here.Fd, d.Choice.Name.c_str(), here.Dev};
            auto early = d.Write->Begin(src, target, d.Choice.Replace, env, &ref);
            if (!early)
                return 0;
            d.Write.reset();
            if (d.Choice.Numbered && early->Outcome == TCopyOutcome::TargetExists) {
                d.Choice.Name = NumberedFreeNameAt(here.Fd, name);
                continue;
            }
            RecordOutcome(*early, d.Choice, name, shown, here, d.Run);
            return 0;
        }
        return 0;
    }

    int FinishWrite(TDest& d, TTargetFolder& here, int in, const struct stat& src, const std::string& name,
                    const Path& shown, bool noAttributes)
    {
        TCopyEnv env = EnvFor(here, d.Run);
        TCopyResult result = d.Write->Finish(in, src, TTargetRef{here.Fd, d.Choice.Name.c_str(), here.Dev},
                                             d.Choice.Replace, env, noAttributes);
        for (int attempt = 0; d.Choice.Numbered && result.Outcome == TCopyOutcome::TargetExists && attempt < 1000;
             ++attempt) {
            d.Choice.Name = NumberedFreeNameAt(here.Fd, name);
            result = d.Write->PlaceAgain(TTargetRef{here.Fd, d.Choice.Name.c_str(), here.Dev}, env);
        }
        d.Write.reset();
        // Read back right away by the worker that placed it (its data is flushed already).
        CheckPlacedCopy(in, src, here, d.Choice, result, d.Run);
        RecordOutcome(result, d.Choice, name, shown, here, d.Run);
        return 0;
    }

    // Reads the source once, chunk by chunk (data extents only, for a sparse file), and
    // has every writing destination write each chunk. 0, ECANCELED, or the read's errno.
    template <class W> int ShareData(int in, const struct stat& src, W&& writing)
    {
        buffer_.resize(kChunk);
        // With checks, the source's hash is found as its chunks are read (a hole hashed
        // as the zeros it reads as).
        hashing_ = run_.hashes_ != nullptr;
        if (hashing_)
            hasher_.Reset();
        // Holes are kept only where the file system names them, and the copy is extended
        // to the full size only when the reads reached the end (a sysfs file says 4096 and
        // holds a line).
        bool sparse = src.st_size > 0 && src.st_blocks * 512 < src.st_size;
        off_t at = 0;
        while (at < src.st_size) {
            if (run_.StopAtBoundary())
                return ECANCELED;
            off_t dataAt = at, dataEnd = src.st_size;
            if (sparse) {
                dataAt = Sys().LSeek(in, at, SEEK_DATA);
                if (dataAt < 0 && errno != ENXIO && at == 0) {
                    sparse = false; // the file system cannot tell: read it whole
                    continue;
                }
                if (dataAt < 0)
                    break; // only a hole is left
                off_t hole = Sys().LSeek(in, dataAt, SEEK_HOLE);
                dataEnd = hole < 0 ? src.st_size : std::min(hole, src.st_size);
                if (hashing_)
                    hasher_.UpdateZeros(dataAt - at);
            }
            const std::size_t want = static_cast<std::size_t>(std::min<off_t>(dataEnd - dataAt, kChunk));
            ssize_t n;
            do
                n = Sys().PRead(in, buffer_.data(), want, dataAt);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return errno;
            if (n == 0)
                return 0; // shorter than it said: what was read is the copy
            const std::size_t got = static_cast<std::size_t>(n);
            if (hashing_)
                hasher_.Update(buffer_.data(), got);
            Step(writing, [&](TDest& d) { WriteChunk(d, dataAt, got); });
            at = dataAt + n;
        }
        if (sparse && hashing_ && at < src.st_size)
            hasher_.UpdateZeros(src.st_size - at);
        if (sparse)
            Step(writing, [&](TDest& d) {
                if (Sys().FTruncate(d.Write->Fd(), src.st_size) != 0)
                    FailWrite(d, errno, src.st_size);
            });
        return 0;
    }

    // Has every writing destination copy the whole file from in itself, in the kernel. 0,
    // or ECANCELED when the run is stopped; a destination's own failure stays its own.
    template <class W> int CopyToEach(int in, const struct stat& src, W&& writing)
    {
        // Set by whichever worker meets the stop, read by the others.
        std::atomic<bool> stopped{false};
        Step(writing, [&](TDest& d) {
            if (stopped.load(std::memory_order_relaxed))
                return;
            if (int err = CopyFileData(in, d.Write->Fd(), src, HooksFor(d.Run))) {
                if (err == ECANCELED)
                    stopped.store(true, std::memory_order_relaxed);
                else
                    FailWrite(d, err, src.st_size);
            }
        });
        return stopped.load() ? ECANCELED : 0;
    }

    void WriteChunk(TDest& d, off_t at, std::size_t len)
    {
        const char* data = buffer_.data();
        std::size_t left = len;
        off_t offset = at;
        while (left > 0) {
            ssize_t n = Sys().PWrite(d.Write->Fd(), data, left, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                FailWrite(d, n < 0 ? errno : ENOSPC, offset + static_cast<off_t>(left));
                return;
            }
            data += n;
            offset += n;
            left -= static_cast<std::size_t>(n);
        }
        d.Run.BytesDone += len;
    }

    void FailWrite(TDest& d, int error, off_t size)
    {
        d.WithHere([&](TTargetFolder& here) {
            TCopyResult failed;
            failed.Outcome = TCopyOutcome::Failed;
            failed.Error = error;
            failed.Reason = TargetReason(error, d.Choice.Name, false, size);
            d.Write.reset();
            RecordOutcome(failed, d.Choice, d.Choice.Name, {}, here, d.Run);
            return 0;
        });
    }

    TWalk& run_;
    const TPlan& plan_;
    const TFanOutOptions& options_;
    std::vector<TDest*> members_;
    bool acrossWorkers_;
    bool onRunThread_; // the lane walks on the run's own thread, which ticks the display
    std::vector<TFrame> frames_;
    Path srcShown_;
    std::vector<char> buffer_;
    THasher hasher_;       // the source's hash, as ShareData reads it
    bool hashing_ = false; // the last ShareData found it
    bool shareReads_ = false;
    bool stopped_ = false;
    Path stopPlace_;
    mutable std::mutex shared_; // what the run's thread reads while the lane walks:
    Path current_;
    std::vector<TFailure> sourceFailures_;
    std::size_t passed_ = 0;
    bool done_ = false;
};

TFanOut::TWalk::TWalk(const TPlan& plan, const std::vector<Path>& destinations, const TFanOutOptions& options,
                      IUserPrompt& prompt, IRunDisplay* display)
    : plan_(plan), options_(options), hashes_(options.Verify || !options.Checksums.empty() ? std::make_unique<TSourceHashes>() : nullptr),
      display_(display),
      pool_(DevicesOf(destinations), TWorkerPool::kPerDevice, TWorkerPool::kMaxThreads,
            WrittenTogether(destinations, TopNames(plan), options.EmptyFirst)),
      prompt_(prompt, &pool_)
{
    const bool inStep = InStep();
    const std::size_t lanes = inStep ? 1 : pool_.Threads();
    // Besides each destination's folders: each lane's source folders and batch of files.
    batch_ = SourceFilesOpenPerLane(lanes, kBatch);
    foldersOpen_ = FoldersOpenPerDestination(destinations.size() + lanes, lanes * batch_);
    for (const Path& dest : destinations) {
        dests_.push_back(std::make_unique<TDest>(dest, prompt_, options.Stop, foldersOpen_));
        dests_.back()->Run.KeepEntries = display_ && display_->WantsEntries();
        dests_.back()->Run.Pause = options.Pause;
    }
    if (inStep) {
        std::vector<TDest*> all;
        for (auto& d : dests_)
            all.push_back(d.get());
        // Under ask, every step is taken on this thread, destination after destination, so
        // the questions come in one order every time: walk order, and for each entry the
        // destinations in list order (answers given in advance land on the same files).
        const bool ask = options.Policy == sfAsk;
        lanes_.push_back(std::make_unique<TLane>(*this, std::move(all), !ask, ask));
        return;
    }
    for (std::size_t w = 0; w < pool_.Threads(); ++w) {
        std::vector<TDest*> members;
        for (std::size_t d : pool_.Assigned(w))
            members.push_back(dests_[d].get());
        lanes_.push_back(std::make_unique<TLane>(*this, std::move(members), false));
    }
}

TFanOut::TWalk::~TWalk() = default;

void TFanOut::TWalk::Run()
{
    began_ = TClock::now();
    // Every destination is emptied before anything is copied: one may lie inside another.
    pool_.ForEach([](std::size_t) { return true; }, [this](std::size_t d) { Prepare(*dests_[d]); }, [this] { Tick(); });
    if (lanes_.size() == 1)
        lanes_.front()->Walk();
    else
        pool_.ForEachWorker([this](std::size_t w) { lanes_[w]->Walk(); }, [this] { Tick(); });
    for (auto& d : dests_)
        Finish(*d);
    Tick();
}

std::vector<TFailure> TFanOut::TWalk::Failures() const
{
    std::vector<TFailure> all;
    auto listed = [&all](const TFailure& f) {
        return std::any_of(all.begin(), all.end(),
                           [&](const TFailure& g) { return g.Item == f.Item && g.Reason == f.Reason; });
    };
    for (const auto& lane : lanes_)
        for (const TFailure& f : lane->SourceFailures())
            if (!listed(f))
                all.push_back(f);
    for (const auto& d : dests_)
        for (const TFailure& f : d->Run.Failures)
            if (f.SourceSide && !listed(f))
                all.push_back(f);
    for (const auto& d : dests_)
        for (const TFailure& f : d->Run.Failures)
            if (!f.SourceSide)
                all.push_back(f);
    return all;
}

TRunSummary TFanOut::TWalk::Summary() const
{
    TRunSummary summary;
    summary.Stopped = Stopped();
    for (const auto& d : dests_) {
        TDestinationTally tally = d->Run.Tally;
        tally.Destination = d->Listed;
        tally.Bytes = d->Run.BytesDone;
        // Every planned entry is done, failed or not done.
        tally.NotDone = (plan_.Items > d->Run.Attempted ? plan_.Items - d->Run.Attempted : 0) + d->NotReached;
        tally.Planned = plan_.Items;
        tally.Done = tally.Planned - std::min(tally.Planned, tally.NotDone + tally.Failed);
        tally.Seconds = std::chrono::duration<double>(d->Ended - d->Began).count() - d->PausedWhile;
        summary.Destinations.push_back(tally);
    }
    return summary;
}

bool TFanOut::TWalk::Stopped() const
{
    return std::any_of(lanes_.begin(), lanes_.end(), [](const auto& lane) { return lane->Stopped(); }) ||
           std::any_of(dests_.begin(), dests_.end(), [](const auto& d) { return d->Run.Stopped; });
}

Path TFanOut::TWalk::StopPlace() const
{
    for (const auto& lane : lanes_)
        if (lane->Stopped())
            return lane->StopPlace();
    for (const auto& d : dests_)
        if (d->Run.Stopped)
            return d->Run.StopPlace;
    return {};
}

// The item of the first lane still walking.
Path TFanOut::TWalk::CurrentItem() const
{
    for (const auto& lane : lanes_)
        if (!lane->Done())
            return lane->Current();
    return lanes_.empty() ? Path() : lanes_.back()->Current();
}

// Each entry's outcome, for a display that wants them: a source's own failure once for
// every destination, however many lanes met it.
void TFanOut::TWalk::PassEntries()
{
    if (!display_->WantsEntries())
        return;
    for (auto& lane : lanes_)
        for (const TFailure& f : lane->TakeNewSourceFailures())
            if (sourceFailuresPassed_.insert(f.Item + '\n' + f.Reason).second)
                display_->Entry(
                    {TEntryEvent::kEveryDestination, f.Item, TEntryOutcome::Failed, std::max(f.Error, 0)});
    for (std::size_t i = 0; i < dests_.size(); ++i)
        for (TEntryEvent& e : dests_[i]->Run.TakeEntries()) {
            e.Destination = i;
            display_->Entry(e);
        }
}

TFanOut::TFanOut(const TPlan& plan, const std::vector<Path>& destinations, const TFanOutOptions& options,
                 IUserPrompt& prompt, IRunDisplay* display)
    : walk_(std::make_unique<TWalk>(plan, destinations, options, prompt, display))
{
}
TFanOut::~TFanOut() = default;
void TFanOut::Run() { walk_->Run(); }
std::vector<TFailure> TFanOut::Failures() const { return walk_->Failures(); }
TRunSummary TFanOut::Summary() const { return walk_->Summary(); }
bool TFanOut::Stopped() const { return walk_->Stopped(); }
Path TFanOut::StopPlace() const { return walk_->StopPlace(); }
std::uint64_t TFanOut::ItemsDone() const { return walk_->ItemsDone(); }
std::size_t TFanOut::Threads() const { return walk_->Threads(); }

} // namespace fanout
