// A destination the walk checks, writing nothing: each planned entry is looked up under
// the same path there, each file read back from its device and compared with its
// source's hash (each source hashed once for all destinations), each link's text
// compared. An entry is missing, different or equal; an equal one is "unchanged" and,
// for a file, verified.
#pragma once

#include "DirStack.h"
#include "RunContext.h"
#include "SourceHashes.h"
#include "WalkTarget.h"

#include <vector>

namespace fanout {

class TCheckTarget final : public IWalkTarget {
public:
    TCheckTarget(const Path& listed, TRunContext& run, TSourceHashes& hashes, std::size_t foldersOpen);

    // Opens the destination as listed; emptying does not apply to a check.
    bool Prepare(const TKeepSet* emptyWith) override;
    const Path& Shown() const override { return shown_; }
    bool Enter(const std::string& name, mode_t srcMode) override;
    bool Leave(bool finished, int srcFd, bool report) override;
    std::size_t Depth() const override { return frames_.size(); }
    bool Place(const TSourceRef& source, bool isLink, const Path& sourceShown, const std::string& name,
               const TPlanEntry& entry) override;
    void Refuse(const Path& item, bool folder, const std::string& reason) override;

private:
    // Counts and lists item as not the source's.
    void Differs(const Path& item, const std::string& reason, int error = 0);
    bool CheckFile(const TSourceRef& source, const Path& sourceShown, const std::string& name, const Path& item,
                   const struct stat& st);
    void CheckLink(const TSourceRef& source, const std::string& name, const Path& item, const struct stat& st);
    const Path& Here() const { return frames_.empty() ? shown_ : frames_.back(); }

    Path listed_;
    TRunContext& run_;
    TSourceHashes& hashes_;
    Path shown_;
    TDirStack stack_;          // the folders entered, the destination first
    std::vector<Path> frames_; // each folder entered, shown, ending in "/"
};

} // namespace fanout
