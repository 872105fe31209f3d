// List files: one path a line, every line ending in CR LF, bytes as listed.
#pragma once

#include "PathList.h"

#include <functional>
#include <optional>

namespace fanout {

// The bytes of a list file for these entries.
std::string ListFileBytes(const std::vector<Path>& entries);
// The entries of list file bytes: lines end at CR LF, lone CR or lone LF; a last line
// without an ending counts. A line holding a NUL byte is kept whole, for the imports to
// refuse by name (no path holds one). A UTF-8 byte order mark at the very start, as some
// editors write, is not part of the first entry.
std::vector<std::string> ParseListFile(const std::string& bytes);

// Throws TFileError naming the file when it cannot be read.
std::vector<std::string> ReadListFile(const Path& file);
// Replaces the file atomically. Throws TFileError naming the file.
void WriteListFile(const Path& file, const std::vector<Path>& entries);

// The export command: an empty list shows emptyText and asks for no file; otherwise
// chooseFile (the save dialog) names the file, or nothing to cancel. True when written.
bool ExportList(const TPathList& list, const char* emptyText, IUserPrompt& prompt,
                const std::function<std::optional<Path>()>& chooseFile);

// Adds each entry naming an existing file or folder, under the duplicate rule; when any
// entry names nothing, one notice after the whole file with those entries in its details,
// and when any line holds a NUL byte, one notice naming those lines. Blank lines name
// nothing and are passed over. Returns how many were added; missing is set when a notice
// was shown.
int ImportFileList(TFileList& list, const Path& file, IUserPrompt& prompt, bool* missing = nullptr);
// Appends each existing folder as written (no "/" added) unless already listed, and each
// folder on another computer (`[user@]host:path`, `sftp://`; a colon after a slash is a
// local name's) as written without looking at it, calling
// added after each; when any entry was not an existing folder, one notice after the
// whole file with those entries in its details, and one for lines holding a NUL byte, as
// above. Blank lines are passed over. Returns how many were added; missing is set when a
// notice was shown.
int ImportDirList(TDirList& list, const Path& file, IUserPrompt& prompt, const std::function<void()>& added = {},
                  bool* missing = nullptr);

} // namespace fanout
