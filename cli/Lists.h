// fanout-cli's two lists as the options build them: the sources, the destinations (typed,
// expanded, read from list files, the removable drives), and the --save-* files written.
#pragma once

#include "DriveCommands.h"
#include "fanout/Run.h"
#include "Options.h"
#include "PathList.h"

#include <optional>

namespace fanout::cli {

struct TLists {
    TFileList Sources;
    TDirList Dests;
    // An input was refused or missing and so left out with a notice (a root source, list-file
    // entries that no longer exist, a drive that could not be mounted): an item not done.
    bool LeftOut = false;
};

// Both lists under the list rules, with --drives' drives; drives is made when a drive option
// is given. False on an input error (already reported).
bool MakeLists(const TOptions& options, TLists& lists, IUserPrompt& prompt, std::optional<TDriveSession>& drives);

// The --save-file-list and --save-dir-list files. False on an error (already reported).
bool SaveLists(const TOptions& options, const TLists& lists, IUserPrompt& prompt);

} // namespace fanout::cli
