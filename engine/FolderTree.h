// Copying one planned folder into a destination, and opening a destination for writing.
// The walk works relative to open folders, never through a link below where they
// start, never across into another mount, at any depth with a bounded number of open
// descriptors and without recursion.
#pragma once

#include "Plan.h"
#include "PolicyCopy.h"
#include "RunContext.h"
#include "SameFilePolicy.h"
#include "Emptying.h"

namespace fanout {

// Plans SourceDir alone and copies it into TargetDir (the folder to create or fill, its
// parent opened as named). Plan failures are recorded in run. Returns false when the
// source could not be read at all.
bool CopyFolderTree(const Path& sourceDir, const Path& targetDir, TSameFilePolicy policy, TRunContext& run);

// Opens the destination folder as listed (it may be a link the user chose), for writing
// into it; stale partial files left there by a run that was killed are removed. Records
// a failure and returns false when it cannot be opened.
bool OpenDestination(const Path& dest, TTargetFolder& folder, TRunContext& run);


} // namespace fanout
