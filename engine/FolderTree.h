// The two recursive walkers: copying a folder tree and emptying a folder.
#pragma once

#include "FileSystem.h"
#include "RunContext.h"
#include "SameFilePolicy.h"

namespace fanout {

// Copies SourceDir (with or without a trailing "/") and everything below it into
// TargetDir (without one), creating TargetDir even for an empty source. Files go
// through the policy; symbolic links are recreated as links, never followed; FIFOs,
// sockets and devices are listed as failures. A folder that cannot be listed throws
// TRunAborted. Returns true.
bool CopyFolderTree(const Path& sourceDir, const Path& targetDir, TSameFilePolicy policy, TRunContext& run);

// Deletes everything inside Folder. Folders whose identity is in Keep are emptied but
// stay; Folder itself always stays. Symbolic links are removed, never followed: the walk
// holds each folder open and works relative to it. "/" is refused. A folder that does
// not exist is left as it is.
void EmptyFolder(const Path& folder, const TKeepSet& keep, TRunContext& run);

} // namespace fanout
