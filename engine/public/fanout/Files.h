// What the front ends, the lists and the settings use of the engine's file-system layer:
// path names, identities, descriptors and the folder walk over them, whole-file reading and
// replacing, the descriptor budget, and the checksum list's names.
#pragma once

#include "ChecksumList.h"
#include "DirStack.h"
#include "Fd.h"
#include "FileSystem.h"
#include "Identity.h"
#include "OpenFiles.h"
#include "PathNames.h"
#include "WholeFile.h"
