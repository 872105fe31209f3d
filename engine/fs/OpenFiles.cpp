#include "OpenFiles.h"

#include <algorithm>
#include <sys/resource.h>

namespace fanout {

namespace {

constexpr std::size_t kMost = 16;
constexpr std::size_t kLeast = 2;
constexpr std::size_t kReserve = 64; // standard streams, the catalogue, the window's own

std::size_t SoftLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1u << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace

void RaiseOpenFileLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t FoldersOpenPerDestination(std::size_t destinations, std::size_t extra)
{
    if (destinations == 0)
        return kMost;
    const std::size_t limit = SoftLimit();
    const std::size_t used = kReserve + extra + destinations; // and one file being written in each
    const std::size_t budget = limit > used ? limit - used : 0;
    return std::clamp(budget / destinations, kLeast, kMost);
}

std::size_t ChecksHeldPerDestination(std::size_t destinations, std::size_t most)
{
    return std::clamp<std::size_t>(SoftLimit() / 4 / (2 * std::max<std::size_t>(destinations, 1)), 1,
                                   std::max<std::size_t>(most, 1));
}

std::size_t SourceFilesOpenPerLane(std::size_t lanes, std::size_t most)
{
    return std::clamp<std::size_t>(SoftLimit() / 4 / std::max<std::size_t>(lanes, 1), 1, std::max<std::size_t>(most, 1));
}

} // namespace fanout
