#include "ListFile.h"

#include "fanout/Hosts.h"
#include "fanout/Texts.h"

#include <string_view>

namespace fanout {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The details of a missing-entries notice: the entries, one a line, shown safely.
std::string EntryLines(const std::vector<std::string>& entries)
{
    std::string lines;
    for (const std::string& entry : entries)
        lines += (lines.empty() ? "" : "\n") + DisplayPath(entry);
    return lines;
}

// What an import could not take: entries that name nothing fit, and lines that hold a
// NUL byte (no path does; cutting the line there would name another file).
struct TLeftOut {
    std::vector<std::string> Absent;
    std::vector<std::string> WithNul;
};

// One notice for the entries that name nothing fit (text), one for the lines with a NUL byte.
void ReportLeftOut(const TLeftOut& left, const char* text, IUserPrompt& prompt, bool* missing)
{
    if (!left.Absent.empty())
        prompt.NoticeDetails(text, EntryLines(left.Absent));
    if (!left.WithNul.empty())
        prompt.NoticeDetails(texts::kListLinesWithNul, EntryLines(left.WithNul));
    if (missing)
        *missing = !left.Absent.empty() || !left.WithNul.empty();
}

} // namespace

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
    const std::size_t end = bytes.size();
    std::size_t start = bytes.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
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

int ImportFileList(TFileList& list, const Path& file, IUserPrompt& prompt, bool* missing)
{
    int added = 0;
    TLeftOut left;
    for (const std::string& entry : ReadListFile(file)) {
        if (entry.empty())
            continue;
        if (entry.find('\0') != std::string::npos)
            left.WithNul.push_back(entry);
        else if (!IsFile(entry) && !IsFolder(entry))
            left.Absent.push_back(entry);
        else if (AddToFileList(list, entry))
            ++added;
    }
    ReportLeftOut(left, texts::kFilesMissing, prompt, missing);
    return added;
}

int ImportDirList(TDirList& list, const Path& file, IUserPrompt& prompt, const std::function<void()>& added,
                  bool* missing)
{
    int count = 0;
    TLeftOut left;
    for (const std::string& entry : ReadListFile(file)) {
        if (entry.empty())
            continue;
        if (entry.find('\0') != std::string::npos) {
            left.WithNul.push_back(entry);
        } else if (!NamesHost(entry) && !IsFolder(entry)) { // a host's folder is looked at when the run reaches it
            left.Absent.push_back(entry);
        } else if (AddToDirList(list, entry)) {
            ++count;
            if (added)
                added();
        }
    }
    ReportLeftOut(left, texts::kDirsMissing, prompt, missing);
    return count;
}

} // namespace fanout
