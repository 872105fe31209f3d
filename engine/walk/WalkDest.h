// One destination of a run's walk: its own context (failures, tally, counters), its
// target (written, or only looked at) and its state as the display shows it.
#pragma once

#include "CheckTarget.h"
#include "DryTarget.h"
#include "HostFolder.h"
#include "HostLook.h"
#include "HostTarget.h"
#include "WalkOptions.h"
#include "InFlight.h"
#include "ReadBack.h"
#include "RealTarget.h"
#include "RunContext.h"
#include "UserTexts.h"
#include "WalkTarget.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fanout {

using TClock = std::chrono::steady_clock;

struct TWalkDest {
    // The destination written (dry: only looked at, its rows recorded through overlay;
    // checked: its copies read back against the sources' hashes).
    TWalkDest(const Path& listed, IUserPrompt& prompt, const TFanOutOptions& options, std::size_t foldersOpen,
              std::size_t index, TDryOverlay* overlay, TSourceHashes* hashes)
        : Listed(listed), Run(prompt, nullptr, options.Stop)
    {
        // A folder on another computer is written, or only looked at, over SFTP; its
        // check of the copies there is not there yet, and it is never taken for a local path.
        std::string error;
        const std::optional<THostFolder> host = ParseHostFolder(listed, &error);
        if (host && !options.CheckOnly && overlay) {
            auto dry = std::make_unique<TDryTarget>(listed, index, *overlay, options.Policy, options.SkipIdentical,
                                                    std::make_unique<THostLook>(*host, options.Hosts));
            Dry = dry.get();
            Target = std::move(dry);
        } else if (host && !options.CheckOnly) {
            auto remote = std::make_unique<THostTarget>(listed, *host, Run, options.Policy, options.Hosts);
            Host = remote.get();
            Run.SkipIdentical = options.SkipIdentical; // the walk's preparing sets it for local folders only
            Target = std::move(remote);
        } else if (NamesHost(listed)) {
            Target = std::make_unique<THostTarget>(listed, host.value_or(THostFolder{}), Run, options.Policy,
                                                   options.Hosts,
                                                   host ? texts::kHostNotPreviewed : texts::kHostNameInvalid);
        } else if (options.CheckOnly) {
            Target = std::make_unique<TCheckTarget>(listed, Run, *hashes, foldersOpen);
        } else if (overlay) {
            auto dry = std::make_unique<TDryTarget>(listed, index, *overlay, options.Policy, options.SkipIdentical);
            Dry = dry.get();
            Target = std::move(dry);
        } else {
            auto real = std::make_unique<TRealTarget>(listed, Run, options.Policy, foldersOpen);
            Real = real.get();
            Target = std::move(real);
        }
    }

    bool Active() const
    {
        return Open && !Run.DestinationFull && !Run.StopRequested() && !Abandoned && !(Real && Real->FullAhead());
    }
    // Counts a folder that failed; its failure is the last one listed. Its entry is named
    // as a folder, ending in "/".
    void FailedFolder()
    {
        ++Run.Tally.Failed;
        if (!Run.Failures.empty())
            Run.NoteEntry(TEntryOutcome::Failed, WithTrailingSlash(Run.Failures.back().Item),
                          Run.Failures.back().Error);
    }
    // What lies below a folder that could not be made or entered: passed, and not done.
    void NotReachedBelow(std::uint64_t below)
    {
        Run.Attempted += below;
        NotReached += below;
    }

    // Writes its checksum list at its top, whole and atomically; a source of its name at
    // the top is a collision, and the list is not written.
    void WriteSums(const std::string& name, const std::vector<std::string>& topNames);
    // Flushes its file system, for the report to say the data is on the disk.
    void FlushToDisk();
    // Settles its state once its part of the run is over: items planned for it, whether
    // the run is being stopped, and the seconds the run has been paused so far.
    void Finish(std::uint64_t planned, bool stopping, double pausedNow);

    Path Listed;
    TRunContext Run;
    // Where the destination is slow per request: the helpers that write several files at
    // once, shared by the destinations on its mount (they outlive the target, which may
    // wait for them).
    std::shared_ptr<TInFlight> Helpers;
    // With checks: its copies read back beside the copying (Run records through it).
    std::unique_ptr<TReadBack> Checks;
    std::unique_ptr<IWalkTarget> Target;
    TRealTarget* Real = nullptr; // the target, when written
    TDryTarget* Dry = nullptr;   // the target, when only looked at (a dry run)
    THostTarget* Host = nullptr; // the target, when on another computer
    bool Open = false;
    bool Abandoned = false; // the rest of the current source cannot be placed safely
    std::uint64_t NotReached = 0; // entries passed because a folder above them failed
    std::atomic<TDestinationState> State{TDestinationState::Waiting};
    TClock::time_point Began, Ended;
    double PausedAtBegin = 0, PausedWhile = 0; // the run's paused seconds: before it began, and during it
    bool Finished = false;
};

} // namespace fanout
