#include "MessageLanguage.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <optional>
#include <string_view>

namespace fanout {

namespace {

// The language part of a locale name: "en" of "en_GB.UTF-8@euro".
std::string_view LanguageOf(std::string_view locale) { return locale.substr(0, locale.find_first_of("_.@")); }

bool IsCLocale(std::string_view locale) { return locale.empty() || locale == "POSIX" || LanguageOf(locale) == "C"; }

// A language the program has texts in; nothing for any other.
std::optional<TLanguage> WithTexts(std::string_view locale)
{
    const std::string_view language = LanguageOf(locale);
    if (language == "en")
        return TLanguage::English;
    if (language == "zh")
        return TLanguage::Chinese;
    return std::nullopt;
}

} // namespace

TLanguage MessageLanguage(const TEnvLookup& env)
{
    auto value = [&](const char* name) -> std::string_view {
        const char* text = env(name);
        return text ? text : "";
    };
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (!(locale = value(name)).empty())
            break;
    if (IsCLocale(locale))
        return TLanguage::Chinese;
    std::string_view list = value("LANGUAGE");
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        if (auto language = WithTexts(list.substr(0, colon)))
            return *language;
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return WithTexts(locale).value_or(TLanguage::Chinese);
}

TLanguage MessageLanguage()
{
    return MessageLanguage([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

void UseEnvironmentLocale()
{
    std::setlocale(LC_ALL, ""); // where it fails (a locale not generated) nothing changes: C
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    if (!ctype || !IsCLocale(ctype) || std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0)
        return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // For a later setlocale(LC_ALL, "") too (Qt makes one) and for programs started from
    // here; an LC_ALL the user set comes before it, as it should.
    const char* all = std::getenv("LC_ALL");
    if (!all || !*all)
        ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

} // namespace fanout
