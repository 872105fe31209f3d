// What one destination does at each step of the copy walk. The walk over the sources, the
// order of its steps and every decision of a step are one; a destination either carries
// the steps out (the run) or, touching nothing, finds out and records what they would do
// (the dry run).
#pragma once

#include "FileCopy.h"
#include "FileSystem.h"
#include "Plan.h"
#include "RunContext.h"

#include <cstddef>
#include <string>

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
};

} // namespace fanout
