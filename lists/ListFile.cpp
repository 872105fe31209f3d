#include "ListFile.h"

#include "UserTexts.h"

#include <algorithm>

namespace fanout {

std::string ListFileBytes(const std::vector<Path>& entries)
{
    std::string bytes;
    for (const Path& entry : entries) {
        bytes += entry;
        bytes += "\r\n";
    }
    return bytes;
}

std::vector<std::string> ParseListFile(const std::string& bytes)
{
    std::vector<std::string> lines;
    const std::size_t end = std::min(bytes.find('\0'), bytes.size());
    std::size_t start = 0;
    for (std::size_t i = start; i < end; ++i) {
        char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.push_back(bytes.substr(start, i - start));
        if (c == '\r' && i + 1 < end && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < end)
        lines.push_back(bytes.substr(start, end - start));
    return lines;
}

std::vector<std::string> ReadListFile(const Path& file) { return ParseListFile(ReadWholeFile(file)); }

void WriteListFile(const Path& file, const std::vector<Path>& entries) { WriteFileAtomically(file, ListFileBytes(entries)); }

bool ExportList(const TPathList& list, const char* emptyText, IUserPrompt& prompt,
                const std::function<std::optional<Path>()>& chooseFile)
{
    if (list.empty()) {
        prompt.Notice(emptyText);
        return false;
    }
    auto file = chooseFile();
    if (!file)
        return false;
    WriteListFile(*file, list.Items());
    return true;
}

int ImportFileList(TFileList& list, const Path& file)
{
    int added = 0;
    for (const std::string& entry : ReadListFile(file))
        if ((IsFile(entry) || IsFolder(entry)) && AddToFileList(list, entry))
            ++added;
    return added;
}

int ImportDirList(TDirList& list, const Path& file, IUserPrompt& prompt, const std::function<void()>& added,
                  bool* missing)
{
    int count = 0;
    bool anyMissing = false;
    for (const std::string& entry : ReadListFile(file)) {
        if (!IsFolder(entry)) {
            anyMissing = true;
        } else if (AddToDirList(list, entry)) {
            ++count;
            if (added)
                added();
        }
    }
    if (anyMissing)
        prompt.Notice(texts::kDirsMissing);
    if (missing)
        *missing = anyMissing;
    return count;
}

} // namespace fanout
