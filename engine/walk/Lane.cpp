#include "Lane.h"

#include "BatchSource.h"
#include "DirStack.h"
#include "Fd.h"
#include "FileCopy.h"
#include "FileData.h"
#include "FileMeta.h"
#include "ReadBack.h"
#include "RunGuards.h"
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
#include <utility>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fanout {

namespace {


// A source folder shown as "path/" while a folder is written.
std::string Slashed(const Path& path) { return WithTrailingSlash(path); }

constexpr std::size_t kChunk = 4u << 20; // what a read once for all destinations takes

} // namespace

class TLane::TImpl {
public:
    TImpl(const TLaneShared& run, std::vector<TWalkDest*> members, bool acrossWorkers, bool onRunThread)
        : run_(run), plan_(run.Plan), options_(run.Options), members_(std::move(members)),
          acrossWorkers_(acrossWorkers), onRunThread_(onRunThread), inLane_(run.Dests.size(), false)
    {
        for (const TWalkDest* d : members_)
            inLane_[d->Index] = true;
    }

    void Walk()
    {
        for (const TPlanSource& source : plan_.Sources) {
            if (StopAtBoundary()) {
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
        // What only a written destination has: its checksum list, its data on the disk.
        auto written = [this](TWalkDest& d) { return d.Open && !still_; };
        // The copies still in their checks are recorded before the list, the flush and the counts.
        Step(written, [](TWalkDest& d) {
            if (d.Run.Verify)
                d.State = TDestinationState::Checking;
            d.Run.SettleChecks();
        });
        if (!options_.Checksums.empty() && !StopRequested())
            Step(written, [&](TWalkDest& d) { d.WriteSums(options_.Checksums, run_.TopNames); });
        if (options_.Flush && !StopRequested())
            Step(written, [&](TWalkDest& d) { d.FlushToDisk(); });
        // Its destinations show as done while other lanes go on.
        for (TWalkDest* d : members_)
            d->Finish(plan_.Items, StopRequested(), PausedSeconds());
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
    bool StopRequested() const { return options_.Stop && options_.Stop->load(std::memory_order_relaxed); }
    // At a boundary of the walk: waits out a pause, then whether to stop.
    bool StopAtBoundary() const
    {
        if (options_.Pause)
            options_.Pause->Pass(options_.Stop);
        return StopRequested();
    }
    double PausedSeconds() const { return options_.Pause ? options_.Pause->PausedSeconds() : 0; }
    // Ticks a few times a second, for a lane walking on the run's own thread.
    void TickNowAndThen()
    {
        const auto now = TClock::now();
        if (now < nextTick_)
            return;
        nextTick_ = now + std::chrono::milliseconds(100);
        run_.Tick();
    }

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
            for (TWalkDest* d : members_)
                if (wanted(*d))
                    task(*d);
            if (onRunThread_)
                TickNowAndThen();
            return;
        }
        // Only this lane's: where the run goes in turns, the others wait, or are over.
        const std::function<bool(std::size_t)> want = [&](std::size_t i) {
            return inLane_[i] && wanted(*run_.Dests[i]);
        };
        const std::function<void(std::size_t)> work = [&](std::size_t i) { task(*run_.Dests[i]); };
        run_.Pool.ForEach(want, work, [this] { run_.Tick(); });
    }
    // The destinations following the walk at the current depth.
    auto Following()
    {
        return [this](TWalkDest& d) { return d.Active() && d.Target->Depth() == frames_.size(); };
    }
    std::size_t FollowingCount()
    {
        auto following = Following();
        return static_cast<std::size_t>(
            std::count_if(members_.begin(), members_.end(), [&](TWalkDest* d) { return following(*d); }));
    }
    // A source folder that failed for every following destination: it counts as failed in
    // each, and what lies below it as not done.
    void SourceFolderFailed(std::uint64_t below)
    {
        for (TWalkDest* d : members_)
            if (d->Active() && d->Target->Depth() == frames_.size()) {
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
        if (still_)
            return false;
        return options_.ShareReads == TReadSharing::Always || (members_.size() > 1 && ReadsShared(options_.ShareReads, fd));
    }

    void CopyFileSource(const TPlanSource& source)
    {
        const TPlanEntry& entry = plan_.Entries[source.Root];
        SetCurrent(source.Listed);
        const TSourceRef ref{AT_FDCWD, source.Listed.c_str(), true, &entry.Id};
        const bool readOnce =
            !still_ && entry.Size >= options_.SharedReadFrom && SharesReads(ProbeOf(source.Listed).Get());
        if (readOnce || OpenedOnceInLane(entry)) {
            SharedFile(ref, source.Name, source.Listed, !readOnce);
            return;
        }
        Step(Following(), [&](TWalkDest& d) {
            if (d.Target->Place(ref, false, source.Listed, source.Name, entry))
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
        Step(Following(), [&](TWalkDest& d) { EnterRoot(d, source, root); });
        shareReads_ = SharesReads(srcRoot.Get());
        TDirStack src(run_.FoldersOpen);
        src.Push(std::move(srcRoot), st);
        srcShown_ = Slashed(source.Listed);
        frames_.push_back({source.Root, 0, srcShown_.size()});
        while (!frames_.empty()) {
            if (StopAtBoundary()) {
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
        Step([](TWalkDest& d) { return d.Target->Depth() > 0; }, [&](TWalkDest& d) {
            while (d.Target->Depth() > 0)
                PopDest(d, false);
        });
        for (TWalkDest* d : members_)
            d->Abandoned = false;
    }

    void EnterRoot(TWalkDest& d, const TPlanSource& source, const TPlanEntry& root)
    {
        d.Run.Attempted += 1;
        if (IntoItself(source, d.Target->Shown())) {
            // Named by the target it would have made.
            d.Target->Refuse(d.Target->Shown() + source.Name, true, texts::kReasonIntoItself);
            d.FailedFolder();
            d.NotReachedBelow(root.Descendants);
            return;
        }
        if (!d.Target->Enter(source.Name, root.Mode)) {
            d.FailedFolder();
            d.NotReachedBelow(root.Descendants);
        }
    }

    // Climbs out of the deepest folder of d; with finalize, its content is all in and it
    // gets the metadata of the source folder srcFd.
    void PopDest(TWalkDest& d, bool finalize, int srcFd = -1)
    {
        if (!d.Target->Leave(finalize, srcFd, !d.Abandoned))
            d.Abandoned = true; // a folder above was moved: nothing more of this source goes here
    }

    bool LeaveFolder(TDirStack& src)
    {
        Step([this](TWalkDest& d) { return d.Open && !d.Abandoned && d.Target->Depth() == frames_.size(); },
             [&](TWalkDest& d) { PopDest(d, true, src.Top()); });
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
        Step(Following(), [&](TWalkDest& d) {
            d.Run.Attempted += 1;
            if (!d.Target->Enter(name, child.Mode)) {
                d.FailedFolder();
                d.NotReachedBelow(child.Descendants);
            }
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
        return !still_ && !acrossWorkers_ && e.Kind == TEntryKind::File && FollowingCount() > 1 && !Helped();
    }

    // Whether a member writes several files at once: its small files go by batches then.
    bool Helped() const
    {
        return std::any_of(members_.begin(), members_.end(), [](const TWalkDest* d) { return d->Helpers != nullptr; });
    }

    bool IsShared(const TPlanEntry& e) const
    {
        return !still_ && shareReads_ && e.Kind == TEntryKind::File && e.Size >= options_.SharedReadFrom;
    }

    // Copies the next run of files and links of folder that each destination reads itself
    // (small files, and any file of a source that is quick to read: the kernel copies it
    // per destination from the page cache).
    void SmallEntries(TFrame& frame, const TPlanEntry& folder, int srcFd)
    {
        const std::uint32_t first = folder.FirstChild + frame.Next;
        std::uint32_t end = first;
        while (end < folder.FirstChild + folder.ChildCount && end - first < run_.Batch) {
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
        Step(Following(), [&](TWalkDest& d) {
            if (d.Target->PlacesAtOnce()) {
                EntriesAtOnce(d, first, end, srcFd, srcShown, sources.get());
                return;
            }
            for (std::uint32_t i = first; i < end; ++i) {
                const std::size_t k = i - first;
                if (d.Active()) {
                    const TPlanEntry& e = plan_.Entries[i];
                    const std::string name = plan_.NameString(e);
                    const bool isLink = e.Kind == TEntryKind::Link;
                    TSourceRef ref{srcFd, name.c_str(), false, &e.Id};
                    if (!isLink && following > 1 && !still_)
                        ref.Opened = sources[k].Open(ref);
                    if (d.Target->Place(ref, isLink, srcShown + name, name, e))
                        d.Run.Attempted += 1;
                    else
                        d.Run.StopPlace = srcShown + name; // the source, as a lane's stop names it
                }
                sources[k].Done();
            }
        });
    }

    // The same run of entries for a destination that writes several at once (slow per
    // request), into a folder the walk made there: handed over, and counted once recorded.
    void EntriesAtOnce(TWalkDest& d, std::uint32_t first, std::uint32_t end, int srcFd, const Path& srcShown,
                       TBatchSource* sources)
    {
        std::vector<TEntryJob> jobs(end - first);
        for (std::uint32_t i = first; i < end; ++i) {
            const TPlanEntry& e = plan_.Entries[i];
            TEntryJob& job = jobs[i - first];
            job.Name = plan_.NameString(e);
            job.IsLink = e.Kind == TEntryKind::Link;
            job.SourceShown = srcShown + job.Name;
            job.Source = TSourceRef{srcFd, job.Name.c_str(), false, &e.Id};
            sources[i - first].Done(); // each job opens its source itself, later
        }
        d.Target->PlaceAtOnce(std::move(jobs), srcFd, [&d](std::vector<TEntryJob>& placed) {
            for (const TEntryJob& job : placed) {
                if (job.Result != TEntryResult::Stopped)
                    d.Run.Attempted += 1;
                else if (d.Run.StopRequested())
                    d.Run.StoppedAt(job.SourceShown); // the first source not placed: the walk may be past it
            }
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
            Step(Following(), [&](TWalkDest& d) {
                d.Run.Attempted += 1;
                ++d.Run.Tally.Failed; // the source's failure, passed on once for all
            });
            return;
        }
        Step(Following(), [&](TWalkDest& d) {
            d.Run.Attempted += 1;
            d.Target->BeginShared(ref, name, src, shown);
        });
        auto writing = [](TWalkDest& d) { return d.Target->Writing(); };
        THash128 hash;
        int readError = kernelCopies ? CopyToEach(in.Get(), src, writing) : ShareData(in.Get(), src, writing, hash);
        if (readError == 0 && SourceChanged(in.Get(), src))
            readError = -1;
        if (readError == 0 && !kernelCopies && run_.Hashes)
            run_.Hashes->Put(src, hash);
        if (readError != 0) {
            const bool stopped = readError == ECANCELED;
            if (stopped)
                NoteStop(shown);
            else
                AddSourceFailure({shown, readError == -1 ? std::string(texts::kReasonChanged) : SystemReason(readError),
                                  readError, true});
            Step(writing, [&](TWalkDest& d) {
                d.Target->DropShared();
                if (stopped)
                    d.Run.Attempted -= 1;
                else
                    ++d.Run.Tally.Failed; // the source's failure, passed on once for all
            });
            return;
        }
        const bool noAttributes = !HasAttributes(in.Get());
        Step(writing, [&](TWalkDest& d) { d.Target->FinishShared(in.Get(), src, name, shown, noAttributes); });
    }

    // Reads the source once, chunk by chunk (its data extents only, for a sparse file), and
    // has every writing destination write each chunk; with checks, the source's hash is
    // found as it is read (a hole hashed as the zeros it reads as). 0, ECANCELED, or the
    // read's errno.
    template <class W> int ShareData(int in, const struct stat& src, W&& writing, THash128& hash)
    {
        class TFeed final : public IDataSink {
        public:
            TFeed(TImpl& lane, W& writing) : lane_(lane), writing_(writing), hashing_(lane.run_.Hashes != nullptr)
            {
                if (hashing_)
                    lane_.hasher_.Reset();
            }
            std::size_t ChunkSize() const override { return kChunk; }
            int Data(const char* data, std::size_t len, off_t at) override
            {
                if (hashing_)
                    lane_.hasher_.Update(data, len);
                lane_.Step(writing_, [&](TWalkDest& d) { d.Target->TakeChunk(data, len, at); });
                return 0;
            }
            void Hole(off_t from, off_t to) override
            {
                if (hashing_)
                    lane_.hasher_.UpdateZeros(to - from);
            }
            void Extend(off_t size) override
            {
                lane_.Step(writing_, [&](TWalkDest& d) { d.Target->ExtendShared(size); });
            }

        private:
            TImpl& lane_;
            W& writing_;
            bool hashing_;
        } feed(*this, writing);
        TDataHooks hooks;
        hooks.Stop = options_.Stop;
        hooks.Pause = options_.Pause;
        const int err = FeedFileData(in, src, hooks, feed);
        if (err == 0 && run_.Hashes)
            hash = hasher_.Digest();
        return err;
    }

    // Has every writing destination copy the whole file from in itself, in the kernel. 0,
    // or ECANCELED when the run is stopped; a destination's own failure stays its own.
    template <class W> int CopyToEach(int in, const struct stat& src, W&& writing)
    {
        // Set by whichever worker meets the stop, read by the others.
        std::atomic<bool> stopped{false};
        Step(writing, [&](TWalkDest& d) {
            if (!stopped.load(std::memory_order_relaxed) && d.Target->CopyShared(in, src) == ECANCELED)
                stopped.store(true, std::memory_order_relaxed);
        });
        return stopped.load() ? ECANCELED : 0;
    }

    const TLaneShared& run_;
    const TPlan& plan_;
    const TFanOutOptions& options_;
    std::vector<TWalkDest*> members_;
    bool acrossWorkers_;
    bool onRunThread_; // the lane walks on the run's own thread, which ticks the display
    std::vector<bool> inLane_; // by destination: whether it follows this lane
    bool still_ = !options_.MovesData(); // only looks or checks: no data is read for writing
    std::vector<TFrame> frames_;
    Path srcShown_;
    THasher hasher_; // the source's hash, as ShareData reads it
    bool shareReads_ = false;
    bool stopped_ = false;
    Path stopPlace_;
    mutable std::mutex shared_; // what the run's thread reads while the lane walks:
    Path current_;
    std::vector<TFailure> sourceFailures_;
    std::size_t passed_ = 0;
    bool done_ = false;
    TClock::time_point nextTick_{};
};

TLane::TLane(const TLaneShared& run, std::vector<TWalkDest*> members, bool acrossWorkers, bool onRunThread)
    : impl_(std::make_unique<TImpl>(run, std::move(members), acrossWorkers, onRunThread))
{
}
TLane::~TLane() = default;
void TLane::Walk() { impl_->Walk(); }
bool TLane::Done() const { return impl_->Done(); }
bool TLane::Stopped() const { return impl_->Stopped(); }
const Path& TLane::StopPlace() const { return impl_->StopPlace(); }
const std::vector<TFailure>& TLane::SourceFailures() const { return impl_->SourceFailures(); }
Path TLane::Current() const { return impl_->Current(); }
std::vector<TFailure> TLane::TakeNewSourceFailures() { return impl_->TakeNewSourceFailures(); }

} // namespace fanout
