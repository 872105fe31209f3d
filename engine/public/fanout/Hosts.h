// What the front ends and the lists use of the engine's hosts: a destination named as a
// folder on another computer ([user@]host:path, sftp://), read and written back as given,
// and the subfolders of such a folder, listed over SFTP.
#pragma once

#include "HostFolder.h"
#include "HostList.h"
