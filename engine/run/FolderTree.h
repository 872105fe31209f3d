// Copying one folder into a folder, as a run of its own (the whole-folder form of the
// engine, for callers outside a run).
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



} // namespace fanout
