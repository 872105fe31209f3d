// The language the window speaks, and Qt's own texts (standard buttons, file dialogs) in it.
#pragma once

#include <functional>

class QTranslator;

namespace fanout::ui {

// The program's own texts are Chinese; English is the one translation. Every locale that
// does not ask for English, the C/POSIX locale included, gets the Chinese texts.
enum class TUiLanguage { Chinese, English };

using TEnvLookup = std::function<const char*(const char*)>;

// The language as gettext picks a message catalogue: the locale of messages is the first
// set of LC_ALL, LC_MESSAGES and LANG; unless that is the C/POSIX locale, LANGUAGE (a list
// such as "de:en") comes first, each entry in turn, skipping languages without texts.
TUiLanguage UiLanguage(const TEnvLookup& env);
TUiLanguage UiLanguage();

// Loads Qt's own translation for the language into translator: Simplified Chinese
// (qtbase_zh_CN from Qt's translations folder) for Chinese, nothing for English, whose
// texts Qt has built in. False when nothing was loaded.
bool LoadQtTranslation(QTranslator& translator, TUiLanguage language);

} // namespace fanout::ui
