/*
 * Sizes descriptor use against RLIMIT_NOFILE. DescriptorsHeld counts what a run holds for given
 * shares, ShareDescriptorsUnder splits what the limit leaves over, and DestinationsAtOnceUnder
 * finds how many destinations fit at the least shares. The public versions read the soft limit on
 * each call, so RaiseOpenFileLimit must come first for them to see the raised limit.
 */
#include "OpenFiles.h"

#include <algorithm>
#include <sys/resource.h>

namespace fanout {

namespace {

// Folders per stack stay between these two; 2 is also TDirStack's own floor.
constexpr std::size_t kMostFolders = 16;
constexpr std::size_t kLeastFolders = 2;

std::size_t SoftLimit()
{
    struct rlimit limit {};
    // No limit, or one that cannot be read, is taken as 1<<20 (1048576).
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
    // The soft limit is raised to the hard one; if setrlimit refuses, the old limit stays.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t DescriptorsKeptAside(std::size_t limit)
{
    // A window holds some tens; a program under a low limit holds its streams and little else.
    return std::min<std::size_t>(64, 8 + limit / 16);
}

std::size_t DescriptorsHeld(const TDescriptorShares& s, std::size_t destinations, std::size_t lanes, bool checks)
{
    // Each destination: the folder itself (held beside the folders entered below it), the
    // file it writes, the copy it reads back.
    const std::size_t perDestination = 2 + (checks ? 1 + 2 * s.ChecksHeld : 0) + 2 * (s.FilesInFlight - 1);
    return (destinations + lanes) * s.Folders + destinations * perDestination + lanes * s.SourceFiles;
}

TDescriptorShares ShareDescriptorsUnder(std::size_t limit, std::size_t destinations, std::size_t lanes, bool checks,
                                        std::size_t mostSources, std::size_t mostHeld, std::size_t mostInFlight)
{
    TDescriptorShares s;
    s.Folders = kLeastFolders;
    const std::size_t dests = std::max<std::size_t>(destinations, 1);
    lanes = std::max<std::size_t>(lanes, 1);
    const std::size_t least = DescriptorsHeld(s, dests, lanes, checks);
    const std::size_t aside = DescriptorsKeptAside(limit);
    // spare is what is left after the aside and the least shares. A quarter goes to sources per
    // lane, a quarter each to checks and to files in flight per destination (two descriptors
    // each), and folders take the rest. With spare 400, 3 destinations and 2 lanes: SourceFiles
    // 1+100/2=51, FilesInFlight 1+100/6=17, ChecksHeld 16, each capped by its most.
    const std::size_t spare = limit > aside + least ? limit - aside - least : 0;
    s.SourceFiles = std::clamp<std::size_t>(1 + spare / 4 / lanes, 1, std::max<std::size_t>(mostSources, 1));
    if (checks)
        s.ChecksHeld = std::min(spare / 4 / (2 * dests), mostHeld);
    s.FilesInFlight = std::clamp<std::size_t>(1 + spare / 4 / (2 * dests), 1, std::max<std::size_t>(mostInFlight, 1));
    const std::size_t taken = DescriptorsHeld(s, dests, lanes, checks) - least;
    const std::size_t left = spare > taken ? spare - taken : 0;
    // The leftover is shared among the dests+lanes folder stacks, between 2 and 16 folders each.
    s.Folders = std::clamp(kLeastFolders + left / (dests + lanes), kLeastFolders, kMostFolders);
    return s;
}

std::size_t DestinationsAtOnceUnder(std::size_t limit, std::size_t destinations, std::size_t mostLanes, bool checks)
{
    TDescriptorShares least;
    least.Folders = kLeastFolders;
    const std::size_t aside = DescriptorsKeptAside(limit);
    const auto fits = [&](std::size_t n) {
        const std::size_t lanes = std::clamp<std::size_t>(mostLanes, 1, n);
        return DescriptorsHeld(least, n, lanes, checks) + aside <= limit;
    };
    // What the least needs grows with n: the first n that does not fit ends the search.
    std::size_t n = 0;
    // Lanes never exceed n, and the result is 0 when not even one destination fits.
    while (n < destinations && fits(n + 1))
        ++n;
    return n;
}

std::size_t DestinationsAtOnce(std::size_t destinations, std::size_t mostLanes, bool checks)
{
    return DestinationsAtOnceUnder(SoftLimit(), destinations, mostLanes, checks);
}

std::size_t OpenFileLimit() { return SoftLimit(); }

std::size_t LeastOpenFileLimit(bool checks)
{
    std::size_t limit = 1;
    // The smallest limit that fits one destination and one lane, found by counting up from 1.
    while (DestinationsAtOnceUnder(limit, 1, 1, checks) == 0)
        ++limit;
    return limit;
}

TDescriptorShares ShareDescriptors(std::size_t destinations, std::size_t lanes, bool checks, std::size_t mostSources,
                                   std::size_t mostHeld, std::size_t mostInFlight)
{
    return ShareDescriptorsUnder(SoftLimit(), destinations, lanes, checks, mostSources, mostHeld, mostInFlight);
}

} // namespace fanout
