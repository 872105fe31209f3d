// Small files read and written whole: list files, the settings file.
#pragma once

#include "PathNames.h"

#include <stdexcept>
#include <string>

namespace fanout {

// A file that could not be read or written; the message names it and the reason.
struct TFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole content of a file. Throws TFileError.
std::string ReadWholeFile(const Path& file);
// Replaces File with Bytes: written beside it and renamed into place, so a failure
// leaves the old file as it was. Missing parent folders are created. Throws TFileError.
void WriteFileAtomically(const Path& file, const std::string& bytes);

} // namespace fanout
