#include "FolderTree.h"

#include "DirStack.h"
#include "Fd.h"
#include "FileMeta.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fanout {

namespace {

TFileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A folder of the destination, entered or made for a source folder.
struct TOpenedFolder {
    TFd Fd;
    struct stat St {};
    bool Created = false;
};

// Makes or enters the folder `name` in parent for a source folder. The folder is made
// accessible to its owner alone until its content is in. Records a failure and returns
// an invalid descriptor when nothing may be written there.
TOpenedFolder OpenTargetFolder(TTargetFolder& parent, const std::string& name, TRunContext& run)
{
    TOpenedFolder out;
    const Path shown = parent.Shown + name;
    if (Sys().MkDirAt(parent.Fd, name.c_str(), 0700) == 0) {
        out.Created = true;
    } else if (errno != EEXIST) {
        int err = errno;
        run.Fail(shown, TargetReason(err, name, false), err);
        if (IsDiskFull(err))
            run.DestinationFull = true;
        return out;
    }
    out.Fd = TFd(Sys().OpenAt(parent.Fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0));
    if (!out.Fd) {
        int err = errno;
        // What a link there points to may lie anywhere: it is not written through.
        if (err == ELOOP)
            run.Fail(shown, texts::kReasonTargetIsLink, err);
        else if (err == ENOTDIR)
            run.Fail(shown, texts::kReasonTargetNotFolder, err);
        else
            run.Fail(shown, err);
        return out;
    }
    if (Sys().FStat(out.Fd.Get(), &out.St) != 0) {
        run.Fail(shown, errno);
        out.Fd.Reset();
        return out;
    }
    if (out.Created) {
        parent.Placed.Add(name, IdOf(out.St));
        return out;
    }
    if (parent.Placed.IsOurs(parent.Fd, name, out.St)) {
        run.Fail(shown, texts::kReasonNameCollision);
        out.Fd.Reset();
    } else if (IsMountRoot(out.Fd.Get(), out.St, parent.Dev)) {
        run.Fail(shown, texts::kReasonMountPoint);
        out.Fd.Reset();
    } else {
        RemoveStalePartials(out.Fd.Get());
    }
    return out;
}

// The walk of one planned folder source into one destination.
class TTreeCopy {
public:
    TTreeCopy(const TPlan& plan, const TPlanSource& source, TSameFilePolicy policy, TRunContext& run)
        : plan_(plan), source_(source), policy_(policy), run_(run)
    {
    }

    void Run(TTargetFolder& dest)
    {
        const TPlanEntry& root = plan_.Entries[source_.Root];
        run_.Attempted += 1;
        TFd srcRoot(Sys().OpenAt(AT_FDCWD, source_.Listed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
        struct stat srcSt {};
        if (!srcRoot || Sys().FStat(srcRoot.Get(), &srcSt) != 0 || IdOf(srcSt) != root.Id) {
            run_.Fail(source_.Listed, srcRoot ? std::string(texts::kReasonChanged) : SystemReason(errno));
            run_.Attempted += root.Descendants;
            return;
        }
        TOpenedFolder target = OpenTargetFolder(dest, source_.Name, run_);
        if (!target.Fd) {
            run_.Attempted += root.Descendants;
            return;
        }
        srcShown_ = WithTrailingSlash(source_.Listed);
        here_.Shown = dest.Shown + source_.Name + "/";
        src_.Push(std::move(srcRoot), srcSt);
        dst_.Push(std::move(target.Fd), target.St);
        frames_.push_back({source_.Root, 0, target.Created, target.St.st_dev, {}, srcShown_.size(), here_.Shown.size()});
        Walk();
    }

private:
    struct TFrame {
        std::uint32_t Entry;
        std::uint32_t Next;
        bool Created;
        dev_t Dev;
        TPlacedHere Placed;
        std::size_t SrcLength, DstLength;
    };

    void Walk()
    {
        while (!frames_.empty()) {
            if (run_.StopRequested()) {
                run_.StoppedAt(here_.Shown);
                return;
            }
            if (run_.DestinationFull)
                return;
            TFrame& frame = frames_.back();
            const TPlanEntry& folder = plan_.Entries[frame.Entry];
            if (frame.Next < folder.ChildCount) {
                const TPlanEntry& child = plan_.Entries[folder.FirstChild + frame.Next++];
                run_.Attempted += 1;
                if (child.Kind == TEntryKind::Folder) {
                    EnterFolder(child);
                } else if (!CopyChild(child)) {
                    return;
                }
                continue;
            }
            if (!LeaveFolder())
                return;
        }
    }

    // Brings here_ to the deepest frame's folder.
    TTargetFolder& Here(TFrame& frame)
    {
        here_.Fd = dst_.Top();
        here_.Dev = frame.Dev;
        here_.Shown.resize(frame.DstLength);
        srcShown_.resize(frame.SrcLength);
        return here_;
    }

    // False when the walk must end (stopped).
    bool CopyChild(const TPlanEntry& child)
    {
        TFrame& frame = frames_.back();
        TTargetFolder& here = Here(frame);
        const std::string name = plan_.NameString(child);
        std::swap(here.Placed, frame.Placed);
        TEntryResult result = CopyEntryWithPolicy(TSourceRef{src_.Top(), name.c_str(), false, &child.Id},
                                                  child.Kind == TEntryKind::Link, srcShown_ + name, here, name,
                                                  policy_, run_);
        std::swap(here.Placed, frame.Placed);
        if (result != TEntryResult::Stopped)
            return true;
        run_.Attempted -= 1; // discarded, not done
        return false;
    }

    void EnterFolder(const TPlanEntry& child)
    {
        if (child.Unreadable) {
            run_.Attempted += child.Descendants;
            return; // listed once by the plan
        }
        TFrame& frame = frames_.back();
        TTargetFolder& here = Here(frame);
        const std::string name = plan_.NameString(child);
        TFd srcFd;
        struct stat srcSt {};
        int err = src_.OpenChild(name.c_str(), srcFd, srcSt);
        if (err != 0 || IdOf(srcSt) != child.Id) {
            run_.Fail(srcShown_ + name, (err == 0 || err == ELOOP || err == ENOTDIR) ? texts::kReasonChanged
                                                                                     : SystemReason(err), err);
            run_.Attempted += child.Descendants;
            return;
        }
        std::swap(here.Placed, frame.Placed);
        TOpenedFolder target = OpenTargetFolder(here, name, run_);
        std::swap(here.Placed, frame.Placed);
        if (!target.Fd) {
            run_.Attempted += child.Descendants;
            return;
        }
        src_.Push(std::move(srcFd), srcSt);
        dst_.Push(std::move(target.Fd), target.St);
        srcShown_ += name + "/";
        here_.Shown += name + "/";
        const auto entry = static_cast<std::uint32_t>(&child - plan_.Entries.data());
        frames_.push_back({entry, 0, target.Created, target.St.st_dev, {}, srcShown_.size(), here_.Shown.size()});
    }

    // Finishes the deepest folder and climbs out of it. False when the climb found a
    // folder above moved: nothing more can be placed safely.
    bool LeaveFolder()
    {
        TFrame& frame = frames_.back();
        Here(frame);
        if (frame.Created) {
            struct stat srcSt {}, dstSt {};
            if (Sys().FStat(src_.Top(), &srcSt) == 0 && Sys().FStat(dst_.Top(), &dstSt) == 0)
                ApplyMetadata(src_.Top(), dst_.Top(), dstSt, {&srcSt, nullptr, true});
        }
        const Path shown = here_.Shown;
        frames_.pop_back();
        int srcErr = src_.Pop();
        int dstErr = dst_.Pop();
        if (srcErr != 0 || dstErr != 0) {
            run_.Fail(frames_.empty() ? shown : here_.Shown.substr(0, frames_.back().DstLength), texts::kReasonChanged,
                      ESTALE);
            frames_.clear();
            return false;
        }
        return true;
    }

    const TPlan& plan_;
    const TPlanSource& source_;
    TSameFilePolicy policy_;
    TRunContext& run_;
    TDirStack src_, dst_;
    std::vector<TFrame> frames_;
    TTargetFolder here_;
    Path srcShown_;
};

} // namespace

void CopyPlannedFolder(const TPlan& plan, const TPlanSource& source, TTargetFolder& dest, TSameFilePolicy policy,
                       TRunContext& run)
{
    TTreeCopy(plan, source, policy, run).Run(dest);
}

bool OpenDestination(const Path& dest, TTargetFolder& folder, TRunContext& run)
{
    TFd fd(Sys().OpenAt(AT_FDCWD, dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!fd || Sys().FStat(fd.Get(), &st) != 0) {
        run.Fail(dest, errno);
        return false;
    }
    RemoveStalePartials(fd.Get());
    folder.Fd = fd.Release();
    folder.Dev = st.st_dev;
    folder.Shown = WithTrailingSlash(dest);
    return true;
}

bool CopyFolderTree(const Path& sourceDir, const Path& targetDir, TSameFilePolicy policy, TRunContext& run)
{
    TPlan plan = BuildPlan({sourceDir}, run.Stop);
    for (TFailure& failure : plan.Failures)
        run.Failures.push_back(std::move(failure));
    if (plan.Sources.empty() || !plan.Sources[0].Usable)
        return false;
    TPlanSource source = plan.Sources[0];
    source.Name = LastNameOf(targetDir);
    TTargetFolder dest;
    if (int err = MakeFolderPath(ParentOf(targetDir))) {
        run.Fail(ParentOf(targetDir), err);
        return true;
    }
    if (!OpenDestination(ParentOf(targetDir), dest, run))
        return true;
    CopyPlannedFolder(plan, source, dest, policy, run);
    Sys().Close(dest.Fd);
    return true;
}

// ---------------------------------------------------------------- emptying

namespace {

class TEmptying {
public:
    TEmptying(const TKeepSet& keep, TRunContext& run) : keep_(keep), run_(run) {}

    void Run(TFd root, const struct stat& st, const Path& shown)
    {
        path_ = WithTrailingSlash(shown);
        TFrame top{{}, 0, true, {}, IdOf(st), path_.size()};
        if (int err = ReadFolderNames(root.Get(), top.Names)) {
            run_.Fail(shown, err);
            return;
        }
        stack_.Push(std::move(root), st);
        frames_.push_back(std::move(top));
        while (!frames_.empty()) {
            if (run_.StopRequested()) {
                run_.StoppedAt(path_);
                return;
            }
            TFrame& frame = frames_.back();
            if (frame.Next < frame.Names.size()) {
                RemoveEntry(frame.Names[frame.Next++]);
                continue;
            }
            if (frames_.size() == 1)
                return; // the listed folder itself always stays
            if (!LeaveFolder())
                return;
        }
    }

private:
    struct TFrame {
        std::vector<std::string> Names;
        std::size_t Next;
        bool AllGone;
        std::string Name; // in its parent
        TFileId Id;
        std::size_t PathLength;
    };

    void Failed(const Path& item, int error)
    {
        run_.Fail(item, error);
        frames_.back().AllGone = false;
    }

    void RemoveEntry(const std::string& name)
    {
        path_.resize(frames_.back().PathLength);
        const Path item = path_ + name;
        struct stat st {};
        if (Sys().FStatAt(stack_.Top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                Failed(item, errno);
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (Sys().UnlinkAt(stack_.Top(), name.c_str(), 0) != 0 && errno != ENOENT)
                Failed(item, errno);
            return;
        }
        TFd sub;
        struct stat opened {};
        if (int err = stack_.OpenChild(name.c_str(), sub, opened)) {
            // Swapped for a link or a file since the stat: remove that name, follow nothing.
            bool replaced = err == ELOOP || err == ENOTDIR;
            if (!(replaced && Sys().UnlinkAt(stack_.Top(), name.c_str(), 0) == 0) && err != ENOENT)
                Failed(item, err);
            return;
        }
        if (IsMountRoot(sub.Get(), opened, parentDev())) {
            run_.Fail(item, texts::kReasonMountPoint);
            frames_.back().AllGone = false;
            return;
        }
        TFrame frame{{}, 0, true, name, IdOf(opened), path_.size() + name.size() + 1};
        if (int err = ReadFolderNames(sub.Get(), frame.Names)) {
            Failed(item, err);
            return;
        }
        stack_.Push(std::move(sub), opened);
        path_ = item + "/";
        frames_.push_back(std::move(frame));
    }

    dev_t parentDev() const { return stack_.TopId().Dev; }

    bool LeaveFolder()
    {
        TFrame done = std::move(frames_.back());
        frames_.pop_back();
        if (stack_.Pop() != 0) {
            run_.Fail(path_, texts::kReasonChanged, ESTALE);
            return false;
        }
        path_.resize(frames_.back().PathLength);
        TFrame& parent = frames_.back();
        if (keep_.count(done.Id) || !done.AllGone) {
            parent.AllGone = false;
            return true;
        }
        if (Sys().UnlinkAt(stack_.Top(), done.Name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            run_.Fail(path_ + done.Name, errno);
            parent.AllGone = false;
        }
        run_.KeepAlive();
        return true;
    }

    const TKeepSet& keep_;
    TRunContext& run_;
    TDirStack stack_;
    std::vector<TFrame> frames_;
    Path path_;
};

} // namespace

void EmptyFolder(const Path& folder, const TKeepSet& keep, TRunContext& run)
{
    auto id = IdentityOf(folder);
    auto root = IdentityOf("/");
    if (IsDriveRoot(folder) || (id && root && *id == *root)) {
        run.Fail(folder, texts::kReasonRootRefused);
        return;
    }
    // The listed folder itself may be a link the user chose; below it, nothing is followed.
    TFd fd(Sys().OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
    struct stat st {};
    if (!fd || Sys().FStat(fd.Get(), &st) != 0) {
        if (errno != ENOENT)
            run.Fail(folder, errno);
        return;
    }
    TEmptying(keep, run).Run(std::move(fd), st, folder);
}

} // namespace fanout
