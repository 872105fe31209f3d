/*
 * Reads a whole file into a string, and replaces a file by writing a partial copy beside it and
 * renaming that copy over the target. Errors are thrown as TFileError, naming the file's displayed
 * path and the system reason.
 */
#include "WholeFile.h"

#include "FileCopy.h"
#include "Identity.h"
#include "SysCalls.h"
#include "UserTexts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fanout {


std::string ReadWholeFile(const Path& file)
{
    int fd = Sys().OpenAt(AT_FDCWD, file.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        throw TFileError(texts::Format(texts::kCannotOpen, DisplayPath(file), SystemReason(errno)));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = Sys().Read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // An interrupted read is retried; any other error closes the descriptor before
            // throwing.
            if (errno == EINTR)
                continue;
            int err = errno;
            Sys().Close(fd);
            throw TFileError(texts::Format(texts::kCannotOpen, DisplayPath(file), SystemReason(err)));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    Sys().Close(fd);
    return bytes;
}

void WriteFileAtomically(const Path& file, const std::string& bytes)
{
    auto fail = [&file](int err) {
        throw TFileError(texts::Format(texts::kCannotWrite, DisplayPath(file), SystemReason(err)));
    };
    if (int err = MakeFolderPath(ParentOf(file)))
        fail(err);
    // An existing file keeps its permission bits; a new one gets the usual 0666 less umask.
    struct stat old {};
    bool existed = ::stat(file.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode))
        fail(EISDIR);

    // A new file gets 0666 less the umask, applied by the kernel at creation.
    std::string partial;
    // For an existing file, the partial copy is created as 0600 and gets the old permission bits
    // only after its content is written.
    int fd = CreatePartialBeside(file, existed ? 0600 : 0666, partial);
    if (fd < 0)
        fail(errno);
    int err = WriteAll(fd, bytes.data(), bytes.size()) ? 0 : errno;
    if (err == 0 && existed && Sys().FChmod(fd, old.st_mode & 07777) != 0)
        err = errno;
    // Close can report a write error too; only the first error found is kept.
    if (Sys().Close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && Sys().Rename(partial.c_str(), file.c_str(), false) != 0)
        err = errno;
    if (err != 0) {
        // On any failure the partial copy is removed, and the target, never renamed over, stays as
        // it was.
        Sys().UnlinkAt(AT_FDCWD, partial.c_str(), 0);
        fail(err);
    }
}

} // namespace fanout
