#include "FileCopy.h"

#include "Decisions.h"
#include "Fd.h"
#include "FileMeta.h"
#include "FileSystemType.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace fanout {

namespace {

TCopyResult Failure(int error, bool sourceSide = false)
{
    TCopyResult r;
    r.Outcome = TCopyOutcome::Failed;
    r.Error = error;
    r.SourceSide = sourceSide;
    return r;
}
TCopyResult FailureReason(std::string reason, bool sourceSide = false, int error = 0)
{
    TCopyResult r = Failure(error, sourceSide);
    r.Reason = std::move(reason);
    return r;
}
TCopyResult Outcome(TCopyOutcome outcome)
{
    TCopyResult r;
    r.Outcome = outcome;
    return r;
}
TCopyResult TargetFailure(int error, const TTargetRef& target, bool isLink, off_t size = 0)
{
    if (error == ECANCELED)
        return Outcome(TCopyOutcome::Stopped);
    return FailureReason(TargetReason(error, target.Name, isLink, size), false, error);
}

bool SameTimes(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }


} // namespace

bool IsSourceEntry(const TSourceRef* source, const struct stat& target)
{
    if (!source || !source->FollowLink || !S_ISLNK(target.st_mode))
        return false;
    struct stat entry {};
    return Sys().FStatAt(source->DirFd, source->Name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && IdOf(entry) == IdOf(target);
}

namespace {

// What to do about an existing target before anything is written; existing is filled
// when there is one. ref, where given, is where the source was reached. Nothing
// returned: go ahead.
std::optional<TCopyResult> CheckTarget(const struct stat& source, const TTargetRef& target, bool replace,
                                       const TCopyEnv& env, std::optional<struct stat>& existing,
                                       const TSourceRef* ref = nullptr)
{
    struct stat st {};
    if (Sys().FStatAt(target.DirFd, target.Name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    existing = st;
    const TExistingTarget facts{TargetKindOf(st.st_mode), st.st_mode, IdOf(st) == IdOf(source) || IsSourceEntry(ref, st),
                                env.PlacedHere && env.PlacedHere->IsOurs(target.DirFd, target.Name, st)};
    switch (const TEntryAction action = DecideEntry(facts, replace)) {
    case TEntryAction::Write: return std::nullopt;
    case TEntryAction::SameFile: return Outcome(TCopyOutcome::SameFile);
    case TEntryAction::Keep: return Outcome(TCopyOutcome::TargetExists);
    default: return FailureReason(ReasonOf(action));
    }
}

// Gives the finished partial its real name.
TCopyResult Place(TPartialFile& partial, const TTargetRef& target, bool replace, TCopyEnv& env, bool isLink)
{
    int err = replace ? PlaceReplacing(target.DirFd, partial.Name().c_str(), target.Name)
                      : PlaceWithoutReplacing(target.DirFd, partial.Name().c_str(), target.Name, target.Dev,
                                              *env.Placement);
    if (err == 0) {
        partial.Committed();
        return Outcome(TCopyOutcome::Copied);
    }
    if (!replace && err == EEXIST)
        return Outcome(TCopyOutcome::TargetExists);
    if (err == EISDIR)
        return FailureReason(texts::kReasonIsFolder);
    return TargetFailure(err, target, isLink);
}

TPlacementMemo& DefaultMemo()
{
    static TPlacementMemo memo;
    return memo;
}

} // namespace

std::optional<TCopyResult> OpenSourceFile(const TSourceRef& source, TFd& in, struct stat& src)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
    const int follow = source.FollowLink ? 0 : O_NOFOLLOW;
    in = TFd(Sys().OpenAt(source.DirFd, source.Name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | follow, 0));
    if (!in) {
        if (errno == ELOOP && !source.FollowLink)
            return FailureReason(texts::kReasonChanged, true);
        return Failure(errno, true);
    }
    if (Sys().FStat(in.Get(), &src) != 0)
        return Failure(errno, true);
    if (source.Expected && IdOf(src) != *source.Expected)
        return FailureReason(texts::kReasonChanged, true);
    if (!S_ISREG(src.st_mode))
        return FailureReason(texts::kReasonNotRegular, true);
    return std::nullopt;
}

void OpenSharedSource(const TSourceRef& source, TOpenedSource& opened)
{
    opened.Failed = OpenSourceFile(source, opened.Fd, opened.St);
    opened.NoAttributes = !opened.Failed && !HasAttributes(opened.Fd.Get());
}

bool SourceChanged(int in, const struct stat& src)
{
    struct stat after {};
    if (Sys().FStat(in, &after) != 0)
        return true;
    // The change time too: a writer can put the modification time back, never that one.
    if (after.st_size == src.st_size && SameTimes(after.st_mtim, src.st_mtim) && SameTimes(after.st_ctim, src.st_ctim))
        return false;
    // A kernel file is copied as read (asked only here, so an unchanged file costs nothing more).
    struct statfs fs {};
    return Sys().FStatFs(in, &fs) != 0 || !IsKernelPseudoFileSystem(static_cast<unsigned long>(fs.f_type));
}

std::optional<TCopyResult> TTargetWrite::Begin(const struct stat& src, const TTargetRef& target, bool replace,
                                               const TCopyEnv& env, const TSourceRef* ref, bool noAttributes)
{
    existing_.reset();
    times_[0] = src.st_atim;
    times_[1] = src.st_mtim;
    // In a folder this walk made, a name can only have been taken by another program
    // meanwhile: rare enough to check only should placing find it taken, which it does
    // atomically where nothing is replaced (an unnamed copy is linked so, a named one
    // placed so without replace). On a share each check spared is a round trip.
    // Whether unnamed files work on a device is found by trying, which links a file into
    // the folder and so sets its time: in a folder of the user's that is asked only once
    // a copy is certain to be written there, so a run that keeps every target leaves the
    // folder's time as it was.
    // Replacing, the name is looked at first only where a copy of this run's own could be
    // found under it (NameFreeOfOurs): else rename finds nothing of the run's to replace.
    checkAtLink_ = env.FreshFolder && (!replace || env.NameFreeOfOurs ||
                                       (env.Placement && env.Placement->UnnamedOn(target.Dev, target.DirFd)));
    if (!checkAtLink_)
        if (auto early = CheckTarget(src, target, replace, env, existing_, ref))
            return early;
    const bool unnamed = env.Placement && env.Placement->UnnamedOn(target.Dev, target.DirFd);
    // A new file is written unnamed where it can be; one that replaces takes a partial
    // name from the start, as it ends with a rename over the old one. An unnamed one no
    // other user can open, so it starts with the source's plain bits (narrowed by the
    // umask), which spares most copies a chmod. A named partial replacing a file of
    // someone else's, or of a source with attributes (an ACL may say more than its bits),
    // is created readable by the owner alone and gets its bits once the content and owner
    // are final; one replacing a file of our own starts with that file's bits; a new one
    // of a plain source starts with the source's plain bits too, as its owner stays, so
    // it is never more open than the source at any moment (and, where the owner may write
    // it, it can carry the partial mark).
    if (!existing_ && unnamed) {
        const int err = partial_.CreateUnnamed(target.DirFd, src.st_mode & 0777);
        if (err == 0)
            return Created(target, false);
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL && err != ENOENT)
            return TargetFailure(err, target, false);
        env.Placement->UnnamedRefused(target.Dev);
    }
    if (checkAtLink_ && replace && !env.NameFreeOfOurs) {
        checkAtLink_ = false;
        if (auto early = CheckTarget(src, target, replace, env, existing_, ref))
            return early;
    }
    const bool plainBits = !existing_ && noAttributes && (src.st_mode & S_IWUSR);
    // (A replaced file keeps its bits, ApplyMetadata: starting with them spares a chmod,
    // a round trip on a share, and is never more open than the copy will be.)
    const bool ownBits = existing_ && replace && noAttributes && KeepsOwnBits(*existing_);
    const mode_t bits = plainBits ? (src.st_mode & 0777) : ownBits ? (existing_->st_mode & 0777) : 0600;
    const bool mark = !env.Placement || env.Placement->MarksOn(target.Dev);
    if (int err = partial_.Create(target.DirFd, bits, mark))
        return TargetFailure(err, target, false);
    if (partial_.MarksRefused() && env.Placement)
        env.Placement->MarksRefused(target.Dev);
    return Created(target, ownBits);
}

bool TTargetWrite::KeepsOwnBits(const struct stat& existing)
{
    return S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) && existing.st_uid == ::geteuid() &&
           existing.st_gid == ::getegid();
}

// The new partial's owner, bits and identity, taken while a share still has them from
// the create (writing the data makes it ask again). ownBits: it was created with the
// replaced file's bits, which hold only for that file's group: one made in another
// (a set-group-ID folder's) is narrowed to its owner before anything is written.
std::optional<TCopyResult> TTargetWrite::Created(const TTargetRef& target, bool ownBits)
{
    // As the create's answer left them with the kernel: a share is not asked again.
    if (Sys().FStatKnown(partial_.Fd(), &created_) != 0)
        return TargetFailure(errno, target, false);
    if (ownBits && created_.st_gid != existing_->st_gid && (created_.st_mode & 077)) {
        if (Sys().FChmod(partial_.Fd(), 0600) != 0)
            return TargetFailure(errno, target, false);
        created_.st_mode = (created_.st_mode & ~static_cast<mode_t>(07777)) | 0600;
    }
    return std::nullopt;
}

// Links an unnamed copy under its name, and closes it once linked: only on local file
// systems, where closing reports nothing more then. Nothing returned: it took another
// way (a partial name, then the usual placing), as the name was taken and is to be
// replaced, or the system would not link it. facts: the copy's, for a target checked
// only now.
std::optional<TCopyResult> TTargetWrite::LinkUnnamed(const TTargetRef& target, bool replace, TCopyEnv& env,
                                                     const TLinkFacts* facts)
{
    const int err = partial_.LinkAs(target.Name);
    if (err == 0) {
        partial_.File().Reset();
        TCopyResult linked = Outcome(TCopyOutcome::Copied);
        linked.Placed = placedId_;
        return linked;
    }
    if (err == EEXIST && checkAtLink_ && facts && !env.TakenMeansNext) {
        // The name was taken after all: the checks of an existing target, as on the usual way.
        checkAtLink_ = false;
        if (auto early = CheckTarget(facts->Source, target, replace, env, existing_))
            return early;
        if (!existing_)
            return LinkUnnamed(target, replace, env, facts); // free again
        struct stat copy = facts->Copy;
        ApplyMetadata(facts->In, partial_.Fd(), copy, {&facts->Source, &*existing_, false, facts->NoAttributes});
    }
    if (err == EEXIST && !replace)
        return Outcome(TCopyOutcome::TargetExists);
    if (err != EEXIST && err != ENOENT && err != EPERM && err != EACCES && err != EXDEV)
        return err == EISDIR ? FailureReason(texts::kReasonIsFolder) : TargetFailure(err, target, false);
    if (err != EEXIST)
        env.Placement->UnnamedRefused(target.Dev); // no /proc, or linking refused here
    if (int named = partial_.GiveName())
        return TargetFailure(named, target, false);
    return std::nullopt;
}

TCopyResult TTargetWrite::Finish(int in, const struct stat& src, const TTargetRef& target, bool replace, TCopyEnv& env,
                                 bool noAttributes)
{
    struct stat copy = created_;
    partial_.Unmark(); // while the owner may still write it
    // An unnamed copy is linked, not renamed: its times are set now.
    ApplyMetadata(in, partial_.Fd(), copy,
                  {&src, existing_ && replace ? &*existing_ : nullptr, false, noAttributes,
                   env.TimesAfterPlacing && !partial_.Unnamed()});
    placedId_ = IdOf(copy);
    if (env.FlushEach && (env.FlushDataOnly ? Sys().FlushData(partial_.Fd()) : Sys().FSync(partial_.Fd())) != 0) {
        const int err = errno;
        env.FlushEach->store(true, std::memory_order_relaxed);
        return TargetFailure(err, target, false, src.st_size);
    }
    const TLinkFacts facts{in, src, copy, noAttributes};
    if (partial_.Unnamed())
        if (auto linked = LinkUnnamed(target, replace, env, &facts))
            return *linked;
    partial_.Unmark(); // the mark of a name given only now, with the bits already final
    if (int err = partial_.File().Close())
        return TargetFailure(err, target, false, src.st_size);
    if (auto failed = CheckBeforeReplacing(in, src, target, replace, env))
        return *failed;
    TCopyResult placed = PlaceNamed(src, target, replace, env);
    if (placed.Outcome == TCopyOutcome::Copied && verified_) {
        placed.Verified = true;
        placed.Hash = verified_;
    }
    return placed;
}

std::optional<TCopyResult> TTargetWrite::CheckBeforeReplacing(int in, const struct stat& src, const TTargetRef& target,
                                                              bool replace, const TCopyEnv& env)
{
    verified_.reset();
    if (!env.CheckBeforeReplacing || !replace || !existing_ || partial_.Name().empty())
        return std::nullopt;
    const TCopyEnv::TCheckFirst& with = *env.CheckBeforeReplacing;
    const TCopyCheck check = CheckCopy(in, src, target.DirFd, partial_.Name().c_str(), *with.Hashes, env.Hooks.Stop,
                                       with.ReadBack, with.FlushFirst);
    if (check.Outcome == TCheckOutcome::Equal) {
        verified_ = check.Source;
        return std::nullopt;
    }
    TCopyResult failed = Failure(check.Error);
    failed.CheckedFirst = check;
    return failed; // the partial goes with this write
}

TCopyResult TTargetWrite::PlaceNamed(const struct stat& src, const TTargetRef& target, bool replace, TCopyEnv& env)
{
    TCopyResult placed = Place(partial_, target, replace, env, false);
    if (placed.Outcome == TCopyOutcome::TargetExists && checkAtLink_ && !env.TakenMeansNext) {
        // Taken after all: the checks of an existing target, as on the usual way.
        checkAtLink_ = false;
        if (auto early = CheckTarget(src, target, replace, env, existing_))
            return *early;
        if (!existing_)
            placed = Place(partial_, target, replace, env, false); // free again
    }
    placed.Replaced = placed.Outcome == TCopyOutcome::Copied && existing_.has_value();
    placed.Placed = placedId_;
    if (placed.Outcome == TCopyOutcome::Copied)
        TimesByName(target, env);
    return placed;
}

void TTargetWrite::TimesByName(const TTargetRef& target, const TCopyEnv& env) const
{
    if (env.TimesAfterPlacing)
        Sys().UtimeNsAt(target.DirFd, target.Name, times_, AT_SYMLINK_NOFOLLOW);
}

TCopyResult TTargetWrite::PlaceAgain(const TTargetRef& target, TCopyEnv& env)
{
    existing_.reset();
    if (partial_.Unnamed()) {
        if (auto linked = LinkUnnamed(target, false, env, nullptr))
            return *linked;
        partial_.Unmark();
        if (int err = partial_.File().Close())
            return TargetFailure(err, target, false);
    }
    TCopyResult placed = Place(partial_, target, false, env, false);
    placed.Placed = placedId_;
    if (placed.Outcome == TCopyOutcome::Copied)
        TimesByName(target, env);
    return placed;
}

TCopyResult CopyFileAt(const TSourceRef& source, const TTargetRef& target, bool replace, TCopyEnv& env)
{
    TFd own;
    struct stat ownSt {};
    const TOpenedSource* shared = source.Opened;
    if (shared && shared->Failed)
        return *shared->Failed;
    if (!shared)
        if (auto failed = OpenSourceFile(source, own, ownSt))
            return *failed;
    const int in = shared ? shared->Fd.Get() : own.Get();
    const struct stat& src = shared ? shared->St : ownSt;
    const bool noAttributes = shared ? shared->NoAttributes : !HasAttributes(in);
    TTargetWrite write;
    if (auto early = write.Begin(src, target, replace, env, &source, noAttributes))
        return *early;
    if (int err = CopyFileData(in, write.Fd(), src, env.Hooks))
        return TargetFailure(err, target, false, src.st_size);
    if (SourceChanged(in, src))
        return FailureReason(texts::kReasonChanged, true);
    return write.Finish(in, src, target, replace, env, noAttributes);
}

int ReadLinkText(int dirFd, const char* name, off_t size, std::string& text)
{
    text.assign(static_cast<std::size_t>(size > 0 ? size + 1 : PATH_MAX), '\0');
    for (;;) {
        const ssize_t n = Sys().ReadLinkAt(dirFd, name, text.data(), text.size());
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return 0;
        }
        text.resize(text.size() * 2); // grew since its lstat
    }
}

TCopyResult CopySymlinkAt(const TSourceRef& source, const TTargetRef& target, bool replace, TCopyEnv& env)
{
    struct stat src {};
    if (Sys().FStatAt(source.DirFd, source.Name, &src, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure(errno, true);
    if ((source.Expected && IdOf(src) != *source.Expected) || !S_ISLNK(src.st_mode))
        return FailureReason(texts::kReasonChanged, true);
    std::string text;
    if (int err = ReadLinkText(source.DirFd, source.Name, src.st_size, text))
        return Failure(err, true);
    std::optional<struct stat> existing;
    if (auto early = CheckTarget(src, target, replace, env, existing))
        return *early;
    TPartialFile partial;
    if (int err = partial.CreateLink(target.DirFd, text.c_str()))
        return TargetFailure(err, target, true);
    // A link keeps its own times, as cp -a gives them; a file system without link times
    // keeps the time it was made.
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    Sys().UtimeNsAt(target.DirFd, partial.Name().c_str(), times, AT_SYMLINK_NOFOLLOW);
    struct stat made {};
    Sys().FStatAt(target.DirFd, partial.Name().c_str(), &made, AT_SYMLINK_NOFOLLOW);
    TCopyResult placed = Place(partial, target, replace, env, true);
    placed.Replaced = placed.Outcome == TCopyOutcome::Copied && existing.has_value();
    placed.Placed = IdOf(made);
    return placed;
}

namespace {

template <class Copy>
TCopyResult CopyByPaths(const Path& source, const Path& target, bool failIfExists, Copy copy)
{
    TFd folder(Sys().OpenAt(AT_FDCWD, ParentOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!folder)
        return Failure(errno);
    struct stat st {};
    Sys().FStat(folder.Get(), &st);
    const std::string name = LastNameOf(target);
    TCopyEnv env;
    env.Placement = &DefaultMemo();
    return copy(TSourceRef{AT_FDCWD, source.c_str(), true, nullptr}, TTargetRef{folder.Get(), name.c_str(), st.st_dev},
                !failIfExists, env);
}

} // namespace

TCopyResult CopyOneFile(const Path& source, const Path& target, bool failIfExists)
{
    return CopyByPaths(source, target, failIfExists, CopyFileAt);
}

TCopyResult CopySymlink(const Path& source, const Path& target, bool failIfExists)
{
    return CopyByPaths(source, target, failIfExists, [](TSourceRef s, const TTargetRef& t, bool r, TCopyEnv& e) {
        s.FollowLink = false;
        return CopySymlinkAt(s, t, r, e);
    });
}

namespace {

// Characters and endings that FAT, exFAT and NTFS refuse in a name.
bool NameRefusedByWindowsFileSystems(const std::string& name)
{
    if (name.find_first_of(":?*\"<>|\\") != std::string::npos)
        return true;
    return !name.empty() && (name.back() == '.' || name.back() == ' ') && name != "." && name != "..";
}

} // namespace

std::string TargetReason(int error, const std::string& name, bool isLink, off_t size)
{
    constexpr off_t kFat32Largest = (off_t(1) << 32) - 1;
    const std::string system = SystemReason(error);
    if (isLink && (error == EPERM || error == EOPNOTSUPP || error == ENOSYS))
        return std::string(texts::kReasonNoLinks) + "（" + system + "）";
    // fusefat 0.3 says EIO for such a name.
    if ((error == EINVAL || error == EILSEQ || error == EPERM || error == ENOENT || error == EACCES || error == EIO) &&
        NameRefusedByWindowsFileSystems(name))
        return std::string(texts::kReasonNameNotAllowed) + "（" + system + "）";
    if (error == EFBIG || ((error == EPERM || error == EINVAL) && size > kFat32Largest))
        return std::string(texts::kReasonTooLarge) + "（" + system + "）";
    return system;
}

} // namespace fanout
