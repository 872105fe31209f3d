#include "UserTexts.h"

#include <libintl.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

// glibc's count of catalogue changes. Raising it makes gettext drop the lookups it has
// cached, which the gettext manual asks for after LANGUAGE has changed.
extern "C" int _nl_msg_cat_cntr;

namespace fanout::texts {

namespace {

constexpr const char* kDomain = "fanout";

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
    // What English changed, to put back when the texts go back to Chinese.
    bool Pinned = false;
    std::optional<std::string> LanguageVarBefore;
    std::string MessagesLocaleBefore;
};

// Never destroyed: texts are read to the very end, by static destructors too.
TCatalogue& Catalogue()
{
    static TCatalogue* catalogue = new TCatalogue;
    return *catalogue;
}

const char* Lookup(const char* msgid, TLanguage language)
{
    if (language == TLanguage::Chinese || *msgid == '\0') // "" would be the catalogue's header
        return msgid;
    return ::dgettext(kDomain, msgid);
}

// gettext looks a text up in the languages of LANGUAGE, but only when the locale of
// messages is not C; and a process is in the C locale whenever the locale named is not
// installed (setlocale fails). The rule has chosen English: C.UTF-8, built into glibc,
// stands in for a missing locale, and the lookup is pinned to English alone, so that no
// other entry of LANGUAGE comes first.
void PinLookupToEnglish(TCatalogue& c)
{
    if (!c.Pinned) {
        const char* before = std::getenv("LANGUAGE");
        c.LanguageVarBefore = before ? std::optional<std::string>(before) : std::nullopt;
        const char* messages = std::setlocale(LC_MESSAGES, nullptr);
        c.MessagesLocaleBefore = messages ? messages : "C";
        c.Pinned = true;
    }
    const std::string_view messages = c.MessagesLocaleBefore;
    if (messages == "C" || messages == "POSIX")
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    ::setenv("LANGUAGE", "en", 1);
    ++_nl_msg_cat_cntr;
}

void Unpin(TCatalogue& c)
{
    if (!c.Pinned)
        return;
    if (c.LanguageVarBefore)
        ::setenv("LANGUAGE", c.LanguageVarBefore->c_str(), 1);
    else
        ::unsetenv("LANGUAGE");
    std::setlocale(LC_MESSAGES, c.MessagesLocaleBefore.c_str());
    c.Pinned = false;
    ++_nl_msg_cat_cntr;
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
    const std::string dir = CatalogueDir();
    ::bindtextdomain(kDomain, dir.c_str());
    ::bind_textdomain_codeset(kDomain, "UTF-8");
}

void UseLanguage(TLanguage language)
{
    TCatalogue& c = Catalogue();
    std::lock_guard lock(c.Mutex);
    if (language == TLanguage::English)
        PinLookupToEnglish(c);
    else
        Unpin(c);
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
