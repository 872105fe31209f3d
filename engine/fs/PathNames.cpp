/*
 * Pure string helpers over '/'-separated byte paths: trimming, splitting off names and extensions,
 * checking UTF-8 one sequence at a time, and escaping a path for messages by walking it with
 * Utf8Length so that valid multibyte names pass through unchanged.
 */
#include "PathNames.h"

#include <cstring>
#include <string>

namespace fanout {

Path WithTrailingSlash(const Path& path)
{
    if (!path.empty() && path.back() == '/')
        return path;
    return path + '/';
}

bool IsDriveRoot(const Path& path)
{
    // True only for a non-empty path made of slashes alone: "/" and "///" both count, "" does not.
    return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

std::string FileNamePart(const Path& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileExtPart(const Path& path)
{
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "dir.d/file" gives "", "a.tar.gz"
    // gives ".gz", and ".bashrc" is returned whole because its dot is at 0 with no slash.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot);
}

std::string WithoutTrailingSlashes(const Path& path)
{
    auto end = path.find_last_not_of('/');
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

Path ParentOf(const Path& path)
{
    // Trailing slashes are dropped before and after the split, so "a/b//" gives "a", and "/x"
    // leaves an empty parent that becomes "/".
    std::string trimmed = WithoutTrailingSlashes(path);
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return ".";
    std::string parent = WithoutTrailingSlashes(trimmed.substr(0, slash));
    return parent.empty() ? "/" : parent;
}

std::string LastNameOf(const Path& path) { return FileNamePart(WithoutTrailingSlashes(path)); }

// Requires i < s.size(). Besides checking the lead and continuation bytes, it rejects overlong
// forms, UTF-16 surrogates and code points above U+10FFFF.
std::size_t Utf8Length(const std::string& s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size() || (len == 2 && c < 0xC2))
        return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    if (len == 3 && ((c == 0xE0 && byte(i + 1) < 0xA0) || (c == 0xED && byte(i + 1) >= 0xA0)))
        return 0;
    if (len == 4 && ((c == 0xF0 && byte(i + 1) < 0x90) || c > 0xF4 || (c == 0xF4 && byte(i + 1) >= 0x90)))
        return 0;
    return len;
}

std::string DisplayPath(const Path& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        std::size_t len = Utf8Length(path, i);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (len == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out.append(path, i, len);
            i += len;
            continue;
        }
        ++i;
    }
    return out;
}

std::string SystemReason(int error)
{
    // strerror may share one buffer between threads; the description table does not.
    if (const char* text = ::strerrordesc_np(error))
        return text;
    return "error " + std::to_string(error);
}

} // namespace fanout
