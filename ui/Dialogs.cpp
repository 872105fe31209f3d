/*
 * Implements the dialogs interface with Qt. Each chooser builds a QFileDialog or calls Qt's
 * directory helper, then runs it modally. It turns the selection into Path values through
 * PathFromQt. Cancel gives an empty vector or nullopt. A saved list's name passes through
 * WithListSuffix before it is returned. SetUpFilesDialog holds the add-files setup that
 * ChooseFiles applies, and it accepts any QFileDialog.
 */
#include "Dialogs.h"

#include "fanout/Texts.h"
#include "PathText.h"
#include "Unit2.h"

#include <QFileDialog>

#include <string_view>

namespace fanout::ui {

Path WithListSuffix(const Path& file)
{
    // Only the last path component is checked, so a path ending in '/' has an empty name and is
    // returned unchanged.
    const std::string_view name = std::string_view(file).substr(file.rfind('/') + 1); // npos + 1 is 0
    if (name.empty())
        return file;
    // The test ignores case on the last four bytes, so "a.LST" is kept as is. The name must be
    // longer than the suffix to match.
    if (name.size() > 4 && QByteArray(name.data() + name.size() - 4, 4).toLower() == ".lst")
        return file;
    return file + ".lst";
}

QString AllFilesFilter() { return QString::fromUtf8(texts::kAllFilesType); }

void SetUpFilesDialog(QFileDialog& dialog)
{
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(AllFilesFilter());
}

std::vector<Path> TQtDialogs::ChooseFiles(QWidget* parent)
{
    QFileDialog dialog(parent);
    SetUpFilesDialog(dialog);
    std::vector<Path> paths;
    if (dialog.exec() == QDialog::Accepted)
        for (const QString& file : dialog.selectedFiles())
            paths.push_back(PathFromQt(file));
    return paths;
}

std::optional<Path> TQtDialogs::ChooseFolder(QWidget* parent)
{
    QString folder = QFileDialog::getExistingDirectory(parent, QString::fromUtf8(texts::kChooseFolder), QString(),
                                                       QFileDialog::ShowDirsOnly);
    // Qt's directory helper returns an empty string on Cancel, so empty means nothing was chosen.
    if (folder.isEmpty())
        return std::nullopt;
    return PathFromQt(folder);
}

std::optional<Path> TQtDialogs::ChooseListToSave(QWidget* parent, const std::string& suggestedName)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QString::fromUtf8(texts::kListFileType)); // read each time: the language in use
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // Qt adds the default suffix only when the typed name has none. So "notes.txt" passes Qt
    // untouched, and WithListSuffix below makes it "notes.txt.lst".
    dialog.setDefaultSuffix("lst");
    dialog.selectFile(QString::fromStdString(suggestedName));
    // The emptiness check guards the first() call below.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return WithListSuffix(PathFromQt(dialog.selectedFiles().first()));
}

std::optional<Path> TQtDialogs::ChooseListToOpen(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter("*.lst");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return PathFromQt(dialog.selectedFiles().first());
}

bool TQtDialogs::ShowFolderPicker(TForm2& picker) { return picker.exec() == QDialog::Accepted; }

} // namespace fanout::ui
