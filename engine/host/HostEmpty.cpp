/*
 * Removes everything inside a folder on an SFTP host, depth first, or in count-only mode counts
 * what would go, up to a limit. EmptyHostFolder refuses the root and then lets one THostEmptying
 * walk it. Empty lists names in sorted order and hands each to RemoveEntry, which unlinks files
 * and links and recurses into folders before removing them. Failures, a stop and the count limit
 * set flags shared by the whole walk, and Result reports the items and whether nothing was left
 * behind.
 */
#include "HostEmpty.h"

#include "HostErrno.h"
#include "PathNames.h"
#include "UserTexts.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace fanout {

namespace {

class THostEmptying {
public:
    THostEmptying(sftp_session sftp, const std::set<std::string>& keep, TRunContext& run, bool countOnly,
                  std::uint64_t limit)
        : sftp_(sftp), keep_(keep), run_(run), countOnly_(countOnly), limit_(limit)
    {
    }

    // Empties the folder at remote (shown as shown, ending in "/"); true when all it held is gone.
    bool Empty(const std::string& remote, const Path& shown)
    {
        std::vector<std::string> names;
        if (const int error = NamesOf(remote, names); error != 0)
            return Failed(shown, error, true);
        bool allGone = true;
        for (const std::string& name : names) {
            // Once a stop or the count limit is hit anywhere below, every remaining name in each
            // folder up the chain is skipped.
            if (Over())
                return false;
            if (run_.StopRequested()) {
                stopped_ = true;
                run_.StoppedAt(shown + name);
                return false;
            }
            allGone = RemoveEntry(remote + "/" + name, shown + name) && allGone;
        }
        return allGone;
    }

    // A stop or reaching the limit makes the result incomplete even without a failure: with limit
    // 3 and five files to count, items is 3 and complete is false.
    THostEmptyResult Result() const { return {items_, complete_ && !Over()}; }
    bool Stopped() const { return stopped_; }

private:
    bool Over() const { return stopped_ || full_; }

    int NamesOf(const std::string& remote, std::vector<std::string>& names)
    {
        sftp_dir dir = sftp_opendir(sftp_, remote.c_str());
        if (!dir)
            return SftpErrnoOf(sftp_);
        while (sftp_attributes a = sftp_readdir(sftp_, dir)) {
            const std::string name = a->name ? a->name : "";
            sftp_attributes_free(a);
            // Dot entries, empty names and any name holding a slash are dropped, so a name joined
            // to its folder path always stays one level below it.
            if (name != "." && name != ".." && !name.empty() && name.find('/') == std::string::npos)
                names.push_back(name);
        }
        const bool whole = sftp_dir_eof(dir);
        const int error = whole ? 0 : SftpErrnoOf(sftp_);
        sftp_closedir(dir);
        std::sort(names.begin(), names.end());
        // A listing that stopped before end-of-directory is a failure, EIO where the server gave
        // no errno. Sorting makes the removal order the same on every run.
        return whole ? 0 : (error ? error : EIO);
    }

    // A name that stays, with why; false.
    bool Failed(const Path& item, int error, bool folder = false)
    {
        complete_ = false;
        if (countOnly_)
            return false;
        run_.Fail(item, error);
        run_.NoteEntry(TEntryOutcome::Failed, folder ? WithTrailingSlash(item) : item, error);
        return false;
    }

    // One removal; true when the name is gone.
    bool Removed(const std::string& remote, const Path& item, bool folder)
    {
        // In count-only mode nothing is removed: the name is counted, and the walk turns full once
        // items reaches the limit.
        if (countOnly_ && items_ >= limit_) {
            full_ = true;
            return false;
        }
        if (!countOnly_) {
            const int done = folder ? sftp_rmdir(sftp_, remote.c_str()) : sftp_unlink(sftp_, remote.c_str());
            if (done != SSH_OK) {
                const int error = SftpErrnoOf(sftp_);
                // A name already gone (ENOENT) counts as removed but adds nothing to items. Failed
                // always returns false.
                return error == ENOENT || Failed(item, error, folder);
            }
        }
        ++items_;
        run_.NoteEntry(TEntryOutcome::Removed, folder ? WithTrailingSlash(item) : item);
        return true;
    }

    bool RemoveEntry(const std::string& remote, const Path& item)
    {
        sftp_attributes a = sftp_lstat(sftp_, remote.c_str());
        if (!a) {
            const int error = SftpErrnoOf(sftp_);
            return error == ENOENT || Failed(item, error);
        }
        const bool folder = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
        sftp_attributes_free(a);
        // A link (to a folder or not) is removed as a link, never entered.
        if (!folder)
            return Removed(remote, item, false);
        const Path shown = item + "/";
        // Kept folders are matched by their remote path as built here: root, then "/" and each
        // name.
        const bool kept = keep_.count(remote) > 0;
        std::vector<std::string> names;
        if (const int error = NamesOf(remote, names); error != 0) {
            // A folder that cannot be read goes when it is empty, as with rm -rf.
            if (kept || countOnly_)
                return Failed(item, error, true);
            if (sftp_rmdir(sftp_, remote.c_str()) == SSH_OK) {
                ++items_;
                run_.NoteEntry(TEntryOutcome::Removed, shown);
                return true;
            }
            return Failed(item, error, true);
        }
        const bool allGone = Empty(remote, shown);
        // A kept folder has its contents emptied but stays. Returning false also keeps every
        // folder above it.
        if (kept) {
            run_.NoteEntry(TEntryOutcome::Kept, shown);
            return false;
        }
        run_.KeepAlive();
        // The folder itself goes only when everything below it went and no stop or limit came in
        // between.
        return allGone && !Over() && Removed(remote, item, true);
    }

    sftp_session sftp_;
    const std::set<std::string>& keep_;
    TRunContext& run_;
    bool countOnly_;
    std::uint64_t limit_;
    std::uint64_t items_ = 0;
    bool complete_ = true;
    bool full_ = false;
    bool stopped_ = false;
};

} // namespace

THostEmptyResult EmptyHostFolder(void* sftp, const std::string& root, const Path& shown,
                                 const std::set<std::string>& keep, TRunContext& run, bool countOnly,
                                 std::uint64_t limit)
{
    // Only "/" and the empty path are refused; in count-only mode the refusal reports nothing.
    if (root == "/" || root.empty()) {
        if (!countOnly) {
            run.Fail(shown, texts::kReasonRootRefused);
            run.NoteEntry(TEntryOutcome::Failed, WithTrailingSlash(shown));
        }
        return {0, false};
    }
    THostEmptying emptying(static_cast<sftp_session>(sftp), keep, run, countOnly, limit);
    emptying.Empty(root, WithTrailingSlash(shown));
    return emptying.Result();
}

} // namespace fanout
