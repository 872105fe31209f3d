#include "CopyRun.h"

#include "FolderTree.h"
#include "UserTexts.h"

#include <algorithm>
#include <optional>

namespace fanout {

std::string NumberedFreeName(const Path& folder, const std::string& name)
{
    const std::string ext = FileExtPart(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    std::string candidate = name;
    // A folder or a dangling link of the candidate's name takes it too: the copy could
    // not be placed there without destroying it.
    for (unsigned long long number = 1; NameTaken(folder + candidate); ++number)
        candidate = stem + "_" + std::to_string(number) + ext;
    return candidate;
}

namespace {

TCopyResult CopyOnce(const Path& source, bool isLink, const Path& target, bool failIfExists, TRunContext& run)
{
    if (isLink)
        return CopySymlink(source, target, failIfExists);
    return CopyOneFile(source, target, failIfExists, [&run] { run.KeepAlive(); });
}

// The same-name question applies to an existing target other than a folder that is not
// the source itself (a file is never copied onto itself).
bool ShouldAsk(const Path& source, bool isLink, const Path& target)
{
    auto targetId = IdentityOf(target, false);
    if (!targetId || IsFolder(target))
        return false;
    return IdentityOf(source, !isLink) != targetId;
}

} // namespace

void CopyEntryWithPolicy(const Path& source, bool isLink, const Path& folder, const std::string& name,
                         TSameFilePolicy policy, TRunContext& run)
{
    Path target = folder + name;
    TCopyResult result;
    switch (policy) {
    case sfOverwrite:
        result = CopyOnce(source, isLink, target, false, run);
        break;
    case sfSkip:
        result = CopyOnce(source, isLink, target, true, run);
        break;
    case sfAsk: {
        bool replace = true;
        if (ShouldAsk(source, isLink, target))
            replace = run.Prompt.AskYesNo(texts::AskOverwrite(DisplayPath(target)));
        result = CopyOnce(source, isLink, target, !replace, run);
        break;
    }
    case sfRename:
        // Placed without replacing: should another program take the free name meanwhile,
        // the next one is tried.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            target = folder + NumberedFreeName(folder, name);
            result = CopyOnce(source, isLink, target, true, run);
            if (result.Outcome != TCopyOutcome::TargetExists)
                break;
        }
        break;
    }
    if (result.Outcome == TCopyOutcome::Failed) {
        const Path& item = result.SourceSide ? source : target;
        if (result.Error)
            run.Fail(item, result.Error);
        else
            run.Fail(item, result.Reason);
    }
    run.KeepAlive();
}

void CopyFileSource(const Path& source, const Path& destFolder, TSameFilePolicy policy, TRunContext& run)
{
    CopyEntryWithPolicy(source, false, WithTrailingSlash(destFolder), FileNamePart(source), policy, run);
}

namespace {

// The first pair for which emptying the destination would destroy a source, if any.
std::optional<std::pair<Path, Path>> EmptyingWouldDestroySource(const TCopyJob& job)
{
    std::vector<std::vector<TFileId>> sourceChains;
    for (const Path& source : job.Sources)
        sourceChains.push_back(AncestorIds(source));
    for (const Path& dest : job.Destinations) {
        auto destId = IdentityOf(dest);
        if (!destId)
            continue;
        auto destChain = AncestorIds(dest);
        for (std::size_t s = 0; s < job.Sources.size(); ++s) {
            const auto& chain = sourceChains[s];
            bool sourceInDest = std::find(chain.begin(), chain.end(), *destId) != chain.end();
            bool destInSource = false;
            if (auto sourceId = IdentityOf(job.Sources[s]); sourceId && IsFolder(job.Sources[s]))
                destInSource = std::find(destChain.begin(), destChain.end(), *sourceId) != destChain.end();
            if (sourceInDest || destInSource)
                return std::make_pair(job.Sources[s], dest);
        }
    }
    return std::nullopt;
}

void CopyFolderSource(const Path& source, const Path& dest, TSameFilePolicy policy, TRunContext& run)
{
    std::string name = LastNameOf(source);
    if (name.empty()) {
        run.Fail(source, texts::kDriveRefused);
        return;
    }
    Path target = WithTrailingSlash(dest) + name;
    auto sourceId = IdentityOf(source);
    if (IsSameOrInside(dest, source) || (sourceId && IdentityOf(target) == sourceId)) {
        run.Fail(source, std::string(texts::kReasonIntoItself) + " (" + DisplayPath(target) + ")");
        return;
    }
    CopyFolderTree(source, target, policy, run);
}

} // namespace

TRunResult RunCopy(const TCopyJob& job, IUserPrompt& prompt, IRunDisplay& display)
{
    const std::size_t sourceCount = job.Sources.size();
    const std::size_t destCount = job.Destinations.size();
    if (sourceCount * destCount == 0) {
        prompt.Notice(texts::kNothingToCopy);
        return {TRunStatus::NothingToCopy, {}};
    }
    if (job.EmptyFirst) {
        if (auto pair = EmptyingWouldDestroySource(job)) {
            prompt.Warning(texts::Format(texts::kEmptyGuard, DisplayPath(pair->first), DisplayPath(pair->second)), {});
            return {TRunStatus::Refused, {}};
        }
    }

    // Which folders emptying keeps is decided before anything is deleted.
    const TKeepSet keep = job.EmptyFirst ? KeepSetOf(job.Destinations) : TKeepSet{};
    TRunContext run(prompt, &display);
    display.RunStarted();
    std::string aborted;
    try {
        for (std::size_t d = 0; d < destCount; ++d) {
            const Path& dest = job.Destinations[d];
            if (job.EmptyFirst)
                EmptyFolder(dest, keep, run);
            for (std::size_t s = 0; s < sourceCount; ++s) {
                const Path& source = job.Sources[s];
                if (IsFolder(source))
                    CopyFolderSource(source, dest, job.Policy, run);
                else
                    CopyFileSource(source, dest, job.Policy, run);
                display.ShowProgress(static_cast<int>((d * sourceCount + s + 1) * 100 / (destCount * sourceCount)));
            }
        }
    } catch (const TRunAborted& e) {
        aborted = std::string(texts::kRunAbortedHead) + texts::kReasonCannotEnter + " " + e.what();
    }
    display.RunEnded();
    ReportOutcome(prompt, texts::kCopyDone, texts::kCopyFailedHead, run.Failures, aborted);
    display.ShowProgress(0);

    TRunStatus status = !aborted.empty()        ? TRunStatus::Aborted
                        : run.Failures.empty()  ? TRunStatus::Done
                                                : TRunStatus::Failures;
    return {status, std::move(run.Failures)};
}

std::vector<TFailure> EmptyDestinations(const std::vector<Path>& destinations, IUserPrompt& prompt)
{
    const TKeepSet keep = KeepSetOf(destinations);
    TRunContext run(prompt);
    for (const Path& dest : destinations)
        EmptyFolder(dest, keep, run);
    ReportOutcome(prompt, texts::kEmptyDone, texts::kEmptyFailedHead, run.Failures);
    return std::move(run.Failures);
}

} // namespace fanout
