// What the front ends and the lists use of the engine's hosts: a destination named as a
// folder on another computer ([user@]host:path, sftp://), read and written back as given.
#pragma once

#include "HostFolder.h"
// The questions a run's connections ask (a new host's key, passwords, passphrases), and
// how a front end answers them one at a time.
#include "HostQuestions.h"
