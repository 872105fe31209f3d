/*
 * Picks the window's language by the core's message-language rule and loads Qt's Simplified
 * Chinese translation for it, leaving English to Qt's built-in texts.
 */
#include "Language.h"

#include <QLibraryInfo>
#include <QTranslator>

namespace fanout::ui {

TUiLanguage UiLanguage(const TEnvLookup& env) { return MessageLanguage(env); }

TUiLanguage UiLanguage() { return MessageLanguage(); }

bool LoadQtTranslation(QTranslator& translator, TUiLanguage language)
{
    if (language == TUiLanguage::English)
        return false;
    return translator.load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

} // namespace fanout::ui
