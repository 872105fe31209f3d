// What the front ends and the lists use of the engine's hosts: a destination named as a
// folder on another computer ([user@]host:path, sftp://), read and written back as given;
// the subfolders of such a folder, listed over SFTP; and the questions a run's connections
// ask (a new host's key, passwords, passphrases), answered by a front end one at a time.
#pragma once

#include "HostFolder.h"
#include "HostList.h"
#include "HostQuestions.h"
