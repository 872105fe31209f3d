// The subfolders of a folder on another computer, listed over SFTP under the rules a local
// expansion follows (lists/SubfolderExpansion): depth first, each folder before its
// subfolders, siblings in name order (bytes); system folders (lost+found, .Trash,
// .Trash-UID) and all below them left out; a link is never entered, whatever it points
// at (SFTP's directory listing gives each name as lstat sees it); a folder that cannot be
// listed is passed over. What a local expansion does and this cannot: stay on one file
// system (SFTP says nothing of devices), so a mount below the folder is listed too.
#pragma once

#include "HostFolder.h"
#include "HostSession.h"

#include <functional>
#include <string>

namespace fanout {

// Called with each subfolder found, as a path relative to the folder listed, ending with
// "/" ("sub/", "sub/deeper/"), in the order above.
using THostFolderFound = std::function<void(const std::string& relative)>;

// Lists folder's subfolders down to levels below it (below 0: all; 0: none) over one
// connection made as ssh makes it (options: known_hosts, keys, time-outs). Returns the
// reason, one sentence for the user, when the host could not be reached or the folder is
// not one there (a link to a folder included: a run refuses that too); empty once listed.
std::string ListHostSubfolders(const THostFolder& folder, const THostOptions& options, int levels,
                               const THostFolderFound& found);

// The destination name of a subfolder (relative, as found gives it) of the host folder
// written parent, in the parent's own form: `user@host:dir/` gives `user@host:dir/sub/`,
// `sftp://host/dir` gives `sftp://host/dir/sub/` (the name %-escaped where a URL needs it).
std::string HostSubfolderName(const std::string& parent, const std::string& relative);

} // namespace fanout
