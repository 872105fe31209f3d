#include "FanOut.h"

#include "Decisions.h"
#include "FileSystemType.h"
#include "Lane.h"
#include "ListedIdentity.h"
#include "OpenFiles.h"
#include "ReadBack.h"
#include "RunPrompt.h"
#include "SourceHashes.h"
#include "SourceKind.h"
#include "SysCalls.h"
#include "UserTexts.h"
#include "WalkDest.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <vector>

namespace fanout {

namespace {

constexpr std::size_t kBatch = 256; // small files a lane holds open at once, at most

} // namespace

class TFanOut::TWalk {
public:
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
    std::vector<Path> PartialsLeft() const
    {
        std::vector<Path> left;
        for (const auto& d : dests_)
            left.insert(left.end(), d->Run.PartialsLeft.begin(), d->Run.PartialsLeft.end());
        return left;
    }
    std::vector<TSumLines> Sums() const
    {
        std::vector<TSumLines> sums;
        for (const auto& d : dests_)
            sums.push_back(d->Run.Sums);
        return sums;
    }
    std::vector<TDryRunDestination> TakeDryRows()
    {
        std::vector<TDryRunDestination> rows;
        for (auto& d : dests_)
            if (d->Previewed())
                rows.push_back(d->TakeDryRows());
        return rows;
    }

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
            // A folder on another computer is a device of its own: its walk waits on that
            // host's round trips alone, so hosts go side by side, a worker each (up to
            // kMaxThreads; beyond, they share). A number no local device has.
            if (NamesHost(dest)) {
                devices.push_back(~static_cast<dev_t>(0) - devices.size());
                continue;
            }
            struct stat st {};
            devices.push_back(Sys().FStatAt(AT_FDCWD, dest.c_str(), &st, 0) == 0 ? st.st_dev : 0);
        }
        return devices;
    }

    // Folders on one host emptied first are prepared and written by one worker, one after
    // another: one may lie inside another there, and their paths on the host are not
    // compared here (a relative path, a link). group: WrittenTogether's.
    static std::vector<std::size_t> HostsTogether(std::vector<std::size_t> group, const std::vector<Path>& destinations,
                                                  bool emptyFirst)
    {
        if (!emptyFirst)
            return group;
        std::vector<std::optional<THostFolder>> hosts;
        for (const Path& dest : destinations)
            hosts.push_back(ParseHostFolder(dest));
        for (std::size_t j = 0; j < hosts.size(); ++j)
            for (std::size_t i = 0; hosts[j] && i < j; ++i)
                if (hosts[i] && hosts[i]->Host == hosts[j]->Host && hosts[i]->Port == hosts[j]->Port &&
                    hosts[i]->User == hosts[j]->User) {
                    group[j] = group[i];
                    break;
                }
        return group;
    }

    bool StopRequested() const { return options_.Stop && options_.Stop->load(std::memory_order_relaxed); }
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

    // Empties a destination whose turn has not come yet: every destination is emptied
    // before anything is copied anywhere. Its target then lets go of what it opened
    // and it waits for its turn.
    void EmptyAhead(TWalkDest& d)
    {
        d.Began = TClock::now();
        d.PausedAtBegin = PausedSeconds();
        d.State = TDestinationState::Emptying;
        d.Open = d.Target->Prepare(options_.Keep);
        d.EmptiedAhead = true;
        if (d.Open)
            d.Renew();
        d.State = TDestinationState::Waiting;
    }

    void Prepare(TWalkDest& d)
    {
        d.Began = TClock::now();
        d.PausedAtBegin = PausedSeconds();
        if (options_.EmptyFirst && !d.EmptiedAhead)
            d.State = TDestinationState::Emptying;
        // One emptied ahead is only opened now (one that could not be is failed already).
        if (d.EmptiedAhead)
            d.Open = d.Open && d.Target->Prepare(nullptr);
        else
            d.Open = d.Target->Prepare(options_.EmptyFirst ? options_.Keep : nullptr);
        d.State = options_.CheckOnly ? TDestinationState::Checking : TDestinationState::Copying;
        d.Run.Tally.Checked = options_.Verify || options_.CheckOnly;
        if (d.Host) {
            // A folder on another computer: each file flushed as it is placed, the
            // checksum list's hashes those of the bytes each copy was written from, and
            // with checks its copies read back over its connection before they are placed.
            d.Run.FlushEachFile = d.Open && options_.Flush;
            d.Run.Hashes = hashes_.get();
            d.Run.Verify = options_.Verify;
            d.Run.KeepSums = !options_.Checksums.empty() || options_.KeepSums;
            d.Run.SumsRoot = d.Host->Shown();
            return;
        }
        if (!d.Real)
            return;
        const TTargetFolder& root = d.Real->Root;
        // A copy is checked once its own data is flushed. Where the flush of the whole file
        // system reaches every file, a copy to be checked needs only its data on the device
        // (the flush at the end does the rest).
        const bool flushReachesAll = d.Open && FlushReachesAll(root.Fd);
        d.Run.FlushEachFile = d.Open && (options_.Verify || (options_.Flush && !flushReachesAll));
        d.Run.FlushDataOnly = options_.Verify && flushReachesAll;
        d.Run.Hashes = hashes_.get();
        d.Run.Verify = options_.Verify;
        // Without descriptors to hold copies for a read-back beside the copying, each copy
        // is checked as it is placed.
        if (d.Run.Verify && d.Open && shares_.ChecksHeld > 0) {
            d.Checks = std::make_unique<TReadBack>(d.Run);
            d.Run.Checks = d.Checks.get();
            d.Run.FlushAtCheck = d.Run.FlushEachFile && d.Run.FlushDataOnly;
            d.Checks->HoldAtMost(shares_.ChecksHeld);
        }
        d.Run.KeepSums = !options_.Checksums.empty() || options_.KeepSums;
        d.Run.SumsRoot = root.Shown;
        d.Run.SkipIdentical = options_.SkipIdentical;
        if (d.Open)
            d.Run.TimeKeeping = TimeKeepingAt(root.Fd);
        const std::size_t found = d.Open ? FilesInFlightFor(root.Fd) : 1;
        const std::size_t inFlight = options_.FilesInFlight ? options_.FilesInFlight : std::min(found, shares_.FilesInFlight);
        d.Run.Tally.Share = found > 1;
        d.Run.Tally.FilesInFlight = inFlight;
    }

    // The files in flight of a mount, shared out over its destinations: one set of helpers
    // per device, as wide as its destinations would be each alone, so that a walk busy
    // making folders or waiting for its oldest folder leaves its part of the mount to the
    // others (a free helper takes the batch with the fewest running). Once every
    // destination is prepared, on the run's thread.
    // Over the destinations of one turn, [first, last).
    void ShareHelpers(std::size_t first, std::size_t last)
    {
        std::map<dev_t, std::pair<std::size_t, std::shared_ptr<TInFlight>>> byDevice; // width, helpers
        const auto writesAtOnce = [](const TWalkDest& d) { return d.Open && d.Real && d.Run.Tally.FilesInFlight > 1; };
        for (std::size_t i = first; i < last; ++i)
            if (writesAtOnce(*dests_[i]))
                byDevice[dests_[i]->Real->Root.Dev].first += dests_[i]->Run.Tally.FilesInFlight;
        for (std::size_t i = first; i < last; ++i) {
            auto& d = dests_[i];
            if (!writesAtOnce(*d))
                continue;
            auto& [width, helpers] = byDevice[d->Real->Root.Dev];
            if (!helpers)
                helpers = std::make_shared<TInFlight>(width);
            d->Helpers = helpers;
            d->Real->UseHelpers(helpers.get());
        }
    }

    // Whether syncfs on the destination's file system writes its files out: FUSE passes
    // it on to no daemon, so there each file is flushed as it is placed.
    static bool FlushReachesAll(int fd)
    {
        struct statfs fs {};
        return Sys().FStatFs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != fstype::kFuse;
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
        progress.Paused = options_.Pause && options_.Pause->Paused();
        const TClock::time_point now = TClock::now();
        for (const auto& d : dests_) {
            TDestinationProgress one{d->Listed, d->State.load(), d->Run.Attempted, d->Run.BytesDone};
            one.FilesTotal = plan_.Items;
            one.BytesTotal = plan_.Bytes;
            // What the state says is final once it is shown: it is set last. Its times are
            // written before it leaves Waiting, and its end before it is over.
            const bool over = one.State == TDestinationState::Done || one.State == TDestinationState::Failed ||
                              one.State == TDestinationState::Stopped;
            if (over && d->Began != TClock::time_point() && d->Ended != TClock::time_point())
                one.Seconds = std::chrono::duration<double>(d->Ended - d->Began).count() - d->PausedWhile;
            else if (!over && one.State != TDestinationState::Waiting)
                one.Seconds = std::chrono::duration<double>(now - d->Began).count() -
                              (PausedSeconds() - d->PausedAtBegin);
            one.Flushed = one.State == TDestinationState::Done && d->Run.Tally.Flushed;
            // Its failures are final once it is shown failed (they come before the state).
            if (one.State == TDestinationState::Failed && !d->Run.Failures.empty()) {
                one.FirstFailure = FailureLine(d->Run.Failures.front());
                one.Failures = d->Run.Failures.size();
            }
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

    // Walks the plan for the destinations [first, last): their lanes, added to lanes_.
    void WalkTurn(std::size_t first, std::size_t last);
    // Where not even one destination fits the open-file limit: each fails for it, nothing
    // touched.
    void RefuseAll();

    const TPlan& plan_;
    TFanOutOptions options_;
    std::unique_ptr<TSourceHashes> hashes_; // with Verify
    IRunDisplay* display_;
    TWorkerPool pool_;
    TRunPrompt prompt_;
    std::size_t batch_ = kBatch;     // small files a lane holds open at once
    std::size_t foldersOpen_ = 16;   // folders each walk keeps open
    bool inStep_ = false;            // one lane holds every destination of a turn
    std::size_t atOnce_ = 0;         // destinations written at once (a turn), within the limit
    TDescriptorShares shares_;       // what the walk holds open, within the limit
    std::unique_ptr<TDryOverlay> overlay_; // dry: what the steps so far would have changed
    std::vector<std::unique_ptr<TWalkDest>> dests_;
    TLaneShared shared_; // what the lanes see of the run
    std::vector<std::unique_ptr<TLane>> lanes_;
    std::unordered_set<std::string> sourceFailuresPassed_;
    TClock::time_point began_;
    int shownPercent_ = -1;
};

TFanOut::TWalk::TWalk(const TPlan& plan, const std::vector<Path>& destinations, const TFanOutOptions& options,
                      IUserPrompt& prompt, IRunDisplay* display)
    : plan_(plan), options_(options), hashes_(options.Verify || options.CheckOnly || !options.Checksums.empty() || options.KeepSums ? std::make_unique<TSourceHashes>()
                                                                                       : nullptr),
      display_(display),
      pool_(DevicesOf(destinations), TWorkerPool::PerDevice(), options.DryRun ? 1 : TWorkerPool::kMaxThreads,
            HostsTogether(WrittenTogether(destinations, TopNames(plan), options.EmptyFirst), destinations,
                          options.EmptyFirst)),
      prompt_(prompt, &pool_),
      shared_{plan_, options_, pool_, dests_, hashes_.get(), TopNames(plan), kBatch, 16, [this] { Tick(); }}
{
    inStep_ = InStep();
    const std::size_t mostLanes = inStep_ ? 1 : pool_.Threads();
    const bool checks = options.Verify || options.CheckOnly;
    // As many destinations at once as the open-file limit gives each the least it needs;
    // the others wait for their turn.
    atOnce_ = DestinationsAtOnce(destinations.size(), mostLanes, checks);
    // A dry run, which writes nothing, still looks one destination at a time where that is
    // all the limit seems to allow (what it holds is mostly less than a run's least).
    if (options.DryRun && !destinations.empty())
        atOnce_ = std::max<std::size_t>(atOnce_, 1);
    const std::size_t turn = std::clamp<std::size_t>(atOnce_, 1, std::max<std::size_t>(destinations.size(), 1));
    // Each destination's folders, file written, copies read back and files in flight, and
    // each lane's source folders and batch of files, within the open-file limit.
    shares_ = ShareDescriptors(turn, std::min(mostLanes, turn), checks, kBatch, TReadBack::kInFlight, kFilesInFlight);
    batch_ = shares_.SourceFiles;
    foldersOpen_ = shares_.Folders;
    shared_.Batch = batch_;
    shared_.FoldersOpen = foldersOpen_;
    if (options.DryRun)
        overlay_ = std::make_unique<TDryOverlay>();
    for (const Path& dest : destinations) {
        dests_.push_back(
            std::make_unique<TWalkDest>(dest, prompt_, options_, foldersOpen_, dests_.size(), overlay_.get(),
                                        hashes_.get()));
        dests_.back()->Run.KeepEntries = display_ && display_->WantsEntries();
        dests_.back()->Run.Pause = options.Pause;
        if (options.EmptyFirst && dests_.back()->Host)
            dests_.back()->Host->KeepFolders(destinations); // what emptying a host folder keeps
    }
}

TFanOut::TWalk::~TWalk() = default;

void TFanOut::TWalk::Run()
{
    began_ = TClock::now();
    const std::size_t count = dests_.size();
    if (count > 0 && atOnce_ == 0) {
        RefuseAll();
        return;
    }
    // Where the limit on open files cannot give every destination the least it needs at
    // once, the run goes in turns: the destinations of a turn, in list order, are written
    // together, the others show as waiting, and each turn lets go of what it held before
    // the next begins. Each turn walks the sources again and so reads them again: a
    // destination waiting cannot hold open the folders, files and copies a read shared
    // with the others would need, and keeping the data read for later turns would need
    // room as large as the sources. A source quick to read comes from the page cache the
    // second time; one read once for all (a share, a stick) is read once per turn.
    const std::size_t turn = std::min(atOnce_, count);
    const bool turns = turn < count;
    const auto inTurn = [](std::size_t first, std::size_t last) {
        return [first, last](std::size_t d) { return d >= first && d < last; };
    };
    // Every destination is emptied before anything is copied: one may lie inside another.
    if (turns && options_.EmptyFirst)
        for (std::size_t first = 0; first < count; first += turn)
            pool_.ForEach(inTurn(first, std::min(first + turn, count)), [this](std::size_t d) { EmptyAhead(*dests_[d]); },
                          [this] { Tick(); });
    for (std::size_t first = 0; first < count; first += std::max<std::size_t>(turn, 1)) {
        const std::size_t last = std::min(first + turn, count);
        pool_.ForEach(inTurn(first, last), [this](std::size_t d) { Prepare(*dests_[d]); }, [this] { Tick(); });
        ShareHelpers(first, last);
        WalkTurn(first, last);
        if (!turns)
            continue;
        for (std::size_t d = first; d < last; ++d)
            dests_[d]->Release();
        // The board shows the turn over and the rest waiting, however quick it was.
        Tick();
    }
    for (auto& d : dests_)
        d->Finish(plan_.Items, StopRequested(), PausedSeconds());
    Tick();
}

void TFanOut::TWalk::WalkTurn(std::size_t first, std::size_t last)
{
    if (inStep_) {
        std::vector<TWalkDest*> all;
        for (std::size_t d = first; d < last; ++d)
            all.push_back(dests_[d].get());
        // Under ask, every step is taken on this thread, destination after destination, so
        // the questions come in one order every time: walk order, and for each entry the
        // destinations in list order (answers given in advance land on the same files).
        const bool ask = options_.Policy == sfAsk;
        lanes_.push_back(std::make_unique<TLane>(shared_, std::move(all), !ask, ask));
        lanes_.back()->Walk();
        return;
    }
    // A worker none of whose destinations is in this turn walks nothing.
    std::vector<TLane*> walking(pool_.Threads(), nullptr);
    for (std::size_t w = 0; w < pool_.Threads(); ++w) {
        std::vector<TWalkDest*> members;
        for (std::size_t d : pool_.Assigned(w))
            if (d >= first && d < last)
                members.push_back(dests_[d].get());
        if (members.empty())
            continue;
        lanes_.push_back(std::make_unique<TLane>(shared_, std::move(members), false));
        walking[w] = lanes_.back().get();
    }
    pool_.ForEachWorker(
        [&walking](std::size_t w) {
            if (walking[w])
                walking[w]->Walk();
        },
        [this] { Tick(); });
}

void TFanOut::TWalk::RefuseAll()
{
    const std::string reason = texts::FormatArgs(
        texts::kReasonTooFewDescriptors,
        {std::to_string(OpenFileLimit()), std::to_string(LeastOpenFileLimit(options_.Verify || options_.CheckOnly))});
    for (auto& d : dests_) {
        d->Began = d->Ended = TClock::now();
        d->Run.Fail(d->Listed, reason, EMFILE);
        d->Finish(plan_.Items, StopRequested(), PausedSeconds());
    }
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
std::vector<Path> TFanOut::PartialsLeft() const { return walk_->PartialsLeft(); }
std::vector<TSumLines> TFanOut::Sums() const { return walk_->Sums(); }
std::vector<TDryRunDestination> TFanOut::TakeDryRows() { return walk_->TakeDryRows(); }

} // namespace fanout
