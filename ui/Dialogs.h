// The window's dialogs behind one interface, so tests can script them.
#pragma once

#include "FileSystem.h"

#include <optional>
#include <vector>

class QWidget;

namespace fanout::ui {

class TForm2;

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // Several files from an open-file dialog (filter "*.*"); empty on Cancel.
    virtual std::vector<Path> ChooseFiles(QWidget* parent) = 0;
    // One folder ("请选择文件夹"); nothing on Cancel.
    virtual std::optional<Path> ChooseFolder(QWidget* parent) = 0;
    // A list file to write, the suggested name preset; no overwrite question.
    virtual std::optional<Path> ChooseListToSave(QWidget* parent, const std::string& suggestedName) = 0;
    // An existing list file to read.
    virtual std::optional<Path> ChooseListToOpen(QWidget* parent) = 0;
    // Shows the folder picker modally; true for OK.
    virtual bool ShowFolderPicker(TForm2& picker) = 0;
};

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
