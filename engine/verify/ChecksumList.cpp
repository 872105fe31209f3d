/*
 * Writes checksum lists in the line form xxh128sum prints and merges fresh lines into a list
 * written before. ChecksumList joins one ChecksumLine per pair, in the given order.
 * MergedChecksumList splits the old text into lines and indexes each by NameOfLine. It then
 * replaces the line of each fresh path already listed, in its place, and appends the rest.
 */
#include "ChecksumList.h"

#include <algorithm>
#include <unordered_map>

namespace fanout {

std::string ChecksumLine(const Path& path, const THash128& hash)
{
    // Only a newline forces escaping: a path with a backslash but no newline is written unchanged.
    if (path.find('\n') == std::string::npos)
        return HexOf(hash) + "  " + path + "\n";
    std::string escaped;
    // A path of a, newline, b becomes a leading backslash, the hex, two spaces, then a, backslash,
    // n, b.
    for (char c : path)
        escaped += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\\" + HexOf(hash) + "  " + escaped + "\n";
}

std::string ChecksumList(const TSumLines& files)
{
    std::string list;
    for (const auto& [path, hash] : files)
        list += ChecksumLine(path, hash);
    return list;
}

namespace {

// What tells a line's file apart: the name as written after the hash, and whether it is
// escaped (the hash is hex, so the first two spaces end it).
std::string NameOfLine(const std::string& line)
{
    const std::size_t gap = line.find("  ");
    const std::string name = gap == std::string::npos ? line : line.substr(gap + 2);
    return (line.starts_with('\\') ? "\\" : "") + name;
}

} // namespace

std::string MergedChecksumList(const std::string& old, const TSumLines& fresh)
{
    std::vector<std::string> lines;
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t from = 0; from < old.size();) {
        // Where the last line has no newline, find gives npos, and min clamps it to the size so
        // that piece is still taken. From then passes the size and ends the loop.
        const std::size_t end = std::min(old.find('\n', from), old.size());
        std::string line = old.substr(from, end - from);
        from = end + 1;
        // Blank lines and the final newline's empty piece are dropped from the merged list.
        if (line.empty())
            continue;
        // A name repeated in old maps to its last line, and only that one is replaced.
        at[NameOfLine(line)] = lines.size();
        lines.push_back(std::move(line));
    }
    for (const auto& [path, hash] : fresh) {
        std::string line = ChecksumLine(path, hash);
        // Stored lines carry no newline; each gets one back when the list is joined.
        line.pop_back();
        auto [place, isNew] = at.try_emplace(NameOfLine(line), lines.size());
        if (isNew)
            lines.push_back(std::move(line));
        else
            lines[place->second] = std::move(line);
    }
    std::string list;
    for (const std::string& line : lines)
        list += line + "\n";
    return list;
}

} // namespace fanout
