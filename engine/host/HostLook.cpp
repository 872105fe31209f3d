/*
 * Gives the dry run its view of a host folder over SFTP. Open connects, checks with lstat that the
 * destination is a folder and not a link, and keeps its canonical absolute path. Look and ReadLink
 * then work on names joined to the deepest folder entered. Enter and Leave push and pop paths_
 * instead of holding folders open, so the calls must nest as Enter, Look..., Leave. Identities are
 * made up: device -2 and a hash of the host and the path.
 */
#include "HostLook.h"

#include "HostErrno.h"
#include "PathNames.h"
#include "UserTexts.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cerrno>
#include <functional>

namespace fanout {

namespace {

// The attributes the server sent, as lstat would give them: its type, permission bits,
// size and modification time (whole seconds).
struct stat StatOf(sftp_attributes a)
{
    struct stat st {};
    mode_t type = 0;
    switch (a->type) {
    case SSH_FILEXFER_TYPE_REGULAR: type = S_IFREG; break;
    case SSH_FILEXFER_TYPE_SYMLINK: type = S_IFLNK; break;
    case SSH_FILEXFER_TYPE_DIRECTORY: type = S_IFDIR; break;
    default: type = S_IFIFO; break; // something else: neither file, link nor folder
    }
    // Only the permission bits come from the server's mode; the type bits always come from the
    // SFTP type above.
    st.st_mode = type | (static_cast<mode_t>(a->permissions) & 07777);
    st.st_size = static_cast<off_t>(a->size);
    st.st_mtim = {static_cast<time_t>(a->mtime), 0};
    st.st_atim = {static_cast<time_t>(a->atime), 0};
    return st;
}

} // namespace

THostLook::THostLook(THostFolder folder, THostOptions options)
    : folder_(std::move(folder)), options_(std::move(options))
{
    options_.RecordNewHosts = false; // a look writes nothing, known_hosts included
}

THostLook::~THostLook() = default;

TTimeKeeping THostLook::Keeping() const
{
    TTimeKeeping seconds;
    // Times are compared in steps of 10^9 nanoseconds, one second, since StatOf always leaves the
    // nanoseconds at zero.
    seconds.Step = 1000000000LL;
    return seconds;
}

std::string THostLook::NoEmptying() const { return texts::kHostEmptyingNotPreviewed; }

int THostLook::ErrorOf() const
{
    // A lost connection takes precedence over whatever SFTP status is left, and a call before
    // Open, with no session yet, reports the same.
    if (!session_ || !ssh_is_connected(static_cast<ssh_session>(session_->Ssh())))
        return ECONNRESET;
    return SftpErrnoOf(session_->Sftp());
}

TFileId THostLook::IdOf(const std::string& remote) const
{
    // Devices -1 and -2 are no file system's: -1 is the dry run's planned folders.
    const std::string key = HostShown(folder_) + "\n" + remote;
    // The key joins HostShown and the path, so one path gives one id every time, and the same path
    // on two hosts gives two ids.
    return {static_cast<dev_t>(-2), static_cast<ino_t>(std::hash<std::string>()(key))};
}

bool THostLook::Open(std::string& reason)
{
    try {
        session_ = std::make_unique<THostSession>(folder_, options_);
    } catch (const THostError& e) {
        reason = e.what();
        return false;
    }
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    // An empty Path means the login folder, which SFTP names ".".
    const std::string named = folder_.Path.empty() ? "." : folder_.Path;
    sftp_attributes attrs = sftp_lstat(sftp, named.c_str());
    if (!attrs) {
        reason = SystemReason(ErrorOf());
        return false;
    }
    const struct stat st = StatOf(attrs);
    sftp_attributes_free(attrs);
    if (!S_ISDIR(st.st_mode)) {
        reason = S_ISLNK(st.st_mode) ? texts::kReasonTargetIsLink : texts::kReasonTargetNotFolder;
        return false;
    }
    // The canonical absolute path becomes the base every later name is joined to, so "." or a
    // relative path is resolved once, here.
    char* absolute = sftp_canonicalize_path(sftp, named.c_str());
    if (!absolute) {
        reason = SystemReason(ErrorOf());
        return false;
    }
    paths_.push_back(absolute);
    ssh_string_free_char(absolute);
    // Read-only is learned only through the statvfs extension; without it, readOnly_ stays false.
    if (sftp_extension_supported(sftp, "statvfs@openssh.com", "2"))
        if (sftp_statvfs_t fs = sftp_statvfs(sftp, paths_.front().c_str())) {
            readOnly_ = (fs->f_flag & SSH_FXE_STATVFS_ST_RDONLY) != 0;
            sftp_statvfs_free(fs);
        }
    return true;
}

int THostLook::Look(const std::string& name, struct stat& st)
{
    sftp_session sftp = static_cast<sftp_session>(session_->Sftp());
    // Names are joined to the deepest folder entered, and st_dev is set to -2 to match IdOf's
    // device.
    sftp_attributes attrs = sftp_lstat(sftp, (paths_.back() + "/" + name).c_str());
    if (!attrs)
        return ErrorOf();
    st = StatOf(attrs);
    st.st_dev = static_cast<dev_t>(-2);
    sftp_attributes_free(attrs);
    return 0;
}

int THostLook::ReadLink(const std::string& name, off_t /*size*/, std::string& text)
{
    char* got = sftp_readlink(static_cast<sftp_session>(session_->Sftp()), (paths_.back() + "/" + name).c_str());
    if (!got)
        return ErrorOf();
    text = got;
    ssh_string_free_char(got);
    return 0;
}

int THostLook::Enter(const std::string& name, TFileId& id, bool& mountPoint)
{
    // Looked at as a folder just before, by lstat; SFTP cannot hold it open meanwhile.
    paths_.push_back(paths_.back() + "/" + name);
    id = IdOf(paths_.back());
    mountPoint = false;
    return 0;
}

bool THostLook::Leave()
{
    // Always succeeds, since Enter holds nothing open that would need closing.
    paths_.pop_back();
    return true;
}

} // namespace fanout
