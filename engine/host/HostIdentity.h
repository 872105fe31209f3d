// Which listed host folders are one folder: "lab:/srv/x", "lab:/srv/x/", "lab:/srv//x/.",
// "sftp://lab/srv/x" and "sftp://me@10.0.0.5:2222/srv/x" (where ~/.ssh/config makes lab that
// user, address and port) name one destination, which a run writes once. Decided without
// connecting, from what ssh would connect to (the config applied: HostName, User, Port)
// and the path made plain; a path relative to the login folder and the absolute path of
// that folder stay two names, as do two names of one machine (an address and its name).
#pragma once

#include "HostFolder.h"
#include "HostSession.h"

#include <string>

namespace fanout {

// A text equal for two host folders exactly when they are one by the rule above.
std::string HostFolderKey(const THostFolder& folder, const THostOptions& options);

} // namespace fanout
