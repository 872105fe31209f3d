/*
 * Sends the row and a newline straight to descriptor 1 with no stdio buffer, looping until every
 * byte is out or write fails.
 */
#include "WholeRows.h"

#include <cerrno>
#include <unistd.h>

namespace fanout::cli {

void WriteRow(const std::string& row)
{
    const std::string line = row + '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace fanout::cli
