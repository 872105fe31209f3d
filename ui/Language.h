// The language the window speaks, and Qt's own texts (standard buttons, file dialogs) in it.
#pragma once

#include "fanout/Texts.h"

class QTranslator;

namespace fanout::ui {

// The language of the program's texts (MessageLanguage.h): Chinese, or English.
using TUiLanguage = TLanguage;

using TEnvLookup = fanout::TEnvLookup;

// The language as gettext picks a message catalogue: the core's rule (MessageLanguage), so
// Qt's texts are in the language of the program's own.
TUiLanguage UiLanguage(const TEnvLookup& env);
TUiLanguage UiLanguage();

// Loads Qt's own translation for the language into translator: Simplified Chinese
// (qtbase_zh_CN from Qt's translations folder) for Chinese, nothing for English, whose
// texts Qt has built in. False when nothing was loaded.
bool LoadQtTranslation(QTranslator& translator, TUiLanguage language);

} // namespace fanout::ui
