/*
 * Walks a form, every widget under it and every action under it, and swaps each caption that has a
 * translation for the catalogue's text. Translated does the lookup and calls a setter only when
 * the text differs, so untranslated captions, and anything their setters would change, stay
 * untouched. RetranslateWidget tries the captions of each widget class it recognises, and
 * RetranslateAction does the same for actions. When the language in use is Chinese, nothing is
 * walked at all.
 */
#include "Retranslate.h"

#include "fanout/Texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QToolBox>
#include <QWidget>

namespace fanout::ui {

namespace {

// Sets a caption through set only when its translation differs, so that a caption without
// one (a number, "...") is left alone, with whatever setting it would have set off.
template <class Set> void Translated(const QString& caption, Set set)
{
    // An empty caption is skipped before any lookup is made.
    if (caption.isEmpty())
        return;
    // The UTF-8 bytes are kept in a local so the pointer passed to Translate stays valid while the
    // result is compared with it.
    const QByteArray id = caption.toUtf8();
    const char* text = texts::Translate(id.constData());
    // A result that is the msgid's own pointer, or has the same bytes, counts as no translation,
    // so set is not called.
    if (text != id.constData() && id != text)
        set(QString::fromUtf8(text));
}

void RetranslateWidget(QWidget* w)
{
    Translated(w->windowTitle(), [w](const QString& s) { w->setWindowTitle(s); });
    Translated(w->toolTip(), [w](const QString& s) { w->setToolTip(s); });
    Translated(w->statusTip(), [w](const QString& s) { w->setStatusTip(s); });
    Translated(w->whatsThis(), [w](const QString& s) { w->setWhatsThis(s); });
    // The class checks are independent rather than else-if, so a widget gets every caption that
    // any of its classes has.
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        Translated(button->text(), [button](const QString& s) { button->setText(s); });
    if (auto* label = qobject_cast<QLabel*>(w))
        Translated(label->text(), [label](const QString& s) { label->setText(s); });
    if (auto* box = qobject_cast<QGroupBox*>(w))
        Translated(box->title(), [box](const QString& s) { box->setTitle(s); });
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        Translated(edit->placeholderText(), [edit](const QString& s) { edit->setPlaceholderText(s); });
    if (auto* menu = qobject_cast<QMenu*>(w))
        Translated(menu->title(), [menu](const QString& s) { menu->setTitle(s); });
    // Indexed captions are translated item by item at their own index, and tabs get both their
    // text and their tool tip.
    if (auto* tabs = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < tabs->count(); ++i) {
            Translated(tabs->tabText(i), [tabs, i](const QString& s) { tabs->setTabText(i, s); });
            Translated(tabs->tabToolTip(i), [tabs, i](const QString& s) { tabs->setTabToolTip(i, s); });
        }
    if (auto* toolBox = qobject_cast<QToolBox*>(w))
        for (int i = 0; i < toolBox->count(); ++i)
            Translated(toolBox->itemText(i), [toolBox, i](const QString& s) { toolBox->setItemText(i, s); });
    if (auto* combo = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < combo->count(); ++i)
            Translated(combo->itemText(i), [combo, i](const QString& s) { combo->setItemText(i, s); });
}

void RetranslateAction(QAction* action)
{
    // The tool tip first: an action without one shows its text, which is still the Chinese.
    Translated(action->toolTip(), [action](const QString& s) { action->setToolTip(s); });
    Translated(action->statusTip(), [action](const QString& s) { action->setStatusTip(s); });
    Translated(action->whatsThis(), [action](const QString& s) { action->setWhatsThis(s); });
    Translated(action->iconText(), [action](const QString& s) { action->setIconText(s); });
    Translated(action->text(), [action](const QString& s) { action->setText(s); });
}

} // namespace

void Retranslate(QWidget* form)
{
    if (texts::CurrentLanguage() == TLanguage::Chinese)
        return;
    RetranslateWidget(form);
    // findChildren searches recursively, so widgets nested at any depth under the form are
    // reached.
    for (QWidget* widget : form->findChildren<QWidget*>())
        RetranslateWidget(widget);
    // Actions are found the same way, including those owned by menus and tool bars under the form.
    for (QAction* action : form->findChildren<QAction*>())
        RetranslateAction(action);
}

} // namespace fanout::ui
