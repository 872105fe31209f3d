// The folder picker: a folder tree and the choice of adding the folder alone, with all
// its subfolders, or with a number of subfolder levels.
#pragma once

#include "fanout/Files.h"

#include <QDialog>
#include <QPersistentModelIndex>
#include <memory>

class QFileSystemModel;
class QKeyEvent;
class QTimer;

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
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InstallModel();
    // From each show until the user touches the tree, the selection stays in view while
    // the folders around it load (and, on a reopen, the top row stays the one it was).
    void KeepSelectionInView();
    void ScrollSelectionIntoView();

    std::unique_ptr<Ui::TForm2> ui_;
    QFileSystemModel* model_ = nullptr;
    QTimer* scrollTimer_ = nullptr;
    QPersistentModelIndex keepTop_;
    bool keepInView_ = false;
    bool shownOnce_ = false;
};

} // namespace fanout::ui
