/*
 * Checks destinations against a plan without writing anything: each destination is walked along
 * the planned entries, and every file, link and folder is compared with what lies there. TImpl
 * makes one TDest per destination holding its TRunContext, TWorkerPool runs CheckDestination for
 * each, and Tick reports progress. CheckEntry dispatches to CheckFolder, CheckFile or CheckLink,
 * which end in Missing, Different or Equal to update the tally, failures and entry events. After
 * Run, Failures, Summary and the stop accessors read the collected contexts, and TCheckOnly only
 * forwards to TImpl.
 */
#include "CheckOnly.h"

#include "CopyCheck.h"
#include "Fd.h"
#include "FileCopy.h"
#include "SourceHashes.h"
#include "SysCalls.h"
#include "UserTexts.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

namespace fanout {

namespace {

using TClock = std::chrono::steady_clock;

// CheckFolder clears O_NOFOLLOW only when opening a listed source folder.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Gives one device per destination, in list order, for the worker pool; a destination that cannot
// be stat'ed gets 0, and ::stat follows a destination that is a link.
std::vector<dev_t> DevicesOf(const std::vector<Path>& destinations)
{
    std::vector<dev_t> devices;
    for (const Path& dest : destinations) {
        struct stat st {};
        devices.push_back(::stat(dest.c_str(), &st) == 0 ? st.st_dev : 0);
    }
    return devices;
}

// A link's text, or nothing when it cannot be read.
bool LinkText(int dirFd, const char* name, std::string& text)
{
    // readlinkat does not terminate the text, so the buffer is sized first and then cut to the
    // returned length.
    text.assign(PATH_MAX, '\0');
    const ssize_t n = Sys().ReadLinkAt(dirFd, name, text.data(), text.size());
    if (n < 0)
        return false;
    text.resize(static_cast<std::size_t>(n));
    return true;
}

} // namespace

class TCheckOnly::TImpl {
public:
    TImpl(const TPlan& plan, const std::vector<Path>& destinations, const std::atomic<bool>* stop,
          IUserPrompt& prompt, IRunDisplay* display)
        : plan_(plan), stop_(stop), display_(display), pool_(DevicesOf(destinations))
    {
        for (const Path& dest : destinations) {
            // Each TDest sits behind a unique_ptr because it holds a std::atomic, which cannot be
            // moved, so the vector could not hold it by value.
            dests_.push_back(std::make_unique<TDest>(dest, prompt, stop));
            // Entry events are kept only when a display asks for them, and Checked is set on each
            // tally of this run.
            dests_.back()->Run.KeepEntries = display_ && display_->WantsEntries();
            dests_.back()->Run.Tally.Checked = true;
        }
    }

    void Run()
    {
        began_ = TClock::now();
        // Every destination is selected because the filter returns true. Tick is passed to the
        // pool and called once more after ForEach returns, so the final state is shown.
        pool_.ForEach([](std::size_t) { return true; }, [this](std::size_t d) { CheckDestination(*dests_[d]); },
                      [this] { Tick(); });
        Tick();
    }

    std::vector<TFailure> Failures() const
    {
        // The same source problem is met once per destination, so source-side failures are kept
        // once per item and reason and listed first. Destination-side failures follow, all of
        // them, destination by destination.
        std::vector<TFailure> all;
        auto listed = [&all](const TFailure& f) {
            return std::any_of(all.begin(), all.end(),
                               [&](const TFailure& g) { return g.Item == f.Item && g.Reason == f.Reason; });
        };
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

    TRunSummary Summary() const
    {
        TRunSummary summary;
        summary.Stopped = Stopped();
        for (const auto& d : dests_) {
            TDestinationTally tally = d->Run.Tally;
            tally.Destination = d->Listed;
            tally.Planned = plan_.Items;
            // Entries never reached are not done, and Done is what remains after not-done and
            // failed. For example, 10 planned, 8 attempted and 1 failed give NotDone 2 and Done 10
            // - 3 = 7; the min keeps the result from going below zero.
            tally.NotDone = plan_.Items > d->Run.Attempted ? plan_.Items - d->Run.Attempted : 0;
            tally.Done = tally.Planned - std::min(tally.Planned, tally.NotDone + tally.Failed);
            tally.Seconds = std::chrono::duration<double>(d->Ended - began_).count();
            summary.Destinations.push_back(tally);
        }
        return summary;
    }

    bool Stopped() const
    {
        return std::any_of(dests_.begin(), dests_.end(), [](const auto& d) { return d->Run.Stopped; });
    }
    Path StopPlace() const
    {
        // Returns the place of the first stopped destination in list order, or empty when none
        // stopped.
        for (const auto& d : dests_)
            if (d->Run.Stopped)
                return d->Run.StopPlace;
        return {};
    }
    std::uint64_t ItemsDone() const
    {
        std::uint64_t done = 0;
        for (const auto& d : dests_)
            done += d->Run.Attempted;
        return done;
    }

private:
    // Run collects the tally, failures and entry events, Tick reads State with load(), and
    // CheckDestination sets Ended when it finishes.
    struct TDest {
        TDest(const Path& listed, IUserPrompt& prompt, const std::atomic<bool>* stop)
            : Listed(listed), Run(prompt, nullptr, stop)
        {
        }
        Path Listed;
        TRunContext Run;
        std::atomic<TDestinationState> State{TDestinationState::Waiting};
        TClock::time_point Ended;
    };

    bool StopRequested() const { return stop_ && stop_->load(std::memory_order_relaxed); }

    void CheckDestination(TDest& d)
    {
        d.State = TDestinationState::Copying;
        // The destination root is opened following a link.
        TFd root(Sys().OpenAt(AT_FDCWD, d.Listed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
        if (!root) {
            const int err = errno;
            d.Run.Fail(d.Listed, err);
            d.Run.NoteEntry(TEntryOutcome::Failed, WithTrailingSlash(d.Listed), err);
        } else {
            const Path shown = WithTrailingSlash(d.Listed);
            for (const TPlanSource& source : plan_.Sources) {
                if (!source.Usable)
                    continue;
                // A stop is noticed only between sources here and between children in CheckFolder;
                // StoppedAt records where it happened.
                if (StopRequested()) {
                    d.Run.StoppedAt(source.Listed);
                    break;
                }
                const TPlanEntry& entry = plan_.Entries[source.Root];
                // A listed source is reached by its path from the working folder, may be a link
                // the user chose (FollowLink true), and carries its planned identity.
                const TSourceRef ref{AT_FDCWD, source.Listed.c_str(), true, &entry.Id};
                CheckEntry(d, entry, ref, source.Listed, root.Get(), shown, source.Name);
            }
        }
        d.Ended = TClock::now();
        // Stopped wins over failures; any failure, source-side ones included, makes the
        // destination Failed.
        d.State = d.Run.Stopped ? TDestinationState::Stopped
                  : d.Run.Failures.empty() ? TDestinationState::Done
                                           : TDestinationState::Failed;
    }

    // One planned entry (and, for a folder, everything below it) against name in the
    // destination folder dstFd.
    void CheckEntry(TDest& d, const TPlanEntry& entry, const TSourceRef& source, const Path& sourceShown, int dstFd,
                    const Path& dstShown, const std::string& name)
    {
        // Every entry reached counts as attempted, including those found missing or different.
        d.Run.Attempted += 1;
        const Path target = dstShown + name;
        struct stat st {};
        // Destination names are examined without following links, so a link where a file or folder
        // should be is compared as a link.
        if (Sys().FStatAt(dstFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            Missing(d, entry.Kind == TEntryKind::Folder ? WithTrailingSlash(target) : target, err);
            return;
        }
        switch (entry.Kind) {
        case TEntryKind::Folder: CheckFolder(d, entry, source, sourceShown, dstFd, name, target, st); return;
        case TEntryKind::Link: CheckLink(d, source, dstFd, name, target, st); return;
        case TEntryKind::File: CheckFile(d, source, sourceShown, dstFd, name, target, st); return;
        case TEntryKind::Other: return; // the plan holds none: it refuses them as sources
        }
    }

    // What lies below a folder that is missing is not done.
    void Missing(TDest& d, const Path& target, int err)
    {
        ++d.Run.Tally.Failed;
        // ENOENT gets the text saying the copy is missing; other errors get the system's text.
        d.Run.Fail(target, err == ENOENT ? std::string(texts::kReasonCopyMissing) : SystemReason(err), err);
        d.Run.NoteEntry(TEntryOutcome::Failed, target, err);
    }

    void Different(TDest& d, const Path& target, const std::string& reason, int err = 0)
    {
        ++d.Run.Tally.Failed;
        d.Run.Fail(target, reason, err);
        d.Run.NoteEntry(TEntryOutcome::Failed, target, err);
    }

    void Equal(TDest& d, const Path& target, bool verified)
    {
        ++d.Run.Tally.Unchanged;
        if (verified)
            ++d.Run.Tally.Verified;
        d.Run.NoteEntry(TEntryOutcome::Unchanged, target, 0, verified);
    }

    void CheckFile(TDest& d, const TSourceRef& source, const Path& sourceShown, int dstFd, const std::string& name,
                   const Path& target, const struct stat& st)
    {
        // A destination of the wrong kind differs without either side being read.
        if (!S_ISREG(st.st_mode)) {
            Different(d, target, texts::kReasonNotRegularFile);
            return;
        }
        TFd in;
        struct stat src {};
        // A source that cannot be opened is a source-side failure (the last field true) filed
        // under the source path, so Failures can merge it across destinations.
        if (auto failed = OpenSourceFile(source, in, src)) {
            ++d.Run.Tally.Failed;
            const Path& item = sourceShown;
            d.Run.Failures.push_back({item, failed->Reason.empty() ? SystemReason(failed->Error) : failed->Reason,
                                      failed->Error, true});
            d.Run.NoteEntry(TEntryOutcome::Failed, item, failed->Error);
            return;
        }
        // hashes_ is shared by every destination's check, and ReadBack receives the bytes this
        // destination read back, which Tick reports as BytesDone.
        const TCopyCheck check = CheckCopy(in.Get(), src, dstFd, name.c_str(), hashes_, stop_, &d.Run.ReadBack);
        switch (check.Outcome) {
        case TCheckOutcome::Equal: Equal(d, target, true); return;
        case TCheckOutcome::Differs:
            Different(d, target, std::string(texts::kReasonVerifyFailed) +
                                     texts::FormatArgs(texts::kVerifyHashes, {HexOf(check.Source), HexOf(check.Copy)}));
            return;
        case TCheckOutcome::Failed:
            // ECANCELED means the check was stopped: the entry is taken back out of Attempted, so
            // it counts as not done, and the stop is placed at it.
            if (check.Error == ECANCELED) {
                d.Run.Attempted -= 1;
                d.Run.StoppedAt(target);
                return;
            }
            Different(d, target, std::string(texts::kReasonVerifyFailed) + "（" + SystemReason(check.Error) + "）",
                      check.Error);
            return;
        }
    }

    void CheckLink(TDest& d, const TSourceRef& source, int dstFd, const std::string& name, const Path& target,
                   const struct stat& st)
    {
        std::string want, have;
        // Equal only when the destination is a link and both link texts read identically; a text
        // that cannot be read counts as different.
        if (!S_ISLNK(st.st_mode) || !LinkText(source.DirFd, source.Name, want) ||
            !LinkText(dstFd, name.c_str(), have) || want != have) {
            Different(d, target, texts::kReasonVerifyFailed);
            return;
        }
        // Links are compared by their text, not hashed, so they are not counted as verified.
        Equal(d, target, false);
    }

    void CheckFolder(TDest& d, const TPlanEntry& folder, const TSourceRef& source, const Path& sourceShown,
                     int dstFd, const std::string& name, const Path& target, const struct stat& st)
    {
        // Something other than a folder where a folder was planned is reported as missing, with
        // ENOTDIR as the error.
        if (!S_ISDIR(st.st_mode)) {
            Missing(d, WithTrailingSlash(target), ENOTDIR);
            return;
        }
        // Only a listed source may be followed as a link; below it, the source folder is opened
        // with O_NOFOLLOW like the destination.
        const int follow = source.FollowLink ? 0 : O_NOFOLLOW;
        TFd src(Sys().OpenAt(source.DirFd, source.Name, (kOpenFolder & ~O_NOFOLLOW) | follow, 0));
        TFd dst(Sys().OpenAt(dstFd, name.c_str(), kOpenFolder, 0));
        if (!src || !dst) {
            const int err = errno;
            ++d.Run.Tally.Failed;
            // When the source failed to open, the failure names the source and is marked
            // source-side; otherwise it names the destination.
            d.Run.Fail(src ? WithTrailingSlash(target) : WithTrailingSlash(sourceShown), err);
            d.Run.Failures.back().SourceSide = !src;
            d.Run.NoteEntry(TEntryOutcome::Failed, src ? WithTrailingSlash(target) : WithTrailingSlash(sourceShown), err);
            return;
        }
        const Path srcShown = WithTrailingSlash(sourceShown), dstShown = WithTrailingSlash(target);
        for (std::uint32_t i = folder.FirstChild; i < folder.FirstChild + folder.ChildCount; ++i) {
            if (StopRequested()) {
                d.Run.StoppedAt(dstShown);
                return;
            }
            const TPlanEntry& child = plan_.Entries[i];
            if (child.Unreadable) {
                // An unreadable folder counts as attempted together with all its planned
                // descendants, and as one failure, so none of it is left in NotDone.
                d.Run.Attempted += 1 + child.Descendants; // listed once by the plan
                ++d.Run.Tally.Failed;
                continue;
            }
            const std::string childName = plan_.NameString(child);
            const TSourceRef ref{src.Get(), childName.c_str(), false, &child.Id};
            // Children are reached through the opened source folder, never by path, with
            // FollowLink false.
            CheckEntry(d, child, ref, srcShown + childName, dst.Get(), dstShown, childName);
        }
    }

    void Tick()
    {
        if (!display_)
            return;
        TRunProgress progress;
        // Totals are the plan times the number of destinations; for example, 100 items and 3
        // destinations give 300.
        progress.FilesTotal = plan_.Items * dests_.size();
        progress.BytesTotal = plan_.Bytes * dests_.size();
        progress.Seconds = std::chrono::duration<double>(TClock::now() - began_).count();
        for (const auto& d : dests_) {
            TDestinationProgress one{d->Listed, d->State.load(), d->Run.Attempted, d->Run.ReadBack};
            progress.FilesDone += one.FilesDone;
            progress.BytesDone += one.BytesDone;
            if (one.State == TDestinationState::Done || one.State == TDestinationState::Failed ||
                one.State == TDestinationState::Stopped)
                ++progress.DestinationsDone;
            progress.PerDestination.push_back(std::move(one));
        }
        display_->Progress(progress);
        if (display_->WantsEntries())
            for (std::size_t i = 0; i < dests_.size(); ++i)
                for (TEntryEvent& e : dests_[i]->Run.TakeEntries()) {
                    // Events are tagged with the destination's list index before the display sees
                    // them.
                    e.Destination = i;
                    display_->Entry(e);
                }
        // Percent comes from bytes read back; for example, 50 of 200 bytes gives 25, and with no
        // bytes planned it stays 0.
        const int percent = progress.BytesTotal ? static_cast<int>(std::min(progress.BytesDone, progress.BytesTotal) *
                                                                    100 / progress.BytesTotal)
                                                : 0;
        // Capped at 99 and shown only when it rises; shownPercent_ starts at -1, so the first call
        // shows 0.
        if (std::min(percent, 99) > shownPercent_) {
            shownPercent_ = std::min(percent, 99);
            display_->ShowProgress(shownPercent_);
        }
        display_->KeepAlive();
    }

    const TPlan& plan_;
    const std::atomic<bool>* stop_;
    IRunDisplay* display_;
    TWorkerPool pool_;
    TSourceHashes hashes_;
    std::vector<std::unique_ptr<TDest>> dests_;
    TClock::time_point began_;
    int shownPercent_ = -1;
};

// TCheckOnly forwards each call to its TImpl, which owns all the run's state.
TCheckOnly::TCheckOnly(const TPlan& plan, const std::vector<Path>& destinations, const std::atomic<bool>* stop,
                       IUserPrompt& prompt, IRunDisplay* display)
    : impl_(std::make_unique<TImpl>(plan, destinations, stop, prompt, display))
{
}
TCheckOnly::~TCheckOnly() = default;
void TCheckOnly::Run() { impl_->Run(); }
std::vector<TFailure> TCheckOnly::Failures() const { return impl_->Failures(); }
TRunSummary TCheckOnly::Summary() const { return impl_->Summary(); }
bool TCheckOnly::Stopped() const { return impl_->Stopped(); }
Path TCheckOnly::StopPlace() const { return impl_->StopPlace(); }
std::uint64_t TCheckOnly::ItemsDone() const { return impl_->ItemsDone(); }

} // namespace fanout
