// Path names as text: the helpers that build and take apart paths, and how paths and
// system errors are shown in messages. Paths are byte strings; nothing here assumes UTF-8
// and nothing here touches the file system.
#pragma once

#include <string>

namespace fanout {

using Path = std::string;

Path WithTrailingSlash(const Path& path);
// The file-system root: the one folder no command may copy or empty as a whole.
bool IsDriveRoot(const Path& path);
std::string FileNamePart(const Path& path);
std::string FileExtPart(const Path& path);
std::string WithoutTrailingSlashes(const Path& path);
// The folder part of a path, without its trailing slash ("/" for names at the root).
Path ParentOf(const Path& path);
// The last name of a path after removing every trailing slash.
std::string LastNameOf(const Path& path);

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid there.
std::size_t Utf8Length(const std::string& s, std::size_t i);

// A path made readable for messages: invalid UTF-8 bytes and control characters escaped.
std::string DisplayPath(const Path& path);
// The system's description of an errno value; safe on any thread.
std::string SystemReason(int error);

} // namespace fanout
