// Rows on standard output for programs that read them line by line (--progress json, the
// drives' lines): each row leaves in one piece or not at all, whatever signal comes.
#pragma once

#include <string>

namespace fanout::cli {

// row and a newline, written in one write where the pipe takes it, the rest retried after a
// short write or an interrupted one (EINTR), never held in a buffer a failed write would
// drop. A reader gone (EPIPE) or another error ends the row quietly: the exit status
// still tells.
void WriteRow(const std::string& row);

} // namespace fanout::cli
