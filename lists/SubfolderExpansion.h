// Adding a folder to the destination list together with its subfolders.
#pragma once

#include "PathList.h"
#include "fanout/Hosts.h"

#include <functional>
#include <string>
#include <vector>

namespace fanout {

// Called after each folder added, so a window can show the list growing.
using TAddedHook = std::function<void()>;

// Adds Folder (ending with "/") and every subfolder below it: depth first, each folder
// before its subfolders, siblings in name order. System folders (lost+found, .Trash)
// and what lies below them are left out; links to folders are not descended into; a
// folder that cannot be listed is passed over. A folder already listed is not added
// again, but its subfolders are still visited. The expansion stays on Folder's file
// system, as find -xdev does: a mount point below it (another file system or a bind
// mount) is not listed nor entered, and is added to mountsLeftOut where given.
// A folder on another computer (NamesHost) is expanded by IndexHost with the default host
// options (known_hosts as it is, the agent and key files).
void IndexDisk(TDirList& list, const Path& folder, const TAddedHook& added = {},
               std::vector<Path>* mountsLeftOut = nullptr);
// The same down to Levels levels below Folder: 0 adds Folder alone, below 0 adds nothing.
void IndexDisk2(TDirList& list, const Path& folder, int levels, const TAddedHook& added = {},
                std::vector<Path>* mountsLeftOut = nullptr);

// A folder on another computer (`[user@]host:path`, `sftp://`) and its subfolders down to
// levels below it (below 0: all), listed over SFTP under the rules above (no mount is
// detected there: SFTP tells no devices), each named in the folder's own form
// (`user@host:dir/sub/`). The folder itself is added even when it cannot be listed; the
// reason is returned then (empty once listed).
std::string IndexHost(TDirList& list, const Path& folder, int levels, const THostOptions& options,
                      const TAddedHook& added = {});

// The notice naming the mount points an expansion left out (empty when there are none).
std::string MountsLeftOutNotice(const std::vector<Path>& mounts);

} // namespace fanout
