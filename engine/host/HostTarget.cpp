#include "HostTarget.h"

#include "ContentHash.h"
#include "Decisions.h"
#include "HostCheck.h"
#include "HostEmpty.h"
#include "HostErrno.h"
#include "PartialFile.h"
#include "PauseGate.h"
#include "PathNames.h"
#include "SourceHashes.h"
#include "SysCalls.h"
#include "UserTexts.h"
#include "WholeFile.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <thread>
#include <unistd.h>

namespace fanout {

namespace {

// SFTP's writes and reads: what one request carries (OpenSSH's sftp-server takes up to 256 KiB;
// libssh splits a larger write itself).
constexpr std::size_t kRequest = 64 * 1024;
// What a file placed at once writes per request: libssh 0.10 waits for each write's answer,
// so a large one takes fewer round trips (OpenSSH's server takes up to 256 KiB a message,
// its header included; libssh writes less where the channel's window is smaller).
constexpr std::size_t kAtOnceRequest = 252 * 1024;

// The mode a copy gets there: permission bits only; set-id bits are not carried to
// another computer, where they would grant more than they do here.
mode_t HostMode(mode_t mode) { return mode & 0777; }

struct TAttributes {
    sftp_attributes Attrs = nullptr;
    explicit TAttributes(sftp_attributes a) : Attrs(a) {}
    ~TAttributes()
    {
        if (Attrs)
            sftp_attributes_free(Attrs);
    }
    sftp_attributes operator->() const { return Attrs; }
    explicit operator bool() const { return Attrs != nullptr; }
};

TTargetKind KindOf(const TAttributes& a)
{
    if (!a)
        return TTargetKind::None;
    switch (a->type) {
    case SSH_FILEXFER_TYPE_REGULAR: return TTargetKind::File;
    case SSH_FILEXFER_TYPE_SYMLINK: return TTargetKind::Link;
    case SSH_FILEXFER_TYPE_DIRECTORY: return TTargetKind::Folder;
    default: return TTargetKind::Other;
    }
}

// Sets mode and times by path (the server applies them to what the name is then: only
// ever a name this run just made, not yet visible under its real name).
int SetModeAndTimes(sftp_session sftp, const std::string& path, mode_t mode, const struct stat& src)
{
    sftp_attributes_struct attrs{};
    attrs.flags = SSH_FILEXFER_ATTR_PERMISSIONS | SSH_FILEXFER_ATTR_ACMODTIME;
    attrs.permissions = HostMode(mode);
    attrs.atime = static_cast<uint32_t>(src.st_atim.tv_sec);
    attrs.mtime = static_cast<uint32_t>(src.st_mtim.tv_sec);
    return sftp_setstat(sftp, path.c_str(), &attrs);
}

// Renames partial to target. SFTP's rename (version 3, OpenSSH's) refuses an existing
// target, and libssh 0.10 offers no posix-rename@openssh.com: a target to be replaced is
// first moved aside under a partial name of its own, then removed once the new one is in
// place (or moved back). The real name holds the old file, then the whole new one; for a
// moment between, nothing.
int RenameIntoPlace(sftp_session sftp, const std::string& partial, const std::string& target, bool replace,
                    const std::string& folder)
{
    if (sftp_rename(sftp, partial.c_str(), target.c_str()) == SSH_OK)
        return SSH_OK;
    if (!replace)
        return SSH_ERROR;
    const std::string aside = folder + "/" + NewPartialName();
    if (sftp_rename(sftp, target.c_str(), aside.c_str()) != SSH_OK)
        return SSH_ERROR;
    if (sftp_rename(sftp, partial.c_str(), target.c_str()) != SSH_OK) {
        sftp_rename(sftp, aside.c_str(), target.c_str());
        return SSH_ERROR;
    }
    sftp_unlink(sftp, aside.c_str());
    return SSH_OK;
}

// The last request's error on sftp as an errno (EIO where SFTP says only "failure").
int SftpErrno(sftp_session sftp) { return SftpErrnoOf(sftp); }

TCopyResult FailedWith(int error, bool sourceSide = false)
{
    TCopyResult result;
    result.Outcome = TCopyOutcome::Failed;
    result.Error = error;
    result.SourceSide = sourceSide;
    return result;
}

TTargetChoice ChoiceNamed(const std::string& name)
{
    TTargetChoice choice;
    choice.Name = name;
    return choice;
}

// Flushes an open file to the host's disk (fsync@openssh.com); where the server offers no
// flush, or it fails, the destination is not reported as flushed.
void FlushFile(sftp_session sftp, sftp_file file, TRunContext& run)
{
    if (!sftp_extension_supported(sftp, "fsync@openssh.com", "1") || sftp_fsync(file) != 0)
        run.FileFlushFailed = true;
}

// One file written whole over sftp under a partial name and renamed into place: a plain
// SFTP rename, which refuses a name taken meanwhile, unless replace (the old file moved
// aside only once the new one is whole).
TCopyResult PutFile(sftp_session sftp, const std::string& dir, const std::string& name, int in,
                    const struct stat& src, TRunContext& run, bool replace = false)
{
    const std::string partial = dir + "/" + NewPartialName();
    sftp_file file = sftp_open(sftp, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file)
        return FailedWith(SftpErrno(sftp));
    std::vector<char> buffer(std::min<std::size_t>(kAtOnceRequest, std::max<off_t>(src.st_size, 1)));
    bool ok = true;
    int error = 0;
    THasher hasher; // of the bytes this copy is written from, for the checksum list
    for (off_t at = 0; ok && at < src.st_size;) {
        if (run.Pause)
            run.Pause->Pass(run.Stop); // a pause holds the copy between two requests
        if (run.StopRequested()) {
            sftp_close(file);
            sftp_unlink(sftp, partial.c_str());
            TCopyResult stopped;
            stopped.Outcome = TCopyOutcome::Stopped;
            return stopped;
        }
        const ssize_t got = Sys().PRead(in, buffer.data(), buffer.size(), at);
        if (got <= 0) {
            sftp_close(file);
            sftp_unlink(sftp, partial.c_str());
            return FailedWith(got < 0 ? errno : EIO, true);
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t wrote = sftp_write(file, buffer.data() + done, static_cast<std::size_t>(got - done));
            ok = wrote > 0;
            done += ok ? wrote : 0;
        }
        if (!ok)
            error = SftpErrno(sftp);
        if (run.KeepSums)
            hasher.Update(buffer.data(), static_cast<std::size_t>(got));
        at += got;
        run.BytesDone += static_cast<std::uint64_t>(got);
    }
    if (ok && run.FlushEachFile)
        FlushFile(sftp, file, run);
    ok = sftp_close(file) == SSH_OK && ok;
    // With checks, proven before it takes its name.
    TCopyResult proven;
    bool placeAnyway = false;
    if (ok && run.Verify && run.Hashes)
        proven = ProveHostPartial(sftp, partial, in, src, replace, run, placeAnyway);
    if (proven.Outcome != TCopyOutcome::Copied && !placeAnyway) {
        sftp_unlink(sftp, partial.c_str());
        return proven;
    }
    if (!ok || SetModeAndTimes(sftp, partial, src.st_mode, src) != SSH_OK ||
        RenameIntoPlace(sftp, partial, dir + "/" + name, replace, dir) != SSH_OK) {
        error = error ? error : SftpErrno(sftp);
        sftp_unlink(sftp, partial.c_str());
        return FailedWith(error);
    }
    if (run.KeepSums)
        proven.Hash = hasher.Digest();
    return proven;
}

// Where a run of entries placed at once goes: a folder on the host, made by the walk (nothing
// there to decide about) or found there (each name looked at and decided on the helper,
// under a policy that neither asks nor numbers); placed: the names this run put there
// before the run, read only while it is placed.
struct TAtOnceFolder {
    std::string Remote;
    bool Made = true;
    TSameFilePolicy Policy = sfOverwrite;
    bool SkipIdentical = false;
    const std::set<std::string>* Placed = nullptr;
};

// The decision for one entry in a folder that was there, from one lstat of its name: true
// with job.Choice.Replace set where it is written; false where it is settled without
// writing (job.Copy, or job.Choice.Unchanged).
bool DecideThere(sftp_session sftp, const TAtOnceFolder& folder, TEntryJob& job, const struct stat& src,
                 const std::string& linkText)
{
    const std::string path = folder.Remote + "/" + job.Name;
    TAttributes attrs(sftp_lstat(sftp, path.c_str()));
    if (!attrs && SftpErrno(sftp) != ENOENT) {
        job.Copy = FailedWith(SftpErrno(sftp));
        return false;
    }
    TExistingTarget existing;
    existing.Kind = KindOf(attrs);
    existing.Mode = attrs ? static_cast<mode_t>(attrs->permissions) : 0;
    existing.PlacedByThisRun = folder.Placed && folder.Placed->count(job.Name) > 0;
    const TPlacement placement = DecidePlacement(
        folder.Policy, folder.SkipIdentical, job.IsLink ? TTargetKind::Link : TTargetKind::File, existing, [&] {
            if (job.IsLink) {
                char* text = sftp_readlink(sftp, path.c_str());
                const bool same = text && linkText == text;
                ssh_string_free_char(text);
                return same;
            }
            const struct timespec there{static_cast<time_t>(attrs->mtime), 0}; // SFTP 3: whole seconds
            TTimeKeeping seconds;
            seconds.Step = 1000000000LL;
            return SameSizeAndTime(src.st_size, src.st_mtim, static_cast<off_t>(attrs->size), there, seconds);
        });
    if (placement.Step == TPlacementStep::Unchanged) {
        job.Choice.Unchanged = true;
        return false;
    }
    if (placement.Step != TPlacementStep::Entry) { // a policy that asks or numbers is never placed at once
        job.Copy = FailedWith(EINVAL);
        return false;
    }
    job.Choice.Replace = placement.Replace;
    switch (placement.Action) {
    case TEntryAction::Write:
        job.Copy.Replaced = placement.Replace && existing.Kind != TTargetKind::None && !existing.PlacedByThisRun;
        return true;
    case TEntryAction::Keep: job.Copy.Outcome = TCopyOutcome::TargetExists; return false;
    case TEntryAction::SameFile: job.Copy.Outcome = TCopyOutcome::SameFile; return false;
    default:
        job.Copy.Outcome = TCopyOutcome::Failed;
        job.Copy.Reason = ReasonOf(placement.Action);
        return false;
    }
}

// One entry of a run placed at once, on a helper's connection.
void PutEntry(sftp_session sftp, const TAtOnceFolder& folder, TEntryJob& job, TRunContext& run)
{
    const std::string& dir = folder.Remote;
    job.Choice = ChoiceNamed(job.Name);
    if (run.StopRequested()) {
        job.Copy.Outcome = TCopyOutcome::Stopped;
        return;
    }
    if (job.IsLink) {
        char text[PATH_MAX + 1];
        const ssize_t len = readlinkat(job.Source.DirFd, job.Source.Name, text, PATH_MAX);
        struct stat st {};
        if (len < 0 || (!folder.Made && Sys().FStatAt(job.Source.DirFd, job.Source.Name, &st, AT_SYMLINK_NOFOLLOW) != 0)) {
            job.Copy = FailedWith(errno, true);
            return;
        }
        text[len] = 0;
        if (!folder.Made && !DecideThere(sftp, folder, job, st, text))
            return;
        const bool replaced = job.Copy.Replaced;
        const std::string partial = dir + "/" + NewPartialName();
        if (sftp_symlink(sftp, text, partial.c_str()) != SSH_OK ||
            RenameIntoPlace(sftp, partial, dir + "/" + job.Name, job.Choice.Replace, dir) != SSH_OK) {
            job.Copy = FailedWith(SftpErrno(sftp));
            sftp_unlink(sftp, partial.c_str());
        }
        job.Copy.Replaced = replaced && job.Copy.Outcome == TCopyOutcome::Copied;
        return;
    }
    TFd in;
    struct stat src {};
    if (auto failed = OpenSourceFile(job.Source, in, src)) {
        job.Copy = *failed;
        return;
    }
    if (!folder.Made && !DecideThere(sftp, folder, job, src, {})) {
        THash128 hash;
        if (job.Choice.Unchanged && run.KeepSums && run.Hashes && run.Hashes->Get(src, in.Get(), hash, run.Stop) == 0)
            job.Choice.Hash = hash; // its line in the checksum list, as a copy's
        return;
    }
    const bool replaced = job.Copy.Replaced;
    job.Copy = PutFile(sftp, dir, job.Name, in.Get(), src, run, job.Choice.Replace);
    job.Copy.Replaced = replaced && job.Copy.Outcome == TCopyOutcome::Copied;
}

} // namespace

THostTarget::THostTarget(const Path& listed, THostFolder folder, TRunContext& run, TSameFilePolicy policy,
                         THostOptions options, std::string refusal)
    : listed_(listed), shown_(WithTrailingSlash(listed)), folder_(std::move(folder)), run_(run), policy_(policy),
      options_(std::move(options)), refusal_(std::move(refusal))
{
}

THostTarget::~THostTarget()
{
    DropShared();
    const std::size_t helpers = helpers_.size();
    helpers_.clear();
    GiveBackHelperConnections(helpers);
}

int THostTarget::ErrorOf() const
{
    if (!session_ || !ssh_is_connected(static_cast<ssh_session>(session_->Ssh())))
        return ECONNRESET;
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    if (const int error = SftpErrno(sftp); error != EIO)
        return error;
    // OpenSSH's server says only "failure" for a full disk (SFTP version 3 has no code for
    // it): its free space tells.
    if (sftp_extension_supported(sftp, "statvfs@openssh.com", "2")) {
        if (sftp_statvfs_t fs = sftp_statvfs(sftp, frames_.empty() ? "." : frames_.front().Remote.c_str())) {
            const bool full = fs->f_bavail == 0;
            sftp_statvfs_free(fs);
            if (full)
                return ENOSPC;
        }
    }
    return EIO;
}

bool THostTarget::Prepare(const TKeepSet* emptyWith)
{
    if (!OpenRoot())
        return false;
    return !emptyWith || EmptyFirst(session_->Sftp(), frames_.front().Remote);
}

THostEmptyResult THostTarget::CountToEmpty(std::uint64_t limit)
{
    if (frames_.empty() && !OpenRoot())
        return {0, false};
    return EmptyHostFolder(session_->Sftp(), frames_.front().Remote, listed_, KeptHere(), run_, true, limit);
}

bool THostTarget::OpenRoot()
{
    if (!refusal_.empty()) {
        run_.Fail(listed_, refusal_);
        return false;
    }
    try {
        session_ = std::make_unique<THostSession>(folder_, options_);
    } catch (const THostError& e) {
        run_.Fail(listed_, e.what());
        return false;
    }
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    // The folder named may not be a link (a local destination may not be either); looked
    // at without its trailing slashes, which would have the server follow one.
    std::string named = folder_.Path;
    while (named.size() > 1 && named.back() == '/')
        named.pop_back();
    if (named.empty())
        named = ".";
    TAttributes attrs(sftp_lstat(sftp, named.c_str()));
    const TTargetKind kind = KindOf(attrs);
    if (kind != TTargetKind::Folder) {
        if (kind == TTargetKind::None)
            run_.Fail(listed_, ErrorOf());
        else
            run_.Fail(listed_, kind == TTargetKind::Link ? texts::kReasonTargetIsLink : texts::kReasonTargetNotFolder);
        return false;
    }
    char* absolute = sftp_canonicalize_path(sftp, named.c_str());
    if (!absolute) {
        run_.Fail(listed_, ErrorOf());
        return false;
    }
    TFrame root;
    root.Remote = absolute;
    ssh_string_free_char(absolute);
    root.Folder.Shown = shown_;
    frames_.push_back(std::move(root));
    return true;
}

bool THostTarget::Enter(const std::string& name, mode_t srcMode)
{
    (void)srcMode; // given once the folder is finished (Leave)
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    const std::string remote = Here().Remote + "/" + name;
    const Path shown = Here().Folder.Shown + name + "/";
    TAttributes attrs(sftp_lstat(sftp, remote.c_str()));
    if (!attrs && ErrorOf() != ENOENT) {
        Failed(ErrorOf());
        run_.Fail(shown, ErrorOf());
        return false;
    }
    TFolderTarget target;
    target.Kind = KindOf(attrs);
    target.PlacedByThisRun = Here().Placed.count(name) > 0;
    const TFolderAction action = DecideFolder(target);
    bool made = false;
    if (action == TFolderAction::Make) {
        // Private until it is finished and gets the source folder's mode.
        if (sftp_mkdir(sftp, remote.c_str(), 0700) != SSH_OK) {
            run_.Fail(shown, ErrorOf());
            return false;
        }
        made = true;
        ++run_.Tally.Copied;
        run_.NoteEntry(TEntryOutcome::Copied, shown);
    } else if (action != TFolderAction::Enter) {
        run_.Fail(shown, ReasonOf(action));
        return false;
    }
    Here().Placed.insert(name);
    TFrame frame;
    frame.Remote = remote;
    frame.Made = made;
    frame.Folder.Shown = shown;
    frame.Folder.Fresh = made;
    frames_.push_back(std::move(frame));
    return true;
}

bool THostTarget::Leave(bool finished, int srcFd, bool report)
{
    (void)report;
    TFrame& frame = Here();
    struct stat src {};
    if (finished && frame.Made && Sys().FStat(srcFd, &src) == 0 &&
        SetModeAndTimes(static_cast<sftp_session>(session_->Sftp()), frame.Remote, src.st_mode, src) != SSH_OK)
        run_.Fail(frame.Folder.Shown, ErrorOf());
    frames_.pop_back();
    return true;
}

void THostTarget::KeepFolders(const std::vector<Path>& destinations)
{
    for (const Path& other : destinations)
        if (const std::optional<THostFolder> there = ParseHostFolder(other);
            there && there->Host == folder_.Host && there->Port == folder_.Port && there->User == folder_.User &&
            !(*there == folder_))
            keepPaths_.push_back(there->Path.empty() ? "." : there->Path);
}

std::set<std::string> THostTarget::KeptHere() const
{
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    // The other destinations on this host, by their paths there as the server resolves them
    // (one that does not exist yet is none).
    std::set<std::string> keep;
    for (const std::string& path : keepPaths_)
        if (char* absolute = sftp_canonicalize_path(sftp, path.c_str())) {
            keep.insert(absolute);
            ssh_string_free_char(absolute);
        }
    return keep;
}

bool THostTarget::EmptyFirst(void* sftp, const std::string& root)
{
    EmptyHostFolder(sftp, root, listed_, KeptHere(), run_);
    if (run_.StopRequested())
        return false;
    if (!ssh_is_connected(static_cast<ssh_session>(session_->Ssh()))) {
        dropped_ = true;
        run_.Fail(listed_, ECONNRESET);
        return false;
    }
    return true;
}

std::optional<THash128> THostTarget::SourceHash(const struct stat& src)
{
    if (!run_.Hashes || !source_)
        return std::nullopt;
    TFd own;
    struct stat st {};
    int fd = sourceFd_;
    if (fd < 0) {
        if (OpenSourceFile(*source_, own, st))
            return std::nullopt;
        fd = own.Get();
    }
    THash128 hash;
    if (run_.Hashes->Get(src, fd, hash, run_.Stop) != 0)
        return std::nullopt;
    return hash;
}

bool THostTarget::CanFlush() const
{
    return session_ && !dropped_ &&
           sftp_extension_supported(static_cast<sftp_session>(session_->Sftp()), "fsync@openssh.com", "1");
}

int THostTarget::ReadAtTop(const std::string& name, std::string& bytes)
{
    bytes.clear();
    if (dropped_ || !session_ || frames_.empty())
        return ECONNRESET;
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    const std::string path = frames_.front().Remote + "/" + name;
    TAttributes attrs(sftp_lstat(sftp, path.c_str()));
    if (!attrs)
        return ErrorOf() == ENOENT ? 0 : ErrorOf();
    if (KindOf(attrs) != TTargetKind::File || attrs->size > kWholeFileLimit)
        return 0;
    sftp_file file = sftp_open(sftp, path.c_str(), O_RDONLY, 0);
    if (!file)
        return ErrorOf();
    std::vector<char> buffer(kRequest);
    int error = 0;
    while (bytes.size() <= kWholeFileLimit) {
        const ssize_t got = sftp_read(file, buffer.data(), buffer.size());
        if (got < 0)
            error = ErrorOf();
        if (got <= 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    sftp_close(file);
    if (error)
        bytes.clear();
    return error;
}

int THostTarget::WriteAtTop(const std::string& name, const std::string& bytes)
{
    if (dropped_ || !session_ || frames_.empty())
        return ECONNRESET;
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    const std::string root = frames_.front().Remote;
    const std::string partial = root + "/" + NewPartialName();
    sftp_file file = sftp_open(sftp, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file)
        return ErrorOf();
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size();) {
        const ssize_t wrote = sftp_write(file, bytes.data() + at, std::min(kRequest, bytes.size() - at));
        ok = wrote > 0;
        at += ok ? static_cast<std::size_t>(wrote) : 0;
    }
    int error = ok ? 0 : ErrorOf();
    if (ok && run_.FlushEachFile)
        FlushFile(sftp, file, run_);
    if (sftp_close(file) != SSH_OK && ok) {
        ok = false;
        error = ErrorOf();
    }
    // Readable as a copied file is; a link or anything else of that name is replaced, never
    // written through (the new list is a file of its own, renamed over the name).
    sftp_attributes_struct attrs{};
    attrs.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
    attrs.permissions = 0644;
    if (ok && (sftp_setstat(sftp, partial.c_str(), &attrs) != SSH_OK ||
               RenameIntoPlace(sftp, partial, root + "/" + name, true, root) != SSH_OK)) {
        ok = false;
        error = ErrorOf();
    }
    if (!ok) {
        sftp_unlink(sftp, partial.c_str());
        Failed(error ? error : EIO);
        return error ? error : EIO;
    }
    return 0;
}

void THostTarget::Refuse(const Path& item, bool folder, const std::string& reason)
{
    run_.Fail(folder ? WithTrailingSlash(item) : item, reason);
}

void THostTarget::Failed(int error, const std::string& reason)
{
    if (error == ECONNRESET)
        dropped_ = true;
    if (IsDiskFull(error))
        run_.DestinationFull = true;
    (void)reason;
}

bool THostTarget::Choose(bool isLink, const struct stat& src, const Path& sourceShown, const std::string& name,
                         const std::string& linkText)
{
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    TFrame& here = Here();
    choice_ = TTargetChoice{};
    choice_.Name = name;
    TAttributes attrs(sftp_lstat(sftp, (here.Remote + "/" + name).c_str()));
    TExistingTarget existing;
    existing.Kind = KindOf(attrs);
    existing.Mode = attrs ? static_cast<mode_t>(attrs->permissions) : 0;
    existing.PlacedByThisRun = here.Placed.count(name) > 0;
    if (!attrs && ErrorOf() != ENOENT) {
        TCopyResult failed = FailedWith(ErrorOf());
        Failed(failed.Error);
        RecordOutcome(failed, choice_, name, sourceShown, here.Folder, run_);
        return false;
    }
    const std::string path = here.Remote + "/" + name;
    TPlacement placement = DecidePlacement(
        policy_, run_.SkipIdentical, isLink ? TTargetKind::Link : TTargetKind::File, existing, [&] {
            if (isLink) {
                char* text = sftp_readlink(sftp, path.c_str());
                const bool same = text && linkText == text;
                ssh_string_free_char(text);
                return same;
            }
            // SFTP version 3 keeps whole seconds.
            const struct timespec there{static_cast<time_t>(attrs->mtime), 0};
            TTimeKeeping seconds;
            seconds.Step = 1000000000LL;
            if (!SameSizeAndTime(src.st_size, src.st_mtim, static_cast<off_t>(attrs->size), there, seconds))
                return false;
            // With checks, left alone only when its content, read back, is the source's too.
            if (!run_.Verify || !run_.Hashes || !source_)
                return true;
            TFd in;
            struct stat inSt {};
            if (OpenSourceFile(*source_, in, inSt))
                return false; // the copy meets the reason
            const TCopyCheck check =
                CheckHostCopy(sftp, path, in.Get(), inSt, *run_.Hashes, run_.Stop, &run_.ReadBack);
            choice_.Verified = check.Outcome == TCheckOutcome::Equal;
            if (choice_.Verified)
                choice_.Hash = check.Source;
            return choice_.Verified;
        });
    switch (placement.Step) {
    case TPlacementStep::Unchanged:
        choice_.Unchanged = true;
        if (!isLink && run_.KeepSums)
            choice_.Hash = SourceHash(src);
        RecordUnchanged(choice_, here.Folder, run_);
        return false;
    case TPlacementStep::Numbered: {
        const TNumberedName numbered = FirstFreeNumbered(name, [&](const std::string& candidate) {
            if (candidate == name)
                return existing.Kind == TTargetKind::None ? kNameFree : kNameTaken;
            TAttributes taken(sftp_lstat(sftp, (here.Remote + "/" + candidate).c_str()));
            return taken ? kNameTaken : ErrorOf() == ENOENT ? kNameFree : ErrorOf();
        });
        choice_.Name = numbered.Name;
        if (!numbered.Error)
            return true; // written without replacing
        TCopyResult failed = FailedWith(numbered.Error);
        Failed(failed.Error);
        RecordOutcome(failed, choice_, name, sourceShown, here.Folder, run_);
        return false;
    }
    case TPlacementStep::Ask: {
        TSameName facts;
        facts.Target = here.Folder.Shown + name;
        facts.Source = sourceShown;
        facts.TargetKnown = facts.SourceKnown = true;
        facts.TargetSize = attrs->size;
        facts.SourceSize = static_cast<std::uint64_t>(src.st_size);
        facts.TargetTime = {static_cast<time_t>(attrs->mtime), 0};
        facts.SourceTime = src.st_mtim;
        const TAnswer answer = run_.Prompt.AskSameName(texts::AskOverwrite(DisplayPath(facts.Target)), facts);
        placement = Answered(existing, answer == TAnswer::Yes || answer == TAnswer::YesToAll);
        break;
    }
    case TPlacementStep::Entry: break;
    }
    choice_.Replace = placement.Replace;
    const TEntryAction action = placement.Action;
    if (action == TEntryAction::Write)
        return true;
    TCopyResult result;
    if (action == TEntryAction::Keep)
        result.Outcome = TCopyOutcome::TargetExists;
    else if (action == TEntryAction::SameFile)
        result.Outcome = TCopyOutcome::SameFile;
    else {
        result.Outcome = TCopyOutcome::Failed;
        result.Reason = ReasonOf(action);
    }
    RecordOutcome(result, choice_, name, sourceShown, here.Folder, run_);
    return false;
}

bool THostTarget::OpenPartial()
{
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    partial_ = Here().Remote + "/" + NewPartialName();
    // Exclusive and private: no one else's file is written, no one sees it half-written.
    file_ = sftp_open(sftp, partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    return file_ != nullptr;
}

void THostTarget::RemovePartial()
{
    if (file_) {
        sftp_close(static_cast<sftp_file>(file_));
        file_ = nullptr;
    }
    if (!partial_.empty() && !dropped_ && session_)
        sftp_unlink(static_cast<sftp_session>(session_->Sftp()), partial_.c_str());
    partial_.clear();
}

void THostTarget::PlacePartial(int in, const struct stat& src, const Path& sourceShown)
{
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    TCopyResult result;
    const std::string target = Here().Remote + "/" + choice_.Name;
    const bool existed = choice_.Replace && Here().Placed.count(choice_.Name) == 0 &&
                         TAttributes(sftp_lstat(sftp, target.c_str()));
    int closed = SSH_OK;
    if (file_) {
        if (run_.FlushEachFile)
            FlushFile(sftp, static_cast<sftp_file>(file_), run_);
        closed = sftp_close(static_cast<sftp_file>(file_));
        file_ = nullptr;
    }
    // With checks, the partial file is proven before it takes the name (wrong twice: the
    // file there is kept).
    TCopyResult proven;
    bool placeAnyway = false;
    if (closed == SSH_OK && run_.Verify && run_.Hashes)
        proven = ProveHostPartial(sftp, partial_, in, src, existed, run_, placeAnyway);
    // OpenSSH's server renames as rename(2) does (posix-rename@openssh.com, which libssh
    // uses where offered): the real name is the old file or the whole new one, never a part.
    if (proven.Outcome != TCopyOutcome::Copied && !placeAnyway) {
        result = proven;
        Failed(result.Error);
        RemovePartial();
    } else if (closed != SSH_OK || SetModeAndTimes(sftp, partial_, src.st_mode, src) != SSH_OK ||
        RenameIntoPlace(sftp, partial_, target, choice_.Replace, Here().Remote) != SSH_OK) {
        result.Outcome = TCopyOutcome::Failed;
        result.Error = ErrorOf();
        Failed(result.Error);
        RemovePartial();
    } else {
        partial_.clear();
        result = proven;
        result.Replaced = existed;
        Here().Placed.insert(choice_.Name);
        if (run_.KeepSums && hashing_)
            result.Hash = hasher_->Digest();
    }
    run_.BytesDone += result.Outcome == TCopyOutcome::Copied ? static_cast<std::uint64_t>(src.st_size) : 0;
    RecordOutcome(result, choice_, name_, sourceShown, Here().Folder, run_);
}

bool THostTarget::Place(const TSourceRef& source, bool isLink, const Path& sourceShown, const std::string& name,
                        const TPlanEntry& entry)
{
    (void)entry;
    if (dropped_) {
        run_.Fail(Here().Folder.Shown + name, ECONNRESET);
        ++run_.Tally.Failed;
        return true;
    }
    if (run_.StopRequested())
        return false;
    name_ = name;
    if (isLink) {
        char text[PATH_MAX + 1];
        const ssize_t len = readlinkat(source.DirFd, source.Name, text, PATH_MAX);
        struct stat st {};
        if (len < 0 || Sys().FStatAt(source.DirFd, source.Name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            RecordOutcome(FailedWith(errno, true), ChoiceNamed(name), name, sourceShown,
                          Here().Folder, run_);
            return true;
        }
        const std::string linkText(text, static_cast<std::size_t>(len));
        if (!Choose(true, st, sourceShown, name, linkText))
            return true;
        sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
        partial_ = Here().Remote + "/" + NewPartialName();
        TCopyResult result;
        // A link there before (not placed by this run) is replaced, and said so.
        result.Replaced = choice_.Replace && Here().Placed.count(choice_.Name) == 0 &&
                          TAttributes(sftp_lstat(sftp, (Here().Remote + "/" + choice_.Name).c_str()));
        if (sftp_symlink(sftp, linkText.c_str(), partial_.c_str()) != SSH_OK ||
            RenameIntoPlace(sftp, partial_, Here().Remote + "/" + choice_.Name, choice_.Replace, Here().Remote) !=
                SSH_OK) {
            result = FailedWith(ErrorOf());
            Failed(result.Error);
            RemovePartial();
        } else {
            partial_.clear();
            Here().Placed.insert(choice_.Name);
        }
        RecordOutcome(result, choice_, name, sourceShown, Here().Folder, run_);
        return true;
    }
    TFd in;
    struct stat src {};
    if (auto failed = OpenSourceFile(source, in, src)) {
        RecordOutcome(*failed, ChoiceNamed(name), name, sourceShown, Here().Folder, run_);
        return true;
    }
    sourceFd_ = in.Get();
    BeginShared(source, name, src, sourceShown);
    sourceFd_ = -1;
    if (!Writing())
        return true;
    if (CopyShared(in.Get(), src) == ECANCELED) {
        DropShared();
        run_.StoppedAt(Here().Folder.Shown + name);
        return false;
    }
    if (Writing())
        FinishShared(in.Get(), src, name, sourceShown, true);
    return true;
}

void THostTarget::BeginShared(const TSourceRef& source, const std::string& name, const struct stat& src,
                              const Path& shown)
{
    source_ = &source;
    struct TForget {
        const TSourceRef*& Source;
        ~TForget() { Source = nullptr; }
    } forget{source_};
    hashing_ = run_.KeepSums;
    hashedTo_ = 0;
    if (hashing_) {
        if (!hasher_)
            hasher_ = std::make_unique<THasher>();
        hasher_->Reset();
    }
    if (dropped_) {
        run_.Fail(Here().Folder.Shown + name, ECONNRESET);
        ++run_.Tally.Failed;
        return;
    }
    name_ = name;
    sourceShown_ = shown;
    if (!Choose(false, src, shown, name, {}))
        return;
    if (!OpenPartial()) {
        TCopyResult failed = FailedWith(ErrorOf());
        Failed(failed.Error);
        partial_.clear();
        RecordOutcome(failed, choice_, name, shown, Here().Folder, run_);
    }
}

int THostTarget::CopyShared(int in, const struct stat& src)
{
    std::vector<char> buffer(kRequest);
    for (off_t at = 0; at < src.st_size && Writing();) {
        if (run_.Pause)
            run_.Pause->Pass(run_.Stop); // a pause holds the copy between two requests
        if (run_.StopRequested())
            return ECANCELED;
        const ssize_t got = Sys().PRead(in, buffer.data(), buffer.size(), at);
        if (got <= 0) {
            const int error = got < 0 ? errno : EIO;
            RemovePartial();
            RecordOutcome(FailedWith(error, true), choice_, name_, sourceShown_, Here().Folder, run_);
            return 0;
        }
        TakeChunk(buffer.data(), static_cast<std::size_t>(got), at);
        at += got;
    }
    return 0;
}

void THostTarget::TakeChunk(const char* data, std::size_t len, off_t at)
{
    if (!file_)
        return;
    sftp_file file = static_cast<sftp_file>(file_);
    if (sftp_tell64(file) != static_cast<uint64_t>(at))
        sftp_seek64(file, static_cast<uint64_t>(at));
    if (hashing_) {
        // The bytes written, in file order; a hole skipped reads as zeros.
        if (at < hashedTo_)
            hashing_ = false;
        else {
            hasher_->UpdateZeros(at - hashedTo_);
            hasher_->Update(data, len);
            hashedTo_ = at + static_cast<off_t>(len);
        }
    }
    while (len > 0) {
        const ssize_t wrote = sftp_write(file, data, len);
        if (wrote <= 0) {
            TCopyResult failed = FailedWith(ErrorOf());
            Failed(failed.Error);
            RemovePartial();
            RecordOutcome(failed, choice_, name_, sourceShown_, Here().Folder, run_);
            return;
        }
        data += wrote;
        len -= static_cast<std::size_t>(wrote);
    }
}

void THostTarget::ExtendShared(off_t size)
{
    if (!file_)
        return;
    sftp_attributes_struct attrs{};
    attrs.flags = SSH_FILEXFER_ATTR_SIZE;
    attrs.size = static_cast<uint64_t>(size);
    if (hashing_ && size > hashedTo_) {
        hasher_->UpdateZeros(size - hashedTo_);
        hashedTo_ = size;
    }
    if (sftp_setstat(static_cast<sftp_session>(session_->Sftp()), partial_.c_str(), &attrs) != SSH_OK) {
        TCopyResult failed = FailedWith(ErrorOf());
        Failed(failed.Error);
        RemovePartial();
        RecordOutcome(failed, choice_, name_, sourceShown_, Here().Folder, run_);
    }
}

void THostTarget::FinishShared(int in, const struct stat& src, const std::string& /*name*/, const Path& shown,
                               bool /*noAttributes*/)
{
    if (Writing())
        PlacePartial(in, src, shown);
}

void THostTarget::DropShared()
{
    if (file_ || !partial_.empty())
        RemovePartial();
}

bool THostTarget::PlacesAtOnce()
{
    // In a folder that was there, each name is decided on its own (by the helper that places
    // it): so only under a policy that neither asks (questions go one at a time, in order)
    // nor numbers (a numbered name could be another entry's of the same run).
    // With checks, a file left as it is by skip identical is read back first, which the
    // entry-by-entry path does.
    const bool decidedAlone = (policy_ == sfOverwrite || policy_ == sfSkip) && !(run_.Verify && run_.SkipIdentical);
    return !dropped_ && options_.FilesInFlight > 1 && frames_.size() > 1 && (Here().Made || decidedAlone);
}

void THostTarget::PlaceAtOnce(std::vector<TEntryJob> jobs, int /*srcDir*/,
                              std::function<void(std::vector<TEntryJob>&)> recorded)
{
    // The helpers' connections, made once, all at the same time, as many as the process's
    // bound leaves; one that cannot be made leaves fewer (the destination's own connection
    // stands).
    if (helpers_.empty() && !askedHelpers_) {
        askedHelpers_ = true;
        const std::size_t granted = TakeHelperConnections(options_.FilesInFlight);
        std::vector<std::unique_ptr<THostSession>> made(granted);
        std::vector<std::thread> connecting;
        for (auto& slot : made)
            connecting.emplace_back([&slot, this] {
                try {
                    slot = std::make_unique<THostSession>(folder_, options_);
                } catch (const THostError&) {
                }
            });
        for (std::thread& t : connecting)
            t.join();
        for (auto& slot : made)
            if (slot)
                helpers_.push_back(std::move(slot));
        GiveBackHelperConnections(granted - helpers_.size());
    }
    TAtOnceFolder folder;
    folder.Remote = Here().Remote;
    folder.Made = Here().Made;
    folder.Policy = policy_;
    folder.SkipIdentical = run_.SkipIdentical;
    folder.Placed = &Here().Placed;
    if (helpers_.empty()) {
        for (TEntryJob& job : jobs)
            PutEntry(static_cast<sftp_session>(session_->Sftp()), folder, job, run_);
    } else {
        // Each helper takes the next entry not yet taken.
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> working;
        for (auto& helper : helpers_)
            working.emplace_back([&, sftp = static_cast<sftp_session>(helper->Sftp())] {
                for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();)
                    PutEntry(sftp, folder, jobs[i], run_);
            });
        for (std::thread& t : working)
            t.join();
    }
    // Recorded here, in walk order, as one after another would have been.
    for (TEntryJob& job : jobs) {
        if (job.Choice.Unchanged) {
            job.Result = RecordUnchanged(job.Choice, Here().Folder, run_);
            continue;
        }
        if (job.Copy.Outcome == TCopyOutcome::Copied)
            Here().Placed.insert(job.Name);
        job.Result = RecordOutcome(job.Copy, job.Choice, job.Name, job.SourceShown, Here().Folder, run_);
    }
    recorded(jobs);
}

} // namespace fanout
