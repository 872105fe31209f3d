// A destination the walk writes: the folders it made or entered, kept open on a stack of
// descriptors, and the file being written from one read of its source.
#pragma once

#include "DirStack.h"
#include "FileCopy.h"
#include "PolicyCopy.h"
#include "RunContext.h"
#include "SameFilePolicy.h"
#include "WalkTarget.h"

#include <optional>
#include <vector>

namespace fanout {

class TRealTarget final : public IWalkTarget {
public:
    TRealTarget(const Path& listed, TRunContext& run, TSameFilePolicy policy, std::size_t foldersOpen);
    ~TRealTarget() override;

    bool Prepare(const TKeepSet* emptyWith) override;
    const Path& Shown() const override { return Root.Shown; }
    bool Enter(const std::string& name, mode_t srcMode) override;
    bool Leave(bool finished, int srcFd, bool report) override;
    std::size_t Depth() const override { return frames_.size(); }
    bool Place(const TSourceRef& source, bool isLink, const Path& sourceShown, const std::string& name,
               const TPlanEntry& entry) override;
    void Refuse(const Path& item, bool folder, const std::string& reason) override;

    // Whether the deepest folder entered is one the walk made, where several entries can
    // be placed at once (PlaceAtOnce).
    bool HereFresh() { return !frames_.empty() && Here().Fresh; }
    // Places a run of entries into the deepest folder, several at once on helpers; each
    // job's Result says how it went.
    void PlaceAtOnce(std::vector<TEntryJob>& jobs, TInFlight& helpers);

    // The deepest folder entered, as the policy sees it.
    TTargetFolder& Here();
    // Runs f with the deepest folder, its placed names in it.
    template <class F> auto WithHere(F&& f)
    {
        TTargetFolder& here = Here();
        if (frames_.empty())
            return f(here);
        std::swap(here.Placed, frames_.back().Placed);
        struct TBack {
            TRealTarget& t;
            ~TBack() { std::swap(t.current_.Placed, t.frames_.back().Placed); }
        } back{*this};
        return f(here);
    }

    TTargetFolder Root;
    bool Open = false;
    // A file written from one read of its source, chunk by chunk, and where it goes.
    std::optional<TTargetWrite> Write;
    TTargetChoice Choice;

private:
    struct TFrame {
        bool Created;
        bool Unfinished; // made or left with wider bits: finished when its content is in
        dev_t Dev;
        TPlacedHere Placed;
        std::size_t ShownLength;
    };

    Path listed_;
    TRunContext& run_;
    TSameFilePolicy policy_;
    TDirStack dst_;
    std::vector<TFrame> frames_;
    TTargetFolder current_;
};

} // namespace fanout
