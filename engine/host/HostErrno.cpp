/*
 * Translates a session's last SFTP status into an errno: OK gives 0, both missing-file codes give
 * ENOENT, both connection codes give ECONNRESET, and every unlisted status gives EIO.
 */
#include "HostErrno.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cerrno>

namespace fanout {

int SftpErrnoOf(void* session)
{
    switch (sftp_get_error(static_cast<sftp_session>(session))) {
    case SSH_FX_OK: return 0;
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH: return ENOENT;
    case SSH_FX_PERMISSION_DENIED: return EACCES;
    case SSH_FX_FILE_ALREADY_EXISTS: return EEXIST;
    case SSH_FX_WRITE_PROTECT: return EROFS;
    case SSH_FX_OP_UNSUPPORTED: return ENOTSUP;
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST: return ECONNRESET;
    default: return EIO;
    }
}

} // namespace fanout
