// The two tree walkers: copying a planned folder into a destination, and emptying a
// folder. Both work relative to open folders, never through a link below where they
// start, never across into another mount, at any depth with a bounded number of open
// descriptors and without recursion.
#pragma once

#include "Plan.h"
#include "PolicyCopy.h"
#include "RunContext.h"
#include "SameFilePolicy.h"

namespace fanout {

// Plans SourceDir alone and copies it into TargetDir (the folder to create or fill, its
// parent opened as named). Plan failures are recorded in run. Returns false when the
// source could not be read at all.
bool CopyFolderTree(const Path& sourceDir, const Path& targetDir, TSameFilePolicy policy, TRunContext& run);

// Opens the destination folder as listed (it may be a link the user chose), for writing
// into it; stale partial files left there by a run that was killed are removed. Records
// a failure and returns false when it cannot be opened.
bool OpenDestination(const Path& dest, TTargetFolder& folder, TRunContext& run);

// Deletes everything inside Folder. Folders whose identity is in Keep are emptied but
// stay; Folder itself always stays. Links are removed, never followed; a mount point
// inside is left alone and listed. "/" is refused. A folder that does not exist is left
// as it is.
void EmptyFolder(const Path& folder, const TKeepSet& keep, TRunContext& run);

} // namespace fanout
