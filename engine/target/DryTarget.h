// A destination the walk only looks at: each step finds out what the run would do there
// and records it as a row, touching nothing. What earlier steps would have changed (a
// folder emptied, a numbered name taken, a link removed, a folder made) is kept in an
// overlay shared by the destinations written together, over a read-only view of the
// disks, so a later step, in any of them, meets it.
#pragma once

#include "Decisions.h"
#include "DryLook.h"
#include "DryRows.h"
#include "Emptying.h"
#include "Fd.h"
#include "Interfaces.h"
#include "RunContext.h"
#include "SameFilePolicy.h"
#include "WalkTarget.h"

#include <memory>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace fanout {

// The rows of what an emptying walk recording into run met since the last call: each
// removal, each listed destination kept, each name that would stay and why.
void AddEmptyingRows(TRunContext& run, std::vector<TDryRunItem>& items);

// A folder on the destination side: one on disk, or one the run would make.
struct TDryNode {
    TFileId Id;
    bool OnDisk = true;
};

// What the run would have changed so far, per folder (by identity, or a planned folder's
// node); only what it would change is held, never a copy of a tree.
class TDryOverlay {
public:
    TDryOverlay();

    // What the run would have done to a name by the time it gets there.
    struct TShadow {
        enum TState : std::uint8_t { Gone, File, Link, Folder } State = Gone;
        mode_t Mode = 0;
        TFileId Node;             // Folder: the planned folder
        std::size_t PlacedBy = 0; // 1 + the index of the destination whose copy placed it; 0 when none did
        off_t Size = 0;           // File: what the copy placed
        struct timespec Mtime {};
        std::string LinkText;     // Link: the text the copy placed (kept with skip-identical)
    };

    // fold: the folder's file system folds case, and so is name matched (FoldedName).
    const TShadow* Find(const TFileId& folder, const std::string& name, bool fold = false) const;
    void Set(const TFileId& folder, const std::string& name, TShadow shadow);
    // Whether an earlier step removed (or replaced) a folder on the way to path, as when
    // emptying one destination removes a link another destination is listed through.
    bool GoneOnTheWay(const Path& path) const;
    // A new identity for a folder the run would make, on a device no file system uses.
    TFileId PlanFolder() { return {static_cast<dev_t>(-1), ++planned_}; }

    // The run's own emptying walk with effects that only record; the names it would
    // remove are then gone for the later steps. Its rows go to items.
    void Empty(const Path& folder, const TKeepSet& keep, std::vector<TDryRunItem>& items);

private:
    std::unordered_map<TFileId, std::unordered_map<std::string, TShadow>, TFileIdHash> shadow_;
    // Per folder, each name set there folded, and the spelling it was last set under.
    std::unordered_map<TFileId, std::unordered_map<std::string, std::string>, TFileIdHash> spelled_;
    ino_t planned_ = 0;
    TSilentPrompt quiet_;
    TRunContext emptyRun_{quiet_};
    TDryEmptyEffects emptyEffects_{emptyRun_};
};

class TDryTarget final : public IWalkTarget {
public:
    // index: the destination's place in the list of those written together; look: what
    // answers for its names (none: a local folder, LocalLook).
    TDryTarget(const Path& listed, std::size_t index, TDryOverlay& overlay, TSameFilePolicy policy,
               bool skipIdentical, std::unique_ptr<IDryLook> look = nullptr);

    bool Prepare(const TKeepSet* emptyWith) override;
    const Path& Shown() const override { return shown_; }
    bool Enter(const std::string& name, mode_t srcMode) override;
    bool Leave(bool finished, int srcFd, bool report) override;
    std::size_t Depth() const override { return frames_.size(); }
    bool Place(const TSourceRef& source, bool isLink, const Path& sourceShown, const std::string& name,
               const TPlanEntry& entry) override;
    void Refuse(const Path& item, bool folder, const std::string& reason) override;

    // The rows found so far, taken away.
    TDryRunDestination TakeRows() { return std::move(rows_); }

private:
    struct TFound;
    struct TFrame {
        TDryNode Node;
        std::size_t ShownLength; // of current_, ending in "/"
    };

    void Add(TDryAction action, const Path& item, bool folder, std::string newName = {}, std::string reason = {});
    // node: the deepest folder entered (on disk, the look's deepest).
    TFound Find(const TDryNode& node, const std::string& name) const;
    bool SameAlready(const TSourceRef& source, const TPlanEntry& entry, const TFound& target,
                     const std::string& name) const;
    bool Writes(const Path& item, bool folder);
    void ClearStalePartials(const TDryNode& node, const Path& shown);
    const TDryNode& HereNode() const { return frames_.empty() ? node_ : frames_.back().Node; }

    Path listed_;
    std::size_t placedBy_; // 1 + index
    TDryOverlay& overlay_;
    TSameFilePolicy policy_;
    bool skipIdentical_;
    TDryRunDestination rows_;
    std::unique_ptr<IDryLook> look_;
    Path shown_;   // the destination, ending in "/"
    Path current_; // the deepest folder entered, ending in "/"
    TDryNode node_;
    bool readOnly_ = false; // on a file system mounted read-only
    bool folds_ = false;    // its file system folds case (FoldsNames)
    TTimeKeeping keeping_;  // how finely its file system keeps times
    std::vector<TFrame> frames_;
};

} // namespace fanout
