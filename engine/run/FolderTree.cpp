/*
 * Copies one folder by planning it alone and handing that plan to a fan-out whose only destination
 * is the target's parent, after renaming the planned source to the target's last name so the copy
 * lands as targetDir.
 */
#include "FolderTree.h"

#include "FanOut.h"
#include "Fd.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace fanout {

bool CopyFolderTree(const Path& sourceDir, const Path& targetDir, TSameFilePolicy policy, TRunContext& run)
{
    TPlan plan = BuildPlan({sourceDir}, run.Stop);
    for (TFailure& failure : plan.Failures)
        run.Failures.push_back(std::move(failure));
    if (plan.Sources.empty() || !plan.Sources[0].Usable)
        return false;
    plan.Sources[0].Name = LastNameOf(targetDir);
    // A parent that cannot be made still returns true: the source was readable, and the failure
    // has been recorded in run.
    if (int err = MakeFolderPath(ParentOf(targetDir))) {
        run.Fail(ParentOf(targetDir), err);
        return true;
    }
    TFanOutOptions options;
    options.Policy = policy;
    options.Stop = run.Stop;
    TFanOut fanOut(plan, {ParentOf(targetDir)}, options, run.Prompt, nullptr);
    fanOut.Run();
    for (TFailure& failure : fanOut.Failures())
        run.Failures.push_back(std::move(failure));
    if (fanOut.Stopped())
        run.StoppedAt(fanOut.StopPlace());
    return true;
}

} // namespace fanout
