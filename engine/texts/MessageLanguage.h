// The language the program speaks, decided from the locale variables. One rule for the core,
// the CLI and the window, so the catalogue texts and Qt's own texts never disagree.
#pragma once

#include <functional>

namespace fanout {

// The program's own texts are Chinese; English is the one translation. Every locale that
// does not ask for English, the C/POSIX locale included, gets the Chinese texts.
enum class TLanguage { Chinese, English };

// Reads an environment variable; nullptr when it is not set.
using TEnvLookup = std::function<const char*(const char*)>;

// The language as gettext picks a message catalogue: the locale of messages is the first
// set of LC_ALL, LC_MESSAGES and LANG; unless that is the C/POSIX locale, LANGUAGE (a list
// such as "de:en") comes first, each entry in turn, skipping languages without texts.
// Decided from the variables alone, so it holds where the named locale is not installed.
TLanguage MessageLanguage(const TEnvLookup& env);
// The same, from this process's environment.
TLanguage MessageLanguage();

// setlocale(LC_ALL, ""); where that leaves the characters in C (no locale named, or the one
// named is not generated), the built-in C.UTF-8 for them instead of ASCII, also in the
// environment (LC_CTYPE, unless LC_ALL is set) for Qt's own setlocale: names and texts stay
// UTF-8, and Qt finds the UTF-8 it needs instead of warning at every start. The language of
// the texts is decided apart from this (MessageLanguage), so it holds either way.
void UseEnvironmentLocale();

} // namespace fanout
