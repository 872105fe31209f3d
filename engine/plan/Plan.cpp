/*
 * Builds the plan with one depth-first walk per listed source, appending every entry to
 * TPlan::Entries and its name to the shared Names string. TPlanner holds the walk's state: a
 * TDirStack of open folders, one TFrame per open level recording which child comes next, and
 * path_, the folder shown in failures. A folder's children are listed and appended in one go
 * before any of them is entered, so they form one consecutive range. Descendants is summed
 * bottom-up as each folder is left. BuildPlan feeds the sources to one planner in list order.
 */
#include "Plan.h"

#include "DirStack.h"
#include "Fd.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace fanout {

// Only "." and ".." are resolved through realpath; when that fails, the "." or ".." itself is
// returned.
std::string FolderSourceName(const Path& listed)
{
    std::string name = LastNameOf(listed);
    if (name != "." && name != "..")
        return name;
    char* real = ::realpath(listed.c_str(), nullptr);
    if (!real)
        return name;
    std::string resolved = real;
    std::free(real);
    return LastNameOf(resolved);
}

namespace {

class TPlanner {
public:
    TPlanner(TPlan& plan, const std::atomic<bool>* stop) : plan_(plan), stop_(stop) {}

    void AddSource(const Path& listed)
    {
        // Each call pushes one TPlanSource, even when the source fails, in which case Usable stays
        // false.
        TPlanSource source{listed, {}, 0, false};
        struct stat st {};
        // Flags 0 follow a listed link, so a link to a folder is planned as that folder.
        if (Sys().FStatAt(AT_FDCWD, listed.c_str(), &st, 0) != 0) {
            Fail(listed, {}, errno);
        } else if (S_ISDIR(st.st_mode)) {
            source.Name = FolderSourceName(listed);
            // A folder whose name comes out empty or "/" is refused and left unusable rather than
            // copied under no name.
            if (source.Name.empty() || source.Name == "/")
                plan_.Failures.push_back({listed, texts::kDriveRefused, 0});
            else
                source.Usable = PlanFolder(listed, source);
        } else if (S_ISREG(st.st_mode)) {
            // A listed file is its own root entry and counts as one item; Append adds its bytes.
            source.Name = FileNamePart(listed);
            source.Root = Append(source.Name, st);
            source.Usable = true;
            ++plan_.Items;
        } else {
            // Anything else listed, such as a device, pipe or socket, is reported and left
            // unusable.
            Fail(listed, texts::kReasonNotRegular, 0);
        }
        plan_.Sources.push_back(std::move(source));
    }

private:
    // One level of the walk: Entry is the folder's index, and Next is the offset of its next child
    // within its child range.
    struct TFrame {
        std::uint32_t Entry;
        std::uint32_t Next = 0;
        std::size_t PathLength; // length of path_ for this folder, ending in "/"
    };

    // An empty reason means the system's text for error is used.
    void Fail(const Path& item, const std::string& reason, int error)
    {
        plan_.Failures.push_back({item, reason.empty() ? SystemReason(error) : reason, error});
    }

    // Returns the new entry's index. Only regular files carry a Size, so a folder whose st_size is
    // 4096 adds 0 to Bytes. NameLength fits because one name is at most NAME_MAX bytes, as
    // asserted beside TPlanEntry.
    std::uint32_t Append(const std::string& name, const struct stat& st)
    {
        TPlanEntry entry;
        entry.NameAt = static_cast<std::uint32_t>(plan_.Names.size());
        entry.NameLength = static_cast<std::uint16_t>(name.size());
        plan_.Names += name;
        entry.Kind = KindOfMode(st.st_mode);
        entry.Mode = st.st_mode;
        entry.Uid = st.st_uid;
        entry.Gid = st.st_gid;
        entry.Id = {st.st_dev, st.st_ino};
        entry.Size = entry.Kind == TEntryKind::File ? st.st_size : 0;
        entry.Atime = st.st_atim;
        entry.Mtime = st.st_mtim;
        plan_.Bytes += static_cast<std::uint64_t>(entry.Size);
        plan_.Entries.push_back(entry);
        return static_cast<std::uint32_t>(plan_.Entries.size() - 1);
    }

    bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

    // Lists the open folder top into consecutive children of entry.
    void ListChildren(std::uint32_t entry, int dirFd)
    {
        std::vector<std::string> names;
        if (int err = ReadFolderNames(dirFd, names)) {
            MarkUnreadable(entry, err);
            return;
        }
        // Sorting gives the children in name order, whatever order the file system returns them
        // in.
        std::sort(names.begin(), names.end());
        const auto first = static_cast<std::uint32_t>(plan_.Entries.size());
        for (const std::string& name : names) {
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW: a link below a source is planned as a link and never followed.
            if (Sys().FStatAt(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) // gone since the listing: nothing to copy
                    Fail(path_ + name, {}, errno);
                continue;
            }
            // Special files are reported here, once for the run, and left out of the plan.
            if (KindOfMode(st.st_mode) == TEntryKind::Other) {
                Fail(path_ + name, texts::kReasonNotRegular, 0);
                continue;
            }
            Append(name, st);
        }
        // Nothing else is appended between first and here, so exactly these entries are the
        // children.
        plan_.Entries[entry].FirstChild = first;
        plan_.Entries[entry].ChildCount = static_cast<std::uint32_t>(plan_.Entries.size() - first);
    }

    void MarkUnreadable(std::uint32_t entry, int error)
    {
        plan_.Entries[entry].Unreadable = true;
        // path_ ends in "/", which is dropped for display unless path_ is "/" alone.
        Fail(path_.size() > 1 ? path_.substr(0, path_.size() - 1) : path_,
             std::string(texts::kReasonCannotEnter) + "（" + SystemReason(error) + "）", error);
    }

    bool PlanFolder(const Path& listed, TPlanSource& source)
    {
        // No O_NOFOLLOW here: a listed source that is a link is entered.
        TFd root(Sys().OpenAt(AT_FDCWD, listed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
        struct stat st {};
        if (!root || Sys().FStat(root.Get(), &st) != 0) {
            Fail(listed, std::string(texts::kReasonCannotEnter) + "（" + SystemReason(errno) + "）", errno);
            return false;
        }
        // The root takes the stat of the opened descriptor rather than of the path, so it
        // describes what is actually walked.
        source.Root = Append(source.Name, st);
        path_ = WithTrailingSlash(listed);
        TDirStack stack;
        stack.Push(std::move(root), st);
        std::vector<TFrame> frames{{source.Root, 0, path_.size()}};
        ListChildren(source.Root, stack.Top());
        while (!frames.empty()) {
            // A stop leaves the loop with frames still open; plan_.Stopped keeps BuildPlan from
            // starting another source.
            if (Stopped()) {
                plan_.Stopped = true;
                break;
            }
            TFrame& frame = frames.back();
            const TPlanEntry& folder = plan_.Entries[frame.Entry];
            // Next is advanced before a child is entered, so after an early end Next also counts
            // the child that was in progress.
            if (frame.Next < folder.ChildCount) {
                std::uint32_t child = folder.FirstChild + frame.Next++;
                if (plan_.Entries[child].Kind == TEntryKind::Folder)
                    Enter(child, stack, frames);
                continue;
            }
            // Every child folder has already been left, so the Descendants summed here are final.
            FinishFolder(frame.Entry);
            frames.pop_back();
            if (int err = stack.Pop()) {
                // The folder above was moved while it was walked: what is below it now
                // is not what the walk entered.
                Fail(path_.substr(0, frames.empty() ? path_.size() : frames.back().PathLength), texts::kReasonChanged, err);
                // Each open folder's ChildCount is cut to Next, so Descendants and Items count
                // only the children handed out before the change.
                for (TFrame& left : frames)
                    plan_.Entries[left.Entry].ChildCount = left.Next;
                while (!frames.empty()) {
                    FinishFolder(frames.back().Entry);
                    frames.pop_back();
                }
                break;
            }
            // Returns path_ to the parent folder, whose remaining children may still be entered.
            if (!frames.empty())
                path_.resize(frames.back().PathLength);
        }
        // Counts the root plus everything below it.
        plan_.Items += 1 + plan_.Entries[source.Root].Descendants;
        return true;
    }

    void Enter(std::uint32_t child, TDirStack& stack, std::vector<TFrame>& frames)
    {
        const std::string name = plan_.NameString(plan_.Entries[child]);
        // path_ is rebuilt from the parent's length because it may still hold a sibling's name.
        path_.resize(frames.back().PathLength);
        path_ += name;
        path_ += '/';
        TFd fd;
        struct stat st {};
        if (int err = stack.OpenChild(name.c_str(), fd, st)) {
            // ELOOP or ENOTDIR mean the name no longer opens as a folder, so it is reported as
            // changed rather than as unreadable.
            if (err == ELOOP || err == ENOTDIR) {
                plan_.Entries[child].Unreadable = true;
                Fail(path_.substr(0, path_.size() - 1), texts::kReasonChanged, err);
            } else {
                MarkUnreadable(child, err);
            }
            path_.resize(frames.back().PathLength);
            return;
        }
        // The folder opened must be the one listed. A different device or inode means it was
        // replaced between listing and entering, so it is skipped.
        if (TFileId{st.st_dev, st.st_ino} != plan_.Entries[child].Id) {
            plan_.Entries[child].Unreadable = true;
            Fail(path_.substr(0, path_.size() - 1), texts::kReasonChanged, 0);
            path_.resize(frames.back().PathLength);
            return;
        }
        stack.Push(std::move(fd), st);
        frames.push_back({child, 0, path_.size()});
        // The children are listed right after the push, so they are appended consecutively before
        // any grandchild.
        ListChildren(child, stack.Top());
    }

    void FinishFolder(std::uint32_t entry)
    {
        TPlanEntry& folder = plan_.Entries[entry];
        // Children plus their descendants: for example, two children, one of them a folder holding
        // three files, give 2 + 3 = 5. The sum is taken in 64 bits and clamped to the 32-bit
        // field.
        std::uint64_t below = folder.ChildCount;
        for (std::uint32_t i = 0; i < folder.ChildCount; ++i)
            below += plan_.Entries[folder.FirstChild + i].Descendants;
        folder.Descendants = static_cast<std::uint32_t>(std::min<std::uint64_t>(below, UINT32_MAX));
    }

    TPlan& plan_;
    const std::atomic<bool>* stop_;
    std::string path_; // the folder being planned, shown in failures, ending in "/"
};

} // namespace

// Sources are planned in list order into one plan. A plan.Stopped set by a walk also ends this
// loop, so a stop in mid-walk starts no further source.
TPlan BuildPlan(const std::vector<Path>& sources, const std::atomic<bool>* stop)
{
    TPlan plan;
    TPlanner planner(plan, stop);
    for (const Path& source : sources) {
        if (plan.Stopped || (stop && stop->load())) {
            plan.Stopped = true;
            break;
        }
        planner.AddSource(source);
    }
    return plan;
}

} // namespace fanout
