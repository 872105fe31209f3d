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
#include <utility>

namespace fanout {

namespace {

// Whether something has the name; a name that cannot be looked up (too long, a folder
// that refuses the search) is not taken: the copy meets the real error there.
bool NameTakenAt(int dirFd, const std::string& name)
{
    struct stat st {};
    return Sys().FStatAt(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The same-name question is asked for an existing target other than a folder, that is
// not the source itself (never copied onto itself) and not a file this run placed; facts
// are filled for the question.
bool ShouldAsk(const TSourceRef& source, bool isLink, const TTargetFolder& folder, const std::string& name,
               TSameName& facts)
{
    struct stat target {};
    if (Sys().FStatAt(folder.Fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const TFileId targetId{target.st_dev, target.st_ino};
    TExistingTarget existing{TargetKindOf(target.st_mode), target.st_mode, IsSourceEntry(&source, target),
                             folder.Placed.IsOurs(folder.Fd, name, target)};
    if (!AsksSameName(existing))
        return false;
    facts.TargetKnown = S_ISREG(target.st_mode);
    facts.TargetSize = static_cast<std::uint64_t>(target.st_size);
    facts.TargetTime = target.st_mtim;
    struct stat src {};
    const int flags = (isLink || !source.FollowLink) ? AT_SYMLINK_NOFOLLOW : 0;
    if (source.Opened && !source.Opened->Failed)
        src = source.Opened->St;
    else if (Sys().FStatAt(source.DirFd, source.Name, &src, flags) != 0)
        return true;
    facts.SourceKnown = S_ISREG(src.st_mode);
    facts.SourceSize = static_cast<std::uint64_t>(src.st_size);
    facts.SourceTime = src.st_mtim;
    existing.IsSource = existing.IsSource || TFileId{src.st_dev, src.st_ino} == targetId;
    return AsksSameName(existing);
}

// Whether the regular file under name is the source already, as far as size and time
// tell on the destination's file system; with run.Verify, only when its content, read
// back, is the source's too (verified). hash, with run.Hashes, is the source's.
bool TargetIsSameAlready(const TSourceRef& source, const TTargetFolder& folder, const std::string& name,
                         TRunContext& run, bool& verified, std::optional<THash128>& hash)
{
    struct stat target {};
    if (Sys().FStatAt(folder.Fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(target.st_mode))
        return false;
    struct stat src {};
    if (source.Opened && !source.Opened->Failed)
        src = source.Opened->St;
    else if (Sys().FStatAt(source.DirFd, source.Name, &src, source.FollowLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISREG(src.st_mode))
        return false;
    const TExistingTarget existing{TTargetKind::File, target.st_mode,
                                   TFileId{src.st_dev, src.st_ino} == TFileId{target.st_dev, target.st_ino} ||
                                       IsSourceEntry(&source, target),
                                   folder.Placed.IsOurs(folder.Fd, name, target)};
    if (!LeftUnchanged(true, TTargetKind::File, existing,
                       SameSizeAndTime(src.st_size, src.st_mtim, target.st_size, target.st_mtim, run.TimeKeeping)))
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

// Whether the symbolic link under name holds the source link's text already, and is
// neither the source itself nor one this run placed.
bool LinkIsSameAlready(const TSourceRef& source, const TTargetFolder& folder, const std::string& name)
{
    struct stat target {}, src {};
    if (Sys().FStatAt(folder.Fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(target.st_mode) ||
        Sys().FStatAt(source.DirFd, source.Name, &src, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const TExistingTarget existing{TTargetKind::Link, target.st_mode,
                                   TFileId{src.st_dev, src.st_ino} == TFileId{target.st_dev, target.st_ino} ||
                                       IsSourceEntry(&source, target),
                                   folder.Placed.IsOurs(folder.Fd, name, target)};
    const TTargetKind kind = TargetKindOf(src.st_mode);
    if (!LeftUnchanged(true, kind, existing, true))
        return false;
    std::string want, have;
    return ReadLinkText(source.DirFd, source.Name, src.st_size, want) == 0 &&
           ReadLinkText(folder.Fd, name.c_str(), target.st_size, have) == 0 && want == have;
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
    const std::string ext = FileExtPart(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    std::string candidate = name;
    for (unsigned long long number = 1; NameTakenAt(dirFd, candidate); ++number)
        candidate = stem + "_" + std::to_string(number) + ext;
    return candidate;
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
    if (folder.Fresh) {
        const TPolicyChoice choice = ChoiceOf(policy);
        // Made by this walk: nothing is there to keep, ask about or number around, but
        // what another program may have put there meanwhile, which placing finds.
        TTargetChoice free;
        free.Name = name;
        free.Replace = choice.Replace;
        free.Numbered = choice.Numbered;
        return free;
    }
    bool verified = false;
    std::optional<THash128> hash;
    if (run.SkipIdentical && (isLink ? LinkIsSameAlready(source, folder, name)
                                     : TargetIsSameAlready(source, folder, name, run, verified, hash))) {
        TTargetChoice same;
        same.Name = name;
        same.Unchanged = true;
        same.Verified = verified;
        same.Hash = hash;
        return same;
    }
    const TPolicyChoice choice = ChoiceOf(policy);
    if (choice.Numbered) // placed without replacing: should another program take the free name meanwhile, the next one is tried
    {
        TTargetChoice numbered;
        numbered.Name = NumberedFreeNameAt(folder.Fd, name);
        numbered.Numbered = true;
        return numbered;
    }
    bool replace = choice.Replace;
    TSameName facts;
    if (choice.Ask && ShouldAsk(source, isLink, folder, name, facts)) {
        facts.Target = folder.Shown + name;
        facts.Source = sourceShown;
        TAnswer answer = run.Prompt.AskSameName(texts::AskOverwrite(DisplayPath(facts.Target)), facts);
        replace = answer == TAnswer::Yes || answer == TAnswer::YesToAll;
    }
    TTargetChoice chosen;
    chosen.Name = name;
    chosen.Replace = replace;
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
        if (replacing) // stopped before it was placed
            result = TCopyResult{TCopyOutcome::Stopped};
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

// One try at copying the entry under choice.Name.
TCopyResult CopyOnce(const TSourceRef& ref, bool isLink, const TTargetChoice& choice, TTargetFolder& folder,
                     TRunContext& run)
{
    TCopyEnv env = EnvFor(folder, run);
    env.TakenMeansNext = choice.Numbered;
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
