// The folder picker: a folder tree and the choice of adding the folder alone, with all
// its subfolders, or with a number of subfolder levels.
#pragma once

#include "FileSystem.h"

#include <QDialog>
#include <memory>

class QFileSystemModel;
class QKeyEvent;

namespace Ui {
class TForm2;
}

namespace fanout::ui {

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    Ui::TForm2* Form() const { return ui_.get(); }
    // The selected folder as bytes; empty when nothing is selected.
    Path SelectedPath() const;
    // Selects a folder in the tree, expanding its parents.
    void SelectPath(const Path& folder);

    void FormCreate();
    void FormShow();
    void CheckBox1Click();
    void CheckBox2Click();
    // True when the key is to be discarded: only digits and backspace are typed.
    bool ComboBox1KeyPress(QKeyEvent* key);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InstallModel();

    std::unique_ptr<Ui::TForm2> ui_;
    QFileSystemModel* model_ = nullptr;
    bool shownOnce_ = false;
};

} // namespace fanout::ui
