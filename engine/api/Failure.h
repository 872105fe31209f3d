// One item a run could not do, and why.
#pragma once

#include "PathNames.h"

#include <string>

namespace fanout {

struct TFailure {
    Path Item;          // the file or folder concerned, as bytes
    std::string Reason; // why, in words
    int Error = 0;      // the errno behind it, where there is one
    bool SourceSide = false; // about a source entry, the same for every destination
};

} // namespace fanout
