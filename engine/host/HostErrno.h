// What an SFTP request's failure means, as an errno.
#pragma once

namespace fanout {

// The last request's error on sftp (an sftp_session) as an errno (EIO where SFTP says only
// "failure").
int SftpErrnoOf(void* sftp);

} // namespace fanout
