// What one destination does at each step of the copy walk. The walk over the sources, the
// order of its steps and every decision of a step are one; a destination either carries
// the steps out (the run) or, touching nothing, finds out and records what they would do
// (the dry run). The walk knows its destinations only through this interface.
#pragma once

#include "FileCopy.h"
#include "Plan.h"
#include "PolicyCopy.h"
#include "RunContext.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fanout {

class IWalkTarget {
public:
    virtual ~IWalkTarget() = default;

    // Empties the destination first when emptyWith is given (the folders emptying keeps),
    // then opens it as listed. False, recorded, when nothing can be written into it.
    virtual bool Prepare(const TKeepSet* emptyWith) = 0;
    // The destination as shown, ending in "/".
    virtual const Path& Shown() const = 0;

    // Makes or enters, in the deepest folder entered (the destination itself at first),
    // the folder `name` for a source folder of mode srcMode. False, recorded, when nothing
    // may be written there.
    virtual bool Enter(const std::string& name, mode_t srcMode) = 0;
    // Leaves the deepest folder entered; with finished its content is all in and it gets
    // the metadata of the source folder srcFd. False when a folder above it was moved
    // meanwhile: recorded when report is set, as nothing more of the source may go here.
    virtual bool Leave(bool finished, int srcFd, bool report) = 0;
    // How many folders are entered.
    virtual std::size_t Depth() const = 0;

    // Places one file or link of the plan under the policy into the deepest folder
    // entered. False when the run was stopped before it was done.
    virtual bool Place(const TSourceRef& source, bool isLink, const Path& sourceShown, const std::string& name,
                       const TPlanEntry& entry) = 0;

    // Records item (a folder when folder is set) as not done, for reason.
    virtual void Refuse(const Path& item, bool folder, const std::string& reason) = 0;

    // One file of the deepest folder read once for every destination of the walk, from one
    // open of it (the walk reads data only for targets that write). BeginShared decides
    // where it goes (recording a target left as it is, or refused) and opens its partial
    // file; while Writing, its data comes from the kernel (CopyShared) or chunk by chunk
    // (TakeChunk, then ExtendShared for a sparse end); then FinishShared places it, or
    // DropShared discards it. A failure of this destination's is recorded here and ends
    // its part: Writing turns false.
    virtual void BeginShared(const TSourceRef&, const std::string& /*name*/, const struct stat& /*src*/,
                             const Path& /*shown*/)
    {
    }
    virtual bool Writing() const { return false; }
    // 0, or ECANCELED when the run is stopped meanwhile.
    virtual int CopyShared(int /*in*/, const struct stat& /*src*/) { return 0; }
    virtual void TakeChunk(const char* /*data*/, std::size_t /*len*/, off_t /*at*/) {}
    virtual void ExtendShared(off_t /*size*/) {}
    virtual void FinishShared(int /*in*/, const struct stat& /*src*/, const std::string& /*name*/,
                              const Path& /*shown*/, bool /*noAttributes*/)
    {
    }
    virtual void DropShared() {}

    // Whether a run of entries of the deepest folder may be handed over, to be placed
    // several at once (a folder the walk made, on a destination slow per request).
    virtual bool PlacesAtOnce() { return false; }
    // Hands them over (srcDir: the source folder) and returns; recorded is called with
    // them, in walk order, once placed.
    virtual void PlaceAtOnce(std::vector<TEntryJob> /*jobs*/, int /*srcDir*/,
                             std::function<void(std::vector<TEntryJob>&)> /*recorded*/)
    {
    }
    // Whether entries handed over found the destination full: nothing more is written.
    virtual bool FullAhead() const { return false; }
};

} // namespace fanout
