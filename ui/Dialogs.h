// The window's dialogs behind one interface, so tests can script them.
#pragma once

#include "fanout/Files.h"

#include <optional>
#include <vector>

class QFileDialog;
class QString;
class QWidget;

namespace fanout::ui {

class TForm2;

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // Several files from an open-file dialog (every file shown); empty on Cancel.
    virtual std::vector<Path> ChooseFiles(QWidget* parent) = 0;
    // One folder ("请选择文件夹"); nothing on Cancel.
    virtual std::optional<Path> ChooseFolder(QWidget* parent) = 0;
    // A list file to write, the suggested name preset; no overwrite question. The name
    // ends with ".lst" (WithListSuffix).
    virtual std::optional<Path> ChooseListToSave(QWidget* parent, const std::string& suggestedName) = 0;
    // An existing list file to read.
    virtual std::optional<Path> ChooseListToOpen(QWidget* parent) = 0;
    // Shows the folder picker modally; true for OK.
    virtual bool ShowFolderPicker(TForm2& picker) = 0;
};

// A list file's name as saved: with ".lst" added unless it ends so already, so that the
// import dialog, which shows only "*.lst", finds what the export wrote.
Path WithListSuffix(const Path& file);

// The one file type of the "添加文件" dialog. Every name matches, also names without a dot
// (Makefile, README, scripts), which a "*.*" pattern would hide.
QString AllFilesFilter();
// Sets up the "添加文件" dialog: several existing files, every file shown.
void SetUpFilesDialog(QFileDialog& dialog);

// The real dialogs.
class TQtDialogs : public IDialogs {
public:
    std::vector<Path> ChooseFiles(QWidget* parent) override;
    std::optional<Path> ChooseFolder(QWidget* parent) override;
    std::optional<Path> ChooseListToSave(QWidget* parent, const std::string& suggestedName) override;
    std::optional<Path> ChooseListToOpen(QWidget* parent) override;
    bool ShowFolderPicker(TForm2& picker) override;
};

} // namespace fanout::ui
