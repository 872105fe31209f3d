#include "HostCheck.h"

#include "HostErrno.h"
#include "PathNames.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <vector>

namespace fanout {

namespace {

// Each read request, and how many are in flight at once: 16 × 64 KiB, about what a host
// 2 ms away gives in 2 ms on a gigabit link.
constexpr uint32_t kBlock = 64 * 1024;
constexpr std::size_t kAhead = 16;

std::mutex hookLock;
std::function<void(const std::string&)> beforeCheck;

// A request that failed: its errno, EIO where the server said nothing more.
int FailureOf(sftp_session sftp)
{
    const int error = SftpErrnoOf(sftp);
    return error ? error : EIO;
}

// Hashes the open file from its start, kAhead requests ahead of the answers. A short
// answer before the end (a server may send less than asked) drops the requests after it
// and asks again from where it ended. 0, ECANCELED or the errno.
int HashRemote(sftp_session sftp, sftp_file file, THash128& out, const std::atomic<bool>* stop,
               std::atomic<std::uint64_t>* readBack)
{
    THasher hasher;
    std::vector<char> buffer(kBlock);
    std::deque<uint32_t> pending;
    uint64_t hashed = 0;
    bool ended = false;
    int error = 0;
    auto drain = [&] {
        while (!pending.empty()) {
            sftp_async_read(file, buffer.data(), kBlock, pending.front());
            pending.pop_front();
        }
    };
    while (!ended && !error) {
        while (pending.size() < kAhead) {
            const int id = sftp_async_read_begin(file, kBlock);
            if (id < 0) {
                error = FailureOf(sftp);
                break;
            }
            pending.push_back(static_cast<uint32_t>(id));
        }
        if (error || pending.empty())
            break;
        if (stop && stop->load(std::memory_order_relaxed)) {
            error = ECANCELED;
            break;
        }
        const int got = sftp_async_read(file, buffer.data(), kBlock, pending.front());
        pending.pop_front();
        if (got < 0) {
            error = FailureOf(sftp);
            break;
        }
        if (got == 0) {
            ended = true;
            break;
        }
        hasher.Update(buffer.data(), static_cast<std::size_t>(got));
        hashed += static_cast<uint64_t>(got);
        if (readBack)
            *readBack += static_cast<uint64_t>(got);
        if (static_cast<uint32_t>(got) < kBlock) { // short: ask again from its end
            drain();
            sftp_seek64(file, hashed);
        }
    }
    drain();
    if (error)
        return error;
    out = hasher.Digest();
    return 0;
}

// Writes the file at path on the host once more, whole, from in (size bytes). 0 or the errno.
int WriteAgain(sftp_session sftp, const std::string& path, int in, off_t size)
{
    sftp_file file = sftp_open(sftp, path.c_str(), O_WRONLY | O_TRUNC, 0);
    if (!file)
        return FailureOf(sftp);
    std::vector<char> buffer(kBlock);
    int error = 0;
    for (off_t at = 0; !error && at < size;) {
        const ssize_t got = Sys().PRead(in, buffer.data(), buffer.size(), at);
        if (got <= 0)
            error = got < 0 ? errno : EIO;
        else if (sftp_write(file, buffer.data(), static_cast<std::size_t>(got)) != got)
            error = FailureOf(sftp);
        else
            at += got;
    }
    if (sftp_close(file) != SSH_OK && !error)
        error = FailureOf(sftp);
    return error;
}

} // namespace

void SetBeforeHostCheck(std::function<void(const std::string& path)> hook)
{
    std::lock_guard<std::mutex> hold(hookLock);
    beforeCheck = std::move(hook);
}

TCopyCheck CheckHostCopy(void* session, const std::string& path, int in, const struct stat& src,
                         TSourceHashes& hashes, const std::atomic<bool>* stop, std::atomic<std::uint64_t>* readBack)
{
    sftp_session sftp = static_cast<sftp_session>(session);
    TCopyCheck check;
    if ((check.Error = hashes.Get(src, in, check.Source, stop)))
        return check;
    {
        std::lock_guard<std::mutex> hold(hookLock);
        if (beforeCheck)
            beforeCheck(path);
    }
    sftp_file file = sftp_open(sftp, path.c_str(), O_RDONLY, 0);
    if (!file) {
        check.Error = FailureOf(sftp);
        return check;
    }
    check.Error = HashRemote(sftp, file, check.Copy, stop, readBack);
    sftp_close(file);
    if (!check.Error)
        check.Outcome = check.Copy == check.Source ? TCheckOutcome::Equal : TCheckOutcome::Differs;
    return check;
}

TCopyResult ProveHostPartial(void* sftp, const std::string& partial, int in, const struct stat& src, bool replacing,
                             TRunContext& run, bool& placeAnyway)
{
    placeAnyway = false;
    TCopyResult result;
    TCopyResult failed;
    failed.Outcome = TCopyOutcome::Failed;
    const TCopyCheck check = CheckHostCopy(sftp, partial, in, src, *run.Hashes, run.Stop, &run.ReadBack);
    if (check.Outcome == TCheckOutcome::Equal) {
        result.Verified = true;
        result.Hash = check.Source;
        return result;
    }
    if (check.Outcome == TCheckOutcome::Failed) {
        if (check.Error == ECANCELED) {
            result.Outcome = TCopyOutcome::Stopped; // stopped before it was placed
            return result;
        }
        failed.Error = check.Error;
        failed.SourceSide = check.Error == ESTALE; // the source's, not the copy's
        failed.Reason = check.Error == ESTALE ? std::string(texts::kReasonChanged)
                                              : std::string(texts::kReasonVerifyFailed) + "（" +
                                                    SystemReason(check.Error) + "）";
        return failed;
    }
    // Wrong: written once more and checked again; placed only when right now.
    std::string reason = std::string(texts::kReasonVerifyFailed) +
                         texts::FormatArgs(texts::kVerifyHashes, {HexOf(check.Source), HexOf(check.Copy)});
    if (const int err = WriteAgain(static_cast<sftp_session>(sftp), partial, in, src.st_size)) {
        failed.Error = err;
        failed.Reason = reason + "；" + SystemReason(err);
        return failed;
    }
    const TCopyCheck second = CheckHostCopy(sftp, partial, in, src, *run.Hashes, run.Stop, &run.ReadBack);
    if (second.Outcome == TCheckOutcome::Equal) {
        placeAnyway = true;
        reason += texts::kVerifyAgainEqual;
    } else if (second.Outcome == TCheckOutcome::Differs) {
        reason += replacing ? texts::kVerifyAgainDiffersKept : texts::kVerifyAgainDiffers;
    } else {
        reason += "；" + SystemReason(second.Error);
    }
    failed.Reason = std::move(reason);
    return failed;
}

} // namespace fanout
