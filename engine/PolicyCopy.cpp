/*
 * Copies one file or link into an open target folder under a same-name policy, and finds free
 * numbered names. CopyEntryWithPolicy picks the target name and whether to replace, calls
 * CopyOnce, then maps the copy outcome to an entry result. Placed names go into the folder, while
 * stops and failures go into the run. ShouldAsk decides whether the sfAsk question is due, and it
 * skips names this run placed, which CopyEntryWithPolicy records after each copy.
 */
#include "PolicyCopy.h"

#include "Fd.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace fanout {

namespace {

bool NameTakenAt(int dirFd, const std::string& name)
{
    struct stat st {};
    // Any stat error other than ENOENT also counts as taken, so a name that cannot be checked is
    // never chosen as free.
    return Sys().FStatAt(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

TCopyResult CopyOnce(const TSourceRef& source, bool isLink, TTargetFolder& folder, const std::string& name,
                     bool replace, TRunContext& run)
{
    TCopyEnv env;
    // The env holds pointers to run and folder state, which outlive this call.
    env.Placement = &run.Placement;
    env.Hooks.Stop = run.Stop;
    env.PlacedHere = &folder.Placed;
    const TTargetRef target{folder.Fd, name.c_str(), folder.Dev};
    return isLink ? CopySymlinkAt(source, target, replace, env) : CopyFileAt(source, target, replace, env);
}

// The same-name question is asked for an existing target other than a folder, that is
// not the source itself (never copied onto itself) and not a file this run placed.
bool ShouldAsk(const TSourceRef& source, bool isLink, const TTargetFolder& folder, const std::string& name)
{
    struct stat target {};
    if (Sys().FStatAt(folder.Fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(target.st_mode))
        return false;
    const TFileId targetId{target.st_dev, target.st_ino};
    // A name this run placed earlier is not asked about, so sfAsk replaces it without a question.
    if (folder.Placed.IsOurs(folder.Fd, name, target))
        return false;
    struct stat src {};
    const int flags = (isLink || !source.FollowLink) ? AT_SYMLINK_NOFOLLOW : 0;
    // When the source cannot be stat'ed, sameness cannot be ruled out, so the user is asked.
    if (Sys().FStatAt(source.DirFd, source.Name, &src, flags) != 0)
        return true;
    return TFileId{src.st_dev, src.st_ino} != targetId;
}

} // namespace

std::string NumberedFreeNameAt(int dirFd, const std::string& name)
{
    const std::string ext = FileExtPart(name);
    // Numbers go between the stem and the part FileExtPart returns, giving stem_1ext, stem_2ext,
    // and so on. The first candidate is the name unchanged.
    const std::string stem = name.substr(0, name.size() - ext.size());
    std::string candidate = name;
    for (unsigned long long number = 1; NameTakenAt(dirFd, candidate); ++number)
        candidate = stem + "_" + std::to_string(number) + ext;
    return candidate;
}

std::string NumberedFreeName(const Path& folder, const std::string& name)
{
    TFd fd(Sys().OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    // A folder that cannot be opened yields the name unchanged.
    if (!fd)
        return name;
    return NumberedFreeNameAt(fd.Get(), name);
}

TEntryResult CopyEntryWithPolicy(const TSourceRef& source, bool isLink, const Path& sourceShown,
                                 TTargetFolder& folder, const std::string& name, TSameFilePolicy policy,
                                 TRunContext& run)
{
    std::string targetName = name;
    TCopyResult result;
    switch (policy) {
    case sfOverwrite:
        result = CopyOnce(source, isLink, folder, targetName, true, run);
        break;
    case sfSkip:
        result = CopyOnce(source, isLink, folder, targetName, false, run);
        break;
    case sfAsk: {
        // With no question due, the copy replaces; a No answer copies without replacing.
        bool replace = true;
        if (ShouldAsk(source, isLink, folder, targetName))
            replace = run.Prompt.AskYesNo(texts::AskOverwrite(DisplayPath(folder.Shown + targetName)));
        result = CopyOnce(source, isLink, folder, targetName, replace, run);
        break;
    }
    case sfRename:
        // Placed without replacing: should another program take the free name meanwhile,
        // the next one is tried.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            targetName = NumberedFreeNameAt(folder.Fd, name);
            result = CopyOnce(source, isLink, folder, targetName, false, run);
            if (result.Outcome != TCopyOutcome::TargetExists)
                break;
        }
        break;
    }
    run.KeepAlive();
    switch (result.Outcome) {
    case TCopyOutcome::Copied:
        // The name is recorded so that ShouldAsk treats it as this run's own later on.
        folder.Placed.Add(targetName, result.Placed);
        if (result.Replaced)
            return TEntryResult::Replaced;
        // A differing name happens only under sfRename.
        return targetName == name ? TEntryResult::Copied : TEntryResult::Renamed;
    case TCopyOutcome::TargetExists: return TEntryResult::Skipped;
    case TCopyOutcome::SameFile: return TEntryResult::SameFile;
    case TCopyOutcome::Stopped:
        run.StoppedAt(folder.Shown + targetName);
        return TEntryResult::Stopped;
    case TCopyOutcome::Failed: break;
    }
    // SourceSide decides which path the failure names; only a full disk on the target side marks
    // the destination full.
    const Path item = result.SourceSide ? sourceShown : folder.Shown + targetName;
    if (!result.Reason.empty())
        run.Fail(item, result.Reason, result.Error);
    else
        run.Fail(item, result.Error);
    if (!result.SourceSide && IsDiskFull(result.Error))
        run.DestinationFull = true;
    return TEntryResult::Failed;
}

} // namespace fanout
