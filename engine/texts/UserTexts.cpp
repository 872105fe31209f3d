#include "UserTexts.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace fanout::texts {

namespace {

// A compiled catalogue (GNU MO, as msgfmt writes it), read here rather than through gettext:
// glibc's gettext translates nothing while the locale of messages is C, and it is C wherever
// the locale asked for is not generated (and, since glibc 2.41, while it is C.UTF-8), yet the
// language follows the variables alone. Never destroyed, nor its texts: they are handed out.
class TMoCatalogue {
public:
    explicit TMoCatalogue(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::uint32_t magic = Word(0);
        swapped_ = magic == 0xDE120495;
        if (magic != 0x950412DE && !swapped_)
            return;
        const std::uint32_t count = Word(8), originals = Word(12), translations = Word(16);
        for (std::uint32_t i = 0; i < count; ++i) {
            const char* id = Text(originals + 8 * i);
            const char* text = Text(translations + 8 * i);
            if (id && text && *id && *text) // "" is the header; an empty translation is none
                byId_.emplace(id, text);
        }
    }
    // The translation of msgid, nullptr where the catalogue has none.
    const char* Find(const char* msgid) const
    {
        auto at = byId_.find(msgid);
        return at == byId_.end() ? nullptr : at->second;
    }

private:
    std::uint32_t Word(std::size_t at) const
    {
        if (at > data_.size() || data_.size() - at < 4)
            return 0;
        std::uint32_t w;
        std::memcpy(&w, data_.data() + at, 4);
        return swapped_ ? __builtin_bswap32(w) : w;
    }
    // The string a table entry (length, offset) at names, if it lies in the file and ends there.
    const char* Text(std::size_t entry) const
    {
        const std::size_t length = Word(entry), offset = Word(entry + 4);
        if (offset >= data_.size() || data_.size() - offset <= length || data_[offset + length] != '\0')
            return nullptr;
        return data_.data() + offset;
    }

    std::string data_;
    bool swapped_ = false;
    std::unordered_map<std::string_view, const char*> byId_;
};

// One text: what it reads now, first, so that the place Msg hands out is the slot itself.
struct TSlot {
    const char* Current;
    const char* Id;
};

struct TCatalogue {
    std::mutex Mutex;
    std::deque<TSlot> Slots; // a deque, so the places handed out never move
    std::unordered_map<std::string_view, TSlot*> ById;
    std::atomic<TLanguage> Language{TLanguage::Chinese};
    std::string Dir; // of the compiled catalogues, <Dir>/en/LC_MESSAGES/fanout.mo
    std::unordered_map<std::string, TMoCatalogue*> Loaded; // by file, each read once
    std::atomic<const TMoCatalogue*> English{nullptr};
};

// Never destroyed: texts are read to the very end, by static destructors too.
TCatalogue& Catalogue()
{
    static TCatalogue* catalogue = new TCatalogue;
    return *catalogue;
}

const char* Lookup(const char* msgid, TLanguage language)
{
    if (language == TLanguage::Chinese || *msgid == '\0')
        return msgid;
    const TMoCatalogue* english = Catalogue().English;
    const char* text = english ? english->Find(msgid) : nullptr;
    return text ? text : msgid;
}

std::string CatalogueDir()
{
    if (const char* dir = std::getenv("FANOUT_LOCALEDIR"); dir && *dir)
        return dir;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return FANOUT_INSTALL_LOCALEDIR;
    // A program run from a build tree (build/cli/fanout-cli, build/tests/ui/ui_tests) takes
    // the tree's own catalogue: the tree is the nearest folder above it with CMakeCache.txt.
    // Found beside the program, not by the path it was built in, which may have moved.
    std::filesystem::path up = program.parent_path();
    for (int level = 0; level < 3 && up.has_relative_path(); ++level, up = up.parent_path())
        if (std::filesystem::exists(up / "CMakeCache.txt", error))
            return (up / FANOUT_BUILD_LOCALEDIR_IN_TREE).string();
    return (program.parent_path() / FANOUT_LOCALEDIR_FROM_BINDIR).lexically_normal().string();
}

// The placeholder at p: its number 1 to 9, or 0 when p starts none.
int PlaceholderAt(const char* p) { return p[0] == '%' && p[1] >= '1' && p[1] <= '9' ? p[1] - '0' : 0; }

// Fills the placeholders whose numbers have a value (valueOf[n] for %n), in one pass.
std::string Fill(const char* tmpl, const std::string* const (&valueOf)[10])
{
    std::string out;
    for (const char* p = tmpl; *p; ++p) {
        if (const int n = PlaceholderAt(p); n && valueOf[n]) {
            out += *valueOf[n];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The values to the placeholders present in tmpl, lowest number first.
std::string FillInOrder(const char* tmpl, std::initializer_list<std::string> values)
{
    bool present[10] = {};
    for (const char* p = tmpl; *p; ++p)
        if (const int n = PlaceholderAt(p)) {
            present[n] = true;
            ++p;
        }
    const std::string* valueOf[10] = {};
    auto value = values.begin();
    for (int n = 1; n <= 9 && value != values.end(); ++n)
        if (present[n])
            valueOf[n] = &*value++;
    return Fill(tmpl, valueOf);
}

} // namespace

const char* const& Msg(const char* msgid)
{
    TCatalogue& c = Catalogue();
    std::lock_guard lock(c.Mutex);
    auto [at, added] = c.ById.try_emplace(msgid, nullptr);
    if (added) {
        c.Slots.push_back({Lookup(msgid, c.Language), msgid});
        at->second = &c.Slots.back();
    }
    return at->second->Current;
}

void BindCatalogue()
{
    std::string dir = CatalogueDir();
    TCatalogue& c = Catalogue();
    std::lock_guard lock(c.Mutex);
    c.Dir = std::move(dir);
}

void UseLanguage(TLanguage language)
{
    TCatalogue& c = Catalogue();
    std::lock_guard lock(c.Mutex);
    if (language == TLanguage::English) {
        const std::string file = (c.Dir.empty() ? CatalogueDir() : c.Dir) + "/en/LC_MESSAGES/fanout.mo";
        TMoCatalogue*& loaded = c.Loaded[file];
        if (!loaded)
            loaded = new TMoCatalogue(file);
        c.English = loaded;
    }
    c.Language = language;
    for (TSlot& slot : c.Slots)
        slot.Current = Lookup(slot.Id, language);
}

void SetUpLanguage()
{
    BindCatalogue();
    UseLanguage(MessageLanguage());
}

TLanguage CurrentLanguage() { return Catalogue().Language; }

const char* Translate(const char* msgid) { return Lookup(msgid, Catalogue().Language); }

std::vector<TTextEntry> AllTexts()
{
    TCatalogue& c = Catalogue();
    std::lock_guard lock(c.Mutex);
    std::vector<TTextEntry> all;
    for (const TSlot& slot : c.Slots)
        all.push_back({slot.Id, slot.Current});
    return all;
}

std::string AskOverwrite(const std::string& target) { return FormatArgs(kAskOverwrite, {target}); }

std::string Format(const char* tmpl, const std::string& a) { return FillInOrder(tmpl, {a}); }
std::string Format(const char* tmpl, const std::string& a, const std::string& b) { return FillInOrder(tmpl, {a, b}); }
std::string Format(const char* tmpl, int n) { return FillInOrder(tmpl, {std::to_string(n)}); }

std::string FormatArgs(const char* tmpl, std::initializer_list<std::string> args)
{
    const std::string* valueOf[10] = {};
    for (std::size_t i = 0; i < args.size() && i < 9; ++i)
        valueOf[i + 1] = args.begin() + i;
    return Fill(tmpl, valueOf);
}

std::string Bytes(std::uint64_t bytes)
{
    static const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return buf;
}

std::string BytesRounded(std::uint64_t bytes, bool up)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int unit = 0;
    std::uint64_t size = 1024;
    while (unit < 5 && bytes / size >= 1024) {
        size *= 1024;
        ++unit;
    }
    // Tenths of the unit, without overflow: the remainder is below size, at most 2^60.
    const std::uint64_t whole = bytes / size, rest = bytes % size;
    std::uint64_t tenths = whole * 10 + rest * 10 / size;
    if (up && (rest * 10) % size != 0)
        ++tenths;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

std::string Duration(double seconds)
{
    char buf[32];
    if (seconds < 10) {
        std::snprintf(buf, sizeof buf, "%.1f", seconds);
        return FormatArgs(kSeconds, {buf});
    }
    long s = static_cast<long>(seconds + 0.5);
    if (s < 60)
        return FormatArgs(kSeconds, {std::to_string(s)});
    if (s < 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

} // namespace fanout::texts
