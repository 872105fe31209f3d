#include "ScreenReader.h"

#include "fanout/Texts.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QWidget>

namespace fanout::ui {

namespace {

// Marks a combo box that is to be read by its accessible name.
constexpr const char* kNamedCombo = "fanoutNamedCombo";

// Qt reads an editable combo box on Linux by its value ("1", "3"), leaving its name to a
// label's relation. A box marked kNamedCombo reads its accessible name instead; the value
// stays its value, the line edit and the list its children.
class TNamedCombo : public QAccessibleWidget {
public:
    explicit TNamedCombo(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
    QString text(QAccessible::Text kind) const override
    {
        const auto* box = static_cast<const QComboBox*>(widget());
        if (kind == QAccessible::Name)
            return box->accessibleName();
        if (kind == QAccessible::Value)
            return box->currentText();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* NamedComboFactory(const QString&, QObject* object)
{
    auto* box = qobject_cast<QComboBox*>(object);
    return box && box->property(kNamedCombo).toBool() ? new TNamedCombo(box) : nullptr;
}

void Name(QWidget* widget, const char* name, const char* description)
{
    widget->setAccessibleName(QString::fromUtf8(name));
    widget->setProperty("fanoutCaptionName", false); // a name of its own, not its caption's
    widget->setAccessibleDescription(QString::fromUtf8(description));
}

} // namespace

void NameForScreenReaders(Ui::TForm1& form)
{
    Name(form.ListBox1, texts::kNameSourceList, texts::kDescSourceList);
    Name(form.ListBox2, texts::kNameDestList, texts::kDescDestList);
    Name(form.Button5, texts::kNameAddSourceFolder, texts::kDescAddSourceFolder);
    Name(form.Button3, texts::kNameAddDestFolder, texts::kDescAddDestFolder);
    Name(form.BtnAddHostDest, texts::kAddHostFolder, texts::kDescAddHostFolder);
    Name(form.Button6, texts::kNameClearSources, texts::kDescClearSources);
    Name(form.Button7, texts::kNameClearDests, texts::kDescClearDests);
    Name(form.BtnSaveFileList, texts::kNameExportSources, texts::kDescExportSources);
    Name(form.BtnSaveDirLst, texts::kNameExportDests, texts::kDescExportDests);
    Name(form.BtnImpFileList, texts::kNameImportSources, texts::kDescImportSources);
    Name(form.BtnImpDirLst, texts::kNameImportDests, texts::kDescImportDests);
    Name(form.BtnEmptyDestFolder, texts::kEmptyNowItem, texts::kDescEmptyNow);
    Name(form.WebBrowser1, texts::kNameHelpPage, texts::kDescHelpPage);
}

void NameForScreenReaders(Ui::TForm2& picker)
{
    Name(picker.ShellTreeView1, texts::kNamePickerTree, texts::kDescPickerTree);
    Name(picker.CheckBox2, texts::kNamePickerLevels, texts::kDescPickerLevels);
    static const bool installed = (QAccessible::installFactory(NamedComboFactory), true);
    (void)installed;
    picker.ComboBox1->setProperty(kNamedCombo, true);
    // The box made its reader while it was set up, before it was marked: made again, it
    // is the marked one's.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(picker.ComboBox1))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    Name(picker.ComboBox1, texts::kNameLevelCount, texts::kDescLevelCount);
    picker.Label1->setBuddy(picker.ComboBox1);
}

} // namespace fanout::ui
