#include "Mnemonics.h"

#include <QAbstractButton>
#include <QRegularExpression>

namespace fanout::ui {

namespace {

bool HasMnemonic(const QString& caption)
{
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&')
            continue;
        if (caption[i + 1] != '&')
            return true;
        ++i; // "&&" is a shown "&"
    }
    return false;
}

} // namespace

QString WithMnemonic(const QString& caption, char key)
{
    if (caption.isEmpty() || HasMnemonic(caption))
        return caption;
    // On the caption's first such letter, upper or lower case.
    const qsizetype at = caption.indexOf(QLatin1Char(key), 0, Qt::CaseInsensitive);
    if (at >= 0)
        return caption.left(at) + '&' + caption.mid(at);
    return caption + "(&" + QChar::fromLatin1(key).toUpper() + ')';
}

void SetCaption(QAbstractButton* button, const QString& caption, char key)
{
    const QString shown = WithMnemonic(caption, key);
    button->setText(shown);
    // A screen reader reads a caption without its "&", so "添加文件(&F)" would read
    // "添加文件(F)"; the key is told apart (as the button's shortcut). A name given
    // otherwise stays.
    if (button->accessibleName().isEmpty() || button->property("fanoutCaptionName").toBool()) {
        button->setAccessibleName(WithoutMnemonic(shown));
        button->setProperty("fanoutCaptionName", true);
    }
}

QString WithoutMnemonic(const QString& caption)
{
    static const QRegularExpression appended(QStringLiteral("\\(&[A-Za-z0-9]\\)$"));
    QString words = caption;
    words.remove(appended);
    for (qsizetype i = 0; i < words.size(); ++i)
        if (words[i] == '&')
            words.remove(i, 1); // the character after it stays, and "&&" leaves one "&"
    return words;
}

} // namespace fanout::ui
