#include "ChecksumList.h"

namespace fanout {

std::string ChecksumLine(const Path& path, const THash128& hash)
{
    if (path.find('\n') == std::string::npos)
        return HexOf(hash) + "  " + path + "\n";
    std::string escaped;
    for (char c : path)
        escaped += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\\" + HexOf(hash) + "  " + escaped + "\n";
}

std::string ChecksumList(const std::vector<std::pair<Path, THash128>>& files)
{
    std::string list;
    for (const auto& [path, hash] : files)
        list += ChecksumLine(path, hash);
    return list;
}

} // namespace fanout
