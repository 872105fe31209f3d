// A destination the walk writes: the folders it made or entered, kept open on a stack of
// descriptors, and the file being written from one read of its source.
#pragma once

#include "DirStack.h"
#include "FileCopy.h"
#include "FoldersInFlight.h"
#include "PolicyCopy.h"
#include "RunContext.h"
#include "SameFilePolicy.h"
#include "WalkTarget.h"

#include <cstdint>
#include <functional>
#include <memory>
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

    void BeginShared(const TSourceRef& source, const std::string& name, const struct stat& src,
                     const Path& shown) override;
    bool Writing() const override { return write_.has_value(); }
    int CopyShared(int in, const struct stat& src) override;
    void TakeChunk(const char* data, std::size_t len, off_t at) override;
    void ExtendShared(off_t size) override;
    void FinishShared(int in, const struct stat& src, const std::string& name, const Path& shown,
                      bool noAttributes) override;
    void DropShared() override { write_.reset(); }

    // Where given, the helpers that place several entries at once (they outlive the target).
    void UseHelpers(TInFlight* helpers) { helpers_ = helpers; }
    // With helpers, in a folder the walk made: the walk goes on to the next folders while
    // the entries handed over are placed. They are recorded, in walk order, before
    // anything else is (then recorded runs with them, each job's Result saying how it went).
    bool PlacesAtOnce() override { return helpers_ && !frames_.empty() && Here().Fresh; }
    void PlaceAtOnce(std::vector<TEntryJob> jobs, int srcDir,
                     std::function<void(std::vector<TEntryJob>&)> recorded) override;
    bool FullAhead() const override { return ahead_ && ahead_->FoundFull(); }

    // The deepest folder entered, as the policy sees it.
    TTargetFolder& Here();
    // Runs f with the deepest folder, its placed names in it, once what was handed over
    // is recorded.
    template <class F> auto WithHere(F&& f)
    {
        if (ahead_)
            ahead_->Settle();
        return InHere(f);
    }

    TTargetFolder Root;
    bool Open = false;

private:
    struct TFrame {
        bool Created;
        bool Unfinished; // made or left with wider bits: finished when its content is in
        dev_t Dev;
        TPlacedHere Placed; // moved to entries in flight there, and back once recorded
        std::size_t ShownLength;
        std::uint64_t Serial; // tells the folders entered apart
        struct stat Entered;  // as it was when entered
        bool Changed = false; // a folder below it changed (RetimeChangedFolder)
    };

    // WithHere, whatever is in flight.
    template <class F> auto InHere(F&& f)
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
    // Whether something handed over is still to be recorded.
    bool InFlight() const { return ahead_ && !ahead_->Empty(); }
    // Gives the folder dstFd, its content all in, the metadata of the source folder srcFd.
    void Finish(int srcFd, int dstFd, bool unfinished);
    // Finish for the deepest folder, after what is in flight. False when it cannot be held
    // (no descriptor left).
    bool FinishLater(int srcFd, bool unfinished);
    // Records the shared copy as failed with error (size: of the file being placed).
    void FailShared(int error, off_t size);

    Path listed_;
    TRunContext& run_;
    TSameFilePolicy policy_;
    TDirStack dst_;
    std::vector<TFrame> frames_;
    TTargetFolder current_;
    std::uint64_t serials_ = 0;
    std::unique_ptr<TFoldersInFlight> ahead_; // entries handed over and not yet recorded
    TInFlight* helpers_ = nullptr;
    // A file written from one read of its source, and where it goes.
    std::optional<TTargetWrite> write_;
    TTargetChoice choice_;
};

} // namespace fanout
