// Where a run writes: a destination opened as listed, and the folders made or entered in
// it for the source folders, with the rules of what may be written into (never a link,
// a non-folder, a mount point or a name this run placed) and the bits a new folder has
// while its content goes in.
#pragma once

#include "Fd.h"
#include "PolicyCopy.h"
#include "RunContext.h"

#include <string>
#include <sys/stat.h>

namespace fanout {

// Opens the destination folder as listed (it may be a link the user chose), for writing
// into it; stale partial files left there by a run that was killed are removed. Records
// a failure and returns false when it cannot be opened.
bool OpenDestination(const Path& dest, TTargetFolder& folder, TRunContext& run);

// A folder of the destination, entered or made for a source folder.
struct TOpenedFolder {
    TFd Fd;
    struct stat St {};
    bool Created = false;
    bool Unfinished = false; // its bits are wider than the source's until its content is in
};

// Makes or enters the folder `name` in parent for a source folder of mode srcMode. A new
// folder gets the source's bits at once, with write and search for the owner added only
// where they lack, and marked so until its content is in; a folder an earlier run left
// marked is Unfinished too. Records a failure and returns an invalid descriptor when
// nothing may be written there: a link (what it points to may lie anywhere), a
// non-folder, a mount point, a name this run placed already.
TOpenedFolder OpenTargetFolder(TTargetFolder& parent, const std::string& name, mode_t srcMode, TRunContext& run);

// Gives a folder the run made, or one left unfinished, the metadata of the source folder
// srcFd now that its content is in, and takes away the mark.
void FinishTargetFolder(int srcFd, int dstFd, bool unfinished);

// Gives a folder the run entered (one that was there) the times of the source folder srcFd
// where it changed: where changedBelow, or where a name in it was made or removed while the
// run was in it (its modification or change time is no longer entered's). A run resumed
// after a stop so ends with the times a whole run gives the folders it makes. Returns
// whether it changed.
bool RetimeChangedFolder(int srcFd, int dstFd, const struct stat& entered, bool changedBelow);

} // namespace fanout
