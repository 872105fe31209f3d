// Small files read and written whole: list files, the settings file.
#pragma once

#include "PathNames.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace fanout {

// A file that could not be read or written; the message names it and the reason.
struct TFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The most ReadWholeFile takes. List and settings files are far smaller; the bound keeps
// a wrong pick (a disk image, a file that never ends) from using up memory.
inline constexpr std::size_t kWholeFileLimit = std::size_t{64} << 20;

// The whole content of a regular file of at most kWholeFileLimit bytes. A folder, FIFO,
// device or socket is refused without waiting on it or reading from it. Throws
// TFileError naming the file and the reason.
std::string ReadWholeFile(const Path& file);

// Replaces File with Bytes: written to a new hidden file beside it and renamed into
// place, so a failure leaves the old file as it was and no partial file behind. Missing
// parent folders are created. A File that is a symbolic link (or a chain of them) stays
// a link: its final target is replaced, beside that target, and a dangling link's target
// is created; a link is followed only where the kernel's protected-symlinks rule would
// follow it (another user's link in a sticky world-writable folder is refused). An existing file keeps its permission bits (and its owner where the process
// may set it); a new one gets 0666 less the umask. A folder, FIFO, device or socket is
// refused. Throws TFileError naming the file and the reason.
void WriteFileAtomically(const Path& file, const std::string& bytes);

// Places Bytes under name in the open folder folderFd as a copy places a file: a new
// hidden file there, renamed into place. Never written through what is there: a symbolic
// link of that name (someone else may have planted it, dangling or not) is replaced, not
// followed; a regular file is replaced and keeps its permission bits; a folder, FIFO,
// device or socket is refused. shown names the file in messages. Throws TFileError.
void WriteFileInFolder(int folderFd, const std::string& name, const Path& shown, const std::string& bytes);

} // namespace fanout
