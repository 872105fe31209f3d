#include "PolicyCopy.h"

#include "CopyCheck.h"
#include "Decisions.h"
#include "Fd.h"
#include "ReadBack.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>

namespace fanout {

namespace {

// Whether something has the name; a name that cannot be looked up (too long, a folder
// that refuses the search) is not taken: the copy meets the real error there.
int LookUpName(int dirFd, const std::string& name)
{
    struct stat st {};
    return Sys().FStatAt(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? kNameTaken : kNameFree;
}

// What the name holds before the entry is placed, looked at once: the decision's facts,
// the target's fstat and, where asked for (to tell whether the target is the source),
// the source's.
struct TFoundTarget {
    TExistingTarget Facts;
    struct stat Target {};
    struct stat Source {};
    bool SourceKnown = false;
};

TFoundTarget FindTarget(const TSourceRef& source, bool isLink, const TTargetFolder& folder, const std::string& name,
                        bool withSource)
{
    TFoundTarget found;
    if (Sys().FStatAt(folder.Fd, name.c_str(), &found.Target, AT_SYMLINK_NOFOLLOW) != 0)
        return found;
    const struct stat& target = found.Target;
    found.Facts = {TargetKindOf(target.st_mode), target.st_mode, IsSourceEntry(&source, target),
                   folder.Placed.IsOurs(folder.Fd, name, target)};
    if (!withSource || found.Facts.IsSource)
        return found;
    if (source.Opened && !source.Opened->Failed) {
        found.Source = source.Opened->St;
        found.SourceKnown = true;
    } else {
        const int flags = (isLink || !source.FollowLink) ? AT_SYMLINK_NOFOLLOW : 0;
        found.SourceKnown = Sys().FStatAt(source.DirFd, source.Name, &found.Source, flags) == 0;
    }
    found.Facts.IsSource = found.SourceKnown && IdOf(found.Source) == IdOf(target);
    return found;
}

// Whether the regular file found is the source already, as far as size and time tell on
// the destination's file system; with run.Verify, only when its content, read back, is
// the source's too (verified). hash, with run.Hashes, is the source's.
bool FileIsSameAlready(const TSourceRef& source, const TFoundTarget& found, const TTargetFolder& folder,
                       const std::string& name, TRunContext& run, bool& verified, std::optional<THash128>& hash)
{
    const struct stat& src = found.Source;
    if (!found.SourceKnown || !S_ISREG(src.st_mode) ||
        !SameSizeAndTime(src.st_size, src.st_mtim, found.Target.st_size, found.Target.st_mtim, run.TimeKeeping))
        return false;
    if (!run.Hashes)
        return true;
    TFd own;
    struct stat ownSt {};
    const bool opened = source.Opened && !source.Opened->Failed;
    if (!opened && OpenSourceFile(source, own, ownSt))
        return false; // the copy meets the reason
    const int in = opened ? source.Opened->Fd.Get() : own.Get();
    const struct stat& inSt = opened ? source.Opened->St : ownSt;
    if (!run.Verify) {
        THash128 h;
        if (run.Hashes->Get(inSt, in, h, run.Stop) == 0)
            hash = h;
        return true;
    }
    const TCopyCheck check = CheckCopy(in, inSt, folder.Fd, name.c_str(), *run.Hashes, run.Stop, &run.ReadBack);
    verified = check.Outcome == TCheckOutcome::Equal;
    if (verified)
        hash = check.Source;
    return verified;
}

// Whether the symbolic link found holds the source link's text already.
bool LinkIsSameAlready(const TSourceRef& source, const TFoundTarget& found, const TTargetFolder& folder,
                       const std::string& name)
{
    if (!found.SourceKnown || !S_ISLNK(found.Source.st_mode))
        return false;
    std::string want, have;
    return ReadLinkText(source.DirFd, source.Name, found.Source.st_size, want) == 0 &&
           ReadLinkText(folder.Fd, name.c_str(), found.Target.st_size, have) == 0 && want == have;
}

// The same-name question about the target found, with the facts it shows; yes or no.
bool AskedToReplace(const TFoundTarget& found, const TTargetFolder& folder, const std::string& name,
                    const Path& sourceShown, TRunContext& run)
{
    TSameName facts;
    facts.TargetKnown = S_ISREG(found.Target.st_mode);
    facts.TargetSize = static_cast<std::uint64_t>(found.Target.st_size);
    facts.TargetTime = found.Target.st_mtim;
    facts.SourceKnown = found.SourceKnown && S_ISREG(found.Source.st_mode);
    if (facts.SourceKnown) {
        facts.SourceSize = static_cast<std::uint64_t>(found.Source.st_size);
        facts.SourceTime = found.Source.st_mtim;
    }
    facts.Target = folder.Shown + name;
    facts.Source = sourceShown;
    const TAnswer answer = run.Prompt.AskSameName(texts::AskOverwrite(DisplayPath(facts.Target)), facts);
    return answer == TAnswer::Yes || answer == TAnswer::YesToAll;
}

// The path of target below the destination, for its checksum line.
Path BelowDestination(const Path& target, const TRunContext& run)
{
    return target.compare(0, run.SumsRoot.size(), run.SumsRoot) == 0 ? target.substr(run.SumsRoot.size()) : target;
}

// Makes the copy of in under name once more, after the first failed its check. A placed
// one is removed first (it may have the source's read-only bits); one that was to replace
// the file there (replacing) was never placed: the new one is checked before it replaces
// that file in turn.
TCopyResult CopyAgain(int in, const struct stat& src, TTargetFolder& folder, const std::string& name,
                      TRunContext& run, bool replacing)
{
    if (!replacing)
        Sys().UnlinkAt(folder.Fd, name.c_str(), 0);
    TCopyEnv env = EnvFor(folder, run);
    env.PlacedHere = nullptr;
    env.FreshFolder = false;
    const TTargetRef target{folder.Fd, name.c_str(), folder.Dev};
    TTargetWrite write;
    if (auto early = write.Begin(src, target, replacing, env))
        return *early;
    if (int err = CopyFileData(in, write.Fd(), src, env.Hooks)) {
        TCopyResult failed;
        failed.Outcome = err == ECANCELED ? TCopyOutcome::Stopped : TCopyOutcome::Failed;
        failed.Error = err;
        failed.Reason = TargetReason(err, name, false, src.st_size);
        return failed;
    }
    if (SourceChanged(in, src)) {
        TCopyResult changed;
        changed.Outcome = TCopyOutcome::Failed;
        changed.Reason = texts::kReasonChanged;
        changed.SourceSide = true;
        return changed;
    }
    return write.Finish(in, src, target, replacing, env);
}

} // namespace

std::string NumberedFreeNameAt(int dirFd, const std::string& name)
{
    return FirstFreeNumbered(name, [dirFd](const std::string& candidate) { return LookUpName(dirFd, candidate); }).Name;
}

std::string NumberedFreeName(const Path& folder, const std::string& name)
{
    TFd fd(Sys().OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd)
        return name;
    return NumberedFreeNameAt(fd.Get(), name);
}

TDataHooks HooksFor(TRunContext& run)
{
    TDataHooks hooks;
    hooks.Stop = run.Stop;
    hooks.Pause = run.Pause;
    hooks.Wrote = [&run](off_t n) { run.BytesDone += static_cast<std::uint64_t>(n); };
    return hooks;
}

TCopyEnv EnvFor(TTargetFolder& folder, TRunContext& run)
{
    TCopyEnv env;
    env.Placement = &run.Placement;
    env.Hooks = HooksFor(run);
    env.PlacedHere = &folder.Placed;
    env.FreshFolder = folder.Fresh;
    env.FlushEach = run.FlushEachFile && !run.FlushAtCheck ? &run.FileFlushFailed : nullptr;
    env.FlushDataOnly = run.FlushDataOnly;
    env.TimesAfterPlacing = run.TimeKeeping.RenameResetsTimes;
    if (run.Verify && run.Hashes)
        env.CheckBeforeReplacing = TCopyEnv::TCheckFirst{run.Hashes, &run.ReadBack, run.FlushOfCheck()};
    return env;
}

TTargetChoice ChooseTarget(const TSourceRef& source, bool isLink, const Path& sourceShown, TTargetFolder& folder,
                           const std::string& name, TSameFilePolicy policy, TRunContext& run)
{
    // In a folder this walk made nothing is there to keep, ask about or number around, but
    // what another program may have put there meanwhile, which placing finds; elsewhere the
    // name is looked at first only where the decision needs more than writing finds.
    TFoundTarget found;
    if (!folder.Fresh && LooksFirst(policy, run.SkipIdentical))
        found = FindTarget(source, isLink, folder, name, run.SkipIdentical || ChoiceOf(policy).Ask);
    TTargetChoice chosen;
    chosen.Name = name;
    TPlacement placement =
        DecidePlacement(policy, run.SkipIdentical, isLink ? TTargetKind::Link : TTargetKind::File, found.Facts, [&] {
            return isLink ? LinkIsSameAlready(source, found, folder, name)
                          : FileIsSameAlready(source, found, folder, name, run, chosen.Verified, chosen.Hash);
        });
    switch (placement.Step) {
    case TPlacementStep::Unchanged: chosen.Unchanged = true; return chosen;
    case TPlacementStep::Numbered:
        // Placed without replacing: should another program take the free name meanwhile,
        // the next one is tried (NumberedWhileTaken).
        chosen.Numbered = true;
        chosen.Name = FirstFreeNumbered(name, [&](const std::string& candidate) {
                          if (candidate == name)
                              return found.Facts.Kind == TTargetKind::None ? kNameFree : kNameTaken;
                          return LookUpName(folder.Fd, candidate);
                      }).Name;
        return chosen;
    case TPlacementStep::Ask:
        placement = Answered(found.Facts, AskedToReplace(found, folder, name, sourceShown, run));
        break;
    case TPlacementStep::Entry: break;
    }
    // Whatever else the entry decision says is said again where the copy is written, on
    // what is there then.
    chosen.Replace = placement.Replace;
    return chosen;
}

TEntryResult RecordOutcome(const TCopyResult& result, const TTargetChoice& choice, const std::string& name,
                           const Path& sourceShown, TTargetFolder& folder, TRunContext& run)
{
    run.SettleChecks();
    TDestinationTally& tally = run.Tally;
    const Path target = folder.Shown + choice.Name;
    switch (result.Outcome) {
    case TCopyOutcome::Copied:
        folder.Placed.Add(choice.Name, result.Placed);
        if (run.KeepSums && result.Hash)
            run.Sums.push_back({BelowDestination(target, run), *result.Hash});
        if (result.Verified)
            ++tally.Verified;
        if (result.Replaced) {
            ++tally.Replaced;
            run.NoteEntry(TEntryOutcome::Replaced, target, 0, result.Verified);
            return TEntryResult::Replaced;
        }
        if (choice.Name != name) {
            ++tally.Renamed;
            run.NoteEntry(TEntryOutcome::Renamed, target, 0, result.Verified);
            return TEntryResult::Renamed;
        }
        ++tally.Copied;
        run.NoteEntry(TEntryOutcome::Copied, target, 0, result.Verified);
        return TEntryResult::Copied;
    case TCopyOutcome::TargetExists:
        ++tally.Skipped;
        run.NoteEntry(TEntryOutcome::Skipped, target);
        return TEntryResult::Skipped;
    case TCopyOutcome::SameFile:
        ++tally.Skipped;
        run.NoteEntry(TEntryOutcome::SameFile, target);
        return TEntryResult::SameFile;
    case TCopyOutcome::Stopped:
        run.StoppedAt(target);
        return TEntryResult::Stopped;
    case TCopyOutcome::Failed: break;
    }
    ++tally.Failed;
    const Path item = result.SourceSide ? sourceShown : target;
    run.Failures.push_back({item, result.Reason.empty() ? SystemReason(result.Error) : result.Reason, result.Error,
                            result.SourceSide});
    run.NoteEntry(TEntryOutcome::Failed, item, result.Error);
    if (!result.SourceSide && IsDiskFull(result.Error))
        run.DestinationFull = true;
    return TEntryResult::Failed;
}

TEntryResult RecordUnchanged(const TTargetChoice& choice, TTargetFolder& folder, TRunContext& run)
{
    run.SettleChecks();
    ++run.Tally.Unchanged;
    if (choice.Verified)
        ++run.Tally.Verified;
    if (run.KeepSums && choice.Hash)
        run.Sums.push_back({BelowDestination(folder.Shown + choice.Name, run), *choice.Hash});
    run.NoteEntry(TEntryOutcome::Unchanged, folder.Shown + choice.Name, 0, choice.Verified);
    return TEntryResult::Unchanged;
}

void CheckPlacedCopy(int in, const struct stat& src, TTargetFolder& folder, const TTargetChoice& choice,
                     TCopyResult& result, TRunContext& run)
{
    if (!run.Hashes || result.Outcome != TCopyOutcome::Copied || result.Verified)
        return;
    if (!run.Verify) { // the source's hash alone, for the checksum list
        THash128 h;
        const int err = run.Hashes->Get(src, in, h, run.Stop);
        if (err == 0)
            result.Hash = h;
        else if (err == ESTALE) { // rewritten since it was copied: nothing can say what the copy holds
            result = TCopyResult{};
            result.Outcome = TCopyOutcome::Failed;
            result.Reason = texts::kReasonChanged;
            result.SourceSide = true;
        }
        return;
    }
    const TCopyCheck check = CheckCopy(in, src, folder.Fd, choice.Name.c_str(), *run.Hashes, run.Stop, &run.ReadBack,
                                       run.FlushOfCheck());
    SettleCheckedCopy(check, in, src, folder, choice, result, run);
}

void SettleCheckedCopy(const TCopyCheck& check, int in, const struct stat& src, TTargetFolder& folder,
                       const TTargetChoice& choice, TCopyResult& result, TRunContext& run)
{
    // Checked before it was to replace the file there: not placed, that file as it was.
    const bool replacing = result.CheckedFirst.has_value();
    if (check.Outcome == TCheckOutcome::Equal) {
        result.Verified = true;
        result.Hash = check.Source;
        return;
    }
    if (check.Outcome == TCheckOutcome::Failed && check.Error == ECANCELED) {
        if (replacing) { // stopped before it was placed
            result = TCopyResult{};
            result.Outcome = TCopyOutcome::Stopped;
        }
        return; // stopped: placed, not checked
    }
    TCopyResult failed;
    failed.Outcome = TCopyOutcome::Failed;
    if (check.Outcome == TCheckOutcome::Failed) {
        failed.Error = check.Error;
        failed.Reason = check.Error == ESTALE ? std::string(texts::kReasonChanged) // the source's, not the copy's
                                              : std::string(texts::kReasonVerifyFailed) + "（" + SystemReason(check.Error) + "）";
        failed.SourceSide = check.Error == ESTALE;
        result = failed;
        return;
    }
    std::string reason = std::string(texts::kReasonVerifyFailed) +
                         texts::FormatArgs(texts::kVerifyHashes, {HexOf(check.Source), HexOf(check.Copy)});
    const TCopyResult again = CopyAgain(in, src, folder, choice.Name, run, replacing);
    if (replacing && (again.Outcome == TCopyOutcome::Copied || again.CheckedFirst)) {
        const bool equal = again.Outcome == TCopyOutcome::Copied;
        reason += equal ? texts::kVerifyAgainEqual
                        : again.CheckedFirst->Outcome == TCheckOutcome::Differs
                              ? texts::kVerifyAgainDiffersKept
                              : "；" + SystemReason(again.CheckedFirst->Error);
    } else if (again.Outcome == TCopyOutcome::Copied) {
        const TCopyCheck second = CheckCopy(in, src, folder.Fd, choice.Name.c_str(), *run.Hashes, run.Stop,
                                            &run.ReadBack, run.FlushOfCheck());
        reason += second.Outcome == TCheckOutcome::Equal ? texts::kVerifyAgainEqual : texts::kVerifyAgainDiffers;
    } else {
        reason += "；" + (again.Reason.empty() ? SystemReason(again.Error) : again.Reason);
    }
    failed.Reason = std::move(reason);
    result = failed;
}

namespace {

// One try at copying the entry under choice.Name. Entries written beside it at once fold
// apart from it (RunsApart).
TCopyResult CopyOnce(const TSourceRef& ref, bool isLink, const TTargetChoice& choice, TTargetFolder& folder,
                     TRunContext& run)
{
    TCopyEnv env = EnvFor(folder, run);
    env.TakenMeansNext = choice.Numbered;
    env.NameFreeOfOurs = folder.Fresh && !folder.Placed.MayHoldOurs(choice.Name);
    const TTargetRef target{folder.Fd, choice.Name.c_str(), folder.Dev};
    return isLink ? CopySymlinkAt(ref, target, choice.Replace, env) : CopyFileAt(ref, target, choice.Replace, env);
}

// With a numbered choice, the next free numbered name while the last was found taken.
void CopyWhileTaken(const TSourceRef& ref, bool isLink, TTargetChoice& choice, TTargetFolder& folder,
                        const std::string& name, TRunContext& run, TCopyResult& result)
{
    auto taken = [&result] { return result.Outcome == TCopyOutcome::TargetExists; };
    NumberedWhileTaken(choice, folder.Fd, name, taken(), [&] {
        result = CopyOnce(ref, isLink, choice, folder, run);
        return taken();
    });
}

TEntryResult RecordCopy(const TSourceRef& ref, bool isLink, const TTargetChoice& choice, TCopyResult result,
                        TTargetFolder& folder, const std::string& name, const Path& sourceShown, TRunContext& run)
{
    run.KeepAlive();
    if (!isLink && ref.Opened && !ref.Opened->Failed)
        return RecordPlacedCopy(ref.Opened->Fd.Get(), ref.Opened->St, folder, choice, std::move(result), name,
                                sourceShown, run);
    return RecordOutcome(result, choice, name, sourceShown, folder, run);
}

} // namespace

TEntryResult CopyEntryWithPolicy(const TSourceRef& source, bool isLink, const Path& sourceShown,
                                 TTargetFolder& folder, const std::string& name, TSameFilePolicy policy,
                                 TRunContext& run)
{
    // With checks, the source is opened here, so that the copy can be checked against it.
    TOpenedSource own;
    TSourceRef ref = source;
    if (run.Hashes && !isLink && !ref.Opened) {
        OpenSharedSource(source, own);
        ref.Opened = &own;
    }
    TTargetChoice choice = ChooseTarget(ref, isLink, sourceShown, folder, name, policy, run);
    if (choice.Unchanged) {
        run.KeepAlive();
        return RecordUnchanged(choice, folder, run);
    }
    TCopyResult result = CopyOnce(ref, isLink, choice, folder, run);
    CopyWhileTaken(ref, isLink, choice, folder, name, run, result);
    return RecordCopy(ref, isLink, choice, std::move(result), folder, name, sourceShown, run);
}

void PlaceEntryJob(TEntryJob& job, TTargetFolder& folder, TSameFilePolicy policy, TRunContext& run,
                   std::atomic<bool>& full)
{
    if (run.StopRequested() || full.load(std::memory_order_relaxed))
        return;
    job.Began = true;
    job.Ref = job.Source;
    if (run.Hashes && !job.IsLink && !job.Ref.Opened) {
        OpenSharedSource(job.Source, job.Own);
        job.Ref.Opened = &job.Own;
    }
    // In a fresh folder this asks nothing and looks at nothing.
    job.Choice = ChooseTarget(job.Ref, job.IsLink, job.SourceShown, folder, job.Name, policy, run);
    job.Copy = CopyOnce(job.Ref, job.IsLink, job.Choice, folder, run);
    if (job.Copy.Outcome == TCopyOutcome::Failed && !job.Copy.SourceSide && IsDiskFull(job.Copy.Error))
        full.store(true, std::memory_order_relaxed);
}

std::vector<std::vector<TEntryJob>> RunsApart(std::vector<TEntryJob> jobs)
{
    std::vector<std::vector<TEntryJob>> runs;
    std::unordered_set<std::string> keys;
    bool alone = false; // the run holds a name that may match any
    for (TEntryJob& job : jobs) {
        std::string key = FoldKey(job.Name);
        if (runs.empty() || alone || key.empty() || keys.count(key)) {
            runs.emplace_back();
            keys.clear();
        }
        alone = key.empty();
        keys.insert(std::move(key));
        runs.back().push_back(std::move(job));
    }
    for (std::vector<TEntryJob>& run : runs)
        for (TEntryJob& job : run)
            job.Source.Name = job.Name.c_str(); // moved with its job
    return runs;
}

void RecordEntryJobs(std::vector<TEntryJob>& jobs, TTargetFolder& folder, TRunContext& run)
{
    for (TEntryJob& job : jobs) {
        if (!job.Began)
            continue;
        CopyWhileTaken(job.Ref, job.IsLink, job.Choice, folder, job.Name, run, job.Copy);
        job.Result =
            RecordCopy(job.Ref, job.IsLink, job.Choice, std::move(job.Copy), folder, job.Name, job.SourceShown, run);
    }
}

} // namespace fanout
