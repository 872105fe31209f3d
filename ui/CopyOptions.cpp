/*
 * Moves the copy options (verify, skip identical, a checksum list and its file name) between the
 * form's controls, the settings store and a TCopyJob. SetUpCopyOptions gives the controls their
 * captions, Alt letters, the name field's input rules and what screen readers say. LoadCopyOptions
 * fills the controls from the settings, SaveCopyOptions writes them back, and PutCopyOptions
 * copies them into a job. All three pass the checksum name through UsableName, so a blank or
 * unusable name becomes kDefaultChecksumsName.
 */
#include "CopyOptions.h"

#include "fanout/Files.h"
#include "fanout/Texts.h"
#include "Mnemonics.h"
#include "Settings.h"
#include "ui_Unit1.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace fanout::ui {

namespace {

// A name for a file at the top of each destination: no folder part, not "." or "..".
std::string UsableName(const QString& text)
{
    const QString name = text.trimmed();
    // Spaces around the name are dropped first, so "  sums.txt " gives "sums.txt", while "", "
    // ", ".." or "a/b" give the default name.
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
        return kDefaultChecksumsName;
    return name.toStdString();
}

} // namespace

void SetUpCopyOptions(Ui::TForm1& form)
{
    SetCaption(form.CbVerify, QString::fromUtf8(texts::kVerifyOption), 'G');
    SetCaption(form.CbSkipIdentical, QString::fromUtf8(texts::kSkipIdenticalOption), 'Z');
    SetCaption(form.CbChecksums, QString::fromUtf8(texts::kChecksumsOption), 'H');
    // The field is empty exactly when the default name is used, and this shows the user that name.
    form.EditChecksums->setPlaceholderText(QString::fromUtf8(kDefaultChecksumsName));
    // One file name: no folder separator, no control characters.
    form.EditChecksums->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[^/\\x00-\\x1f\\x7f]*"), form.EditChecksums));
    form.EditChecksums->setMaxLength(255);
    form.EditChecksums->setAccessibleName(QString::fromUtf8(texts::kNameChecksumsName));
    form.EditChecksums->setProperty("fanoutCaptionName", false);
    form.EditChecksums->setAccessibleDescription(QString::fromUtf8(texts::kDescChecksumsName));
}

void LoadCopyOptions(Ui::TForm1& form)
{
    form.CbVerify->setChecked(LoadOption(kVerifyKey));
    form.CbSkipIdentical->setChecked(LoadOption(kSkipIdenticalKey));
    form.CbChecksums->setChecked(LoadOption(kChecksumsKey));
    // A stored name never passed the field's validator, so it is checked here as well.
    form.EditChecksums->setText(
        QString::fromStdString(UsableName(QString::fromStdString(LoadText(kChecksumsNameKey, kDefaultChecksumsName)))));
}

void SaveCopyOptions(const Ui::TForm1& form)
{
    SaveOption(kVerifyKey, form.CbVerify->isChecked());
    SaveOption(kSkipIdenticalKey, form.CbSkipIdentical->isChecked());
    SaveOption(kChecksumsKey, form.CbChecksums->isChecked());
    // An empty or unusable field is saved as the default name, the same value passed as SaveText's
    // default.
    SaveText(kChecksumsNameKey, UsableName(form.EditChecksums->text()), kDefaultChecksumsName);
}

void PutCopyOptions(const Ui::TForm1& form, TCopyJob& job)
{
    job.Verify = form.CbVerify->isChecked();
    job.SkipIdentical = form.CbSkipIdentical->isChecked();
    // An unchecked box gives the job an empty name; a checked box always gives a non-empty one,
    // since UsableName falls back to the default.
    job.Checksums = form.CbChecksums->isChecked() ? UsableName(form.EditChecksums->text()) : std::string();
}

std::vector<QWidget*> CopyOptionInputs(Ui::TForm1& form)
{
    return {form.CbVerify, form.CbSkipIdentical, form.CbChecksums, form.EditChecksums};
}

} // namespace fanout::ui
