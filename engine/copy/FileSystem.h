// The file-system layer in one include: path names, listing, identity, the copy of one
// file and whole-file reading and writing.
#pragma once

#include "FileCopy.h"
#include "Identity.h"
#include "Listing.h"
#include "PathNames.h"
#include "WholeFile.h"
#include "PartialFile.h"
