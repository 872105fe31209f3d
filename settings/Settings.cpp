#include "Settings.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace fanout {

Path SettingsPath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    Path base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/";
        }
        base = WithTrailingSlash(home) + ".config";
    }
    return WithTrailingSlash(base) + "fanout/Fanout.ini";
}

namespace {

struct TLine {
    std::size_t Begin; // offset of the line's first byte
    std::size_t End;   // offset just past its text (before the line ending)
    std::size_t Next;  // offset of the next line
};

// A UTF-8 byte order mark before the first line is kept but not read as part of it.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::vector<TLine> SplitLines(const std::string& text)
{
    std::vector<TLine> lines;
    std::size_t begin = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    while (begin < text.size()) {
        std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos) {
            lines.push_back({begin, text.size(), text.size()});
            break;
        }
        std::size_t next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        lines.push_back({begin, end, next});
        begin = next;
    }
    return lines;
}

std::string Trim(const std::string& s)
{
    const char* space = " \t";
    auto first = s.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool SameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// The section a line opens, if it is a [Section] line.
std::optional<std::string> SectionOf(const std::string& line)
{
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return std::nullopt;
    auto close = t.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

// Where a key's value sits: the section's lines and, if present, the key's line.
struct TKeyPlace {
    std::optional<std::size_t> SectionLine;
    std::optional<std::size_t> KeyLine;
    std::size_t LastLineOfSection = 0; // last non-blank line of the section
};

TKeyPlace FindKey(const std::string& text, const std::vector<TLine>& lines, const char* key, std::string* value)
{
    TKeyPlace place;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = text.substr(lines[i].Begin, lines[i].End - lines[i].Begin);
        if (auto section = SectionOf(line)) {
            if (place.SectionLine && inSection)
                break; // only the first [Parameter] section counts, as with the profile functions
            inSection = SameName(*section, kSettingsSection);
            if (inSection) {
                place.SectionLine = i;
                place.LastLineOfSection = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!Trim(line).empty())
            place.LastLineOfSection = i;
        auto eq = line.find('=');
        if (eq == std::string::npos || !SameName(Trim(line.substr(0, eq)), key))
            continue;
        place.KeyLine = i;
        if (value)
            *value = Trim(line.substr(eq + 1));
        break;
    }
    return place;
}

// A value in one pair of matching quotes ("2" or '2') stands for what is inside them.
std::string Unquoted(const std::string& value)
{
    bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    return quoted ? value.substr(1, value.size() - 2) : value;
}

long long ParseInteger(const std::string& text)
{
    if (text.empty())
        return 0;
    const char* begin = text.c_str();
    bool negative = *begin == '-';
    const char* digits = (*begin == '-' || *begin == '+') ? begin + 1 : begin;
    int base = 10;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    if (*digits == 0 || *digits == '-' || *digits == '+' || *digits == ' ')
        return 0;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(digits, &end, base);
    if (errno != 0 || *end != 0 || value > 0x7FFFFFFFLL)
        return 0;
    return negative ? -value : value;
}

std::string LineEndingOf(const std::string& text)
{
    auto at = text.find_first_of("\r\n");
    if (at == std::string::npos)
        return "\n";
    if (text[at] == '\r')
        return (at + 1 < text.size() && text[at + 1] == '\n') ? "\r\n" : "\r";
    return "\n";
}

// The integer under [Parameter] key, 0 when it is missing or no number.
long long ReadKey(const std::string& ini, const char* key)
{
    std::string value;
    TKeyPlace place = FindKey(ini, SplitLines(ini), key, &value);
    return place.KeyLine ? ParseInteger(Unquoted(value)) : 0;
}

// The INI text with the key's line set to key=value: that line changed, or added at the
// end of the section, or the section added at the end; every other byte kept.
std::string WithKey(const std::string& ini, const char* key, const std::string& value)
{
    const std::vector<TLine> lines = SplitLines(ini);
    const TKeyPlace place = FindKey(ini, lines, key, nullptr);
    const std::string keyLine = std::string(key) + "=" + value;
    const std::string eol = LineEndingOf(ini);
    std::string out = ini;
    if (place.KeyLine) {
        const TLine& line = lines[*place.KeyLine];
        out.replace(line.Begin, line.End - line.Begin, keyLine);
    } else if (place.SectionLine) {
        const TLine& last = lines[place.LastLineOfSection];
        bool hasEnding = last.Next > last.End;
        out.insert(last.Next, hasEnding ? keyLine + eol : eol + keyLine + eol);
    } else {
        if (!lines.empty() && lines.back().Next == lines.back().End)
            out += eol; // the last line had no ending
        out += "[" + std::string(kSettingsSection) + "]" + eol + keyLine + eol;
    }
    return out;
}

bool HasKey(const std::string& ini, const char* key)
{
    return FindKey(ini, SplitLines(ini), key, nullptr).KeyLine.has_value();
}

// The file's bytes, or nothing for a file that is not there. A dangling link is no file
// to read: its target is created.
std::string CurrentSettings(const Path& file) { return IdentityOf(file) ? ReadWholeFile(file) : std::string(); }

} // namespace

long long ReadSameFile(const std::string& ini) { return ReadKey(ini, kSettingsKey); }

std::string WithSameFile(const std::string& ini, int code) { return WithKey(ini, kSettingsKey, std::to_string(code)); }

bool ReadOption(const std::string& ini, const char* key) { return ReadKey(ini, key) != 0; }

std::string WithOption(const std::string& ini, const char* key, bool on)
{
    if (!on && !HasKey(ini, key))
        return ini;
    return WithKey(ini, key, on ? "1" : "0");
}

bool ReadFlush(const std::string& ini) { return ReadOption(ini, kFlushKey); }

std::string WithFlush(const std::string& ini, bool flush) { return WithOption(ini, kFlushKey, flush); }

TSameFilePolicy LoadSettings(const Path& file)
{
    try {
        return PolicyFromCode(ReadSameFile(ReadWholeFile(file)));
    } catch (const TFileError&) {
        return sfRename;
    }
}

void SaveSettings(TSameFilePolicy policy, const Path& file)
{
    WriteFileAtomically(file, WithSameFile(CurrentSettings(file), static_cast<int>(policy)));
}

bool LoadOption(const char* key, const Path& file)
{
    try {
        return ReadOption(ReadWholeFile(file), key);
    } catch (const TFileError&) {
        return false;
    }
}

void SaveOption(const char* key, bool on, const Path& file)
{
    const std::string current = CurrentSettings(file);
    const std::string updated = WithOption(current, key, on);
    if (updated != current)
        WriteFileAtomically(file, updated);
}

std::string ReadText(const std::string& ini, const char* key, const std::string& fallback)
{
    std::string value;
    const TKeyPlace place = FindKey(ini, SplitLines(ini), key, &value);
    value = Unquoted(value);
    return place.KeyLine && !value.empty() ? value : fallback;
}

std::string WithText(const std::string& ini, const char* key, const std::string& value, const std::string& fallback)
{
    if (!HasKey(ini, key) && value == fallback)
        return ini;
    auto edge = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
    const bool quote = !value.empty() && (edge(value.front()) || edge(value.back()));
    return WithKey(ini, key, quote ? '"' + value + '"' : value);
}

std::string LoadText(const char* key, const std::string& fallback, const Path& file)
{
    try {
        return ReadText(ReadWholeFile(file), key, fallback);
    } catch (const TFileError&) {
        return fallback;
    }
}

void SaveText(const char* key, const std::string& value, const std::string& fallback, const Path& file)
{
    const std::string current = CurrentSettings(file);
    const std::string updated = WithText(current, key, value, fallback);
    if (updated != current)
        WriteFileAtomically(file, updated);
}

bool LoadFlush(const Path& file) { return LoadOption(kFlushKey, file); }

void SaveFlush(bool flush, const Path& file) { SaveOption(kFlushKey, flush, file); }

} // namespace fanout
