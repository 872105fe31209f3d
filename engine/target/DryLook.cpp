/*
 * Gives the dry run a read-only view of a local destination. Open records whether the file system
 * is mounted read-only, how it keeps times and whether it folds names, then pushes the destination
 * on a folder stack. Look, ReadLink, StalePartials and IsListedSource all work relative to the top
 * of that stack, which Enter and Leave move.
 */
#include "DryLook.h"

#include "DirStack.h"
#include "Fd.h"
#include "PartialFile.h"
#include "PlacedHere.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>

namespace fanout {

namespace {

class TLocalLook final : public IDryLook {
public:
    explicit TLocalLook(const Path& listed) : listed_(listed) {}

    bool Open(std::string& reason) override
    {
        // On a file system mounted read-only, whatever would write fails.
        struct statvfs vfs {};
        readOnly_ = Sys().StatVfs(listed_.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
        TFd fd(Sys().OpenAt(AT_FDCWD, listed_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0));
        struct stat st {};
        if (fd && Sys().FStat(fd.Get(), &st) == 0) {
            keeping_ = TimeKeepingAt(fd.Get());
            folds_ = FoldsNames(fd.Get());
            root_ = IdOf(st);
            stack_.Push(std::move(fd), st);
            // devs_ holds one device per stack level, pushed and popped with it, so its back is
            // the device of the folder entered last.
            devs_.push_back(st.st_dev);
            return true;
        }
        reason = SystemReason(errno);
        return false;
    }
    TFileId Root() const override { return root_; }
    bool ReadOnly() const override { return readOnly_; }
    bool Folds() const override { return folds_; }
    TTimeKeeping Keeping() const override { return keeping_; }

    int Look(const std::string& name, struct stat& st) override
    {
        return Sys().FStatAt(stack_.Top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }
    int ReadLink(const std::string& name, off_t size, std::string& text) override
    {
        return ReadLinkText(stack_.Top(), name.c_str(), size, text);
    }
    std::vector<std::string> StalePartials() override
    {
        std::vector<std::string> names;
        for (TStalePartial& stale : FindStalePartials(stack_.Top()))
            names.push_back(std::move(stale.Name));
        return names;
    }
    bool IsListedSource(const std::string& name, const TSourceRef& source) override
    {
        struct stat st {};
        // The source is looked up by its name as given, from the working directory, and
        // IsSourceEntry checks the stat of name here against it.
        const TSourceRef listed{AT_FDCWD, source.Name, true, nullptr};
        return Sys().FStatAt(stack_.Top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsSourceEntry(&listed, st);
    }

    int Enter(const std::string& name, TFileId& id, bool& mountPoint) override
    {
        TFd sub;
        struct stat st {};
        if (int err = stack_.OpenChild(name.c_str(), sub, st))
            return err;
        // The parent's device from devs_ is handed to IsMountRoot to judge whether the child just
        // opened is a mount root.
        mountPoint = IsMountRoot(sub.Get(), st, devs_.back());
        id = IdOf(st);
        stack_.Push(std::move(sub), st);
        devs_.push_back(st.st_dev);
        return 0;
    }
    bool Leave() override
    {
        devs_.pop_back();
        // The device is popped before the stack, so devs_ stays in step even when Pop reports a
        // nonzero result and Leave returns false.
        return stack_.Pop() == 0;
    }

private:
    Path listed_;
    bool readOnly_ = false;
    bool folds_ = false;
    TTimeKeeping keeping_;
    TFileId root_;
    TDirStack stack_;          // the folders on disk entered, the destination first
    std::vector<dev_t> devs_;  // and the device of each
};

} // namespace

std::unique_ptr<IDryLook> LocalLook(const Path& listed) { return std::make_unique<TLocalLook>(listed); }

} // namespace fanout
