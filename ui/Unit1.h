// The main window: both lists with their commands, the copy options, the progress bar
// and the copy button on the first tab, the help page on the second.
#pragma once

#include "Dialogs.h"
#include "Interfaces.h"
#include "PathList.h"
#include "QtPrompt.h"
#include "SameFilePolicy.h"

#include <QElapsedTimer>
#include <QWidget>
#include <memory>

class QListWidget;
class QMenu;
class QAction;

namespace Ui {
class TForm1;
}

namespace fanout::ui {

class TForm2;
class TDropFilter;

class TForm1 : public QWidget, public IRunDisplay {
    Q_OBJECT
public:
    // prompt and dialogs default to the real message boxes and dialogs.
    explicit TForm1(IUserPrompt* prompt = nullptr, IDialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    Ui::TForm1* Form() const { return ui_.get(); }
    TForm2& Picker() const { return *form2_; }
    QMenu* PopupMenu1() const { return popupMenu1_; }
    QAction* N1() const { return n1_; }
    const TFileList& FileList() const { return fileList_; }
    const TDirList& DirList() const { return dirList_; }
    bool Running() const { return running_; }

    // Destination expansion, as the picker and drops use it.
    void IndexDisk(const Path& folder);
    void IndexDisk2(const Path& folder, int levels);
    void ShowEmptyDestButton();

    // IRunDisplay
    void RunStarted() override;
    void ShowProgress(int percent) override;
    void RunEnded() override;
    void KeepAlive() override;

    // Handlers
    void FormCreate();
    void FormClose();
    void Button1Click();
    void Button5Click();
    void Button2Click();
    void Button6Click();
    void Button4Click();
    void Button7Click();
    void Button3Click();
    void BtnCopyClick();
    void CheckBox1Click(bool checked);
    void BtnEmptyDestFolderMouseDown();
    void N1Click();
    void BtnSaveFileListClick();
    void BtnImpFileListClick();
    void BtnSaveDirLstClick();
    void BtnImpDirLstClick();
    void ListBox1KeyDown(int key);
    void ListBox2KeyDown(int key);

    // Drops from the file manager (the filters call these).
    bool FileListWndProc(QEvent* event);
    bool DirListWndProc(QEvent* event);
    void DropOnFileList(const std::vector<Path>& paths);
    void DropOnDirList(const std::vector<Path>& paths);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TSameFilePolicy CheckedPolicy() const;
    void CheckPolicy(TSameFilePolicy policy);
    void SyncList(QListWidget* box, const TPathList& list);
    // Repaints the destination list now and then while an expansion adds to it.
    void ExpansionProgress();
    // Runs a list-file command, showing a file error instead of ending the program.
    template <class F> void WithFileErrors(F&& command);
    void ShowError(const std::string& text);

    std::unique_ptr<Ui::TForm1> ui_;
    TQtPrompt qtPrompt_;
    TQtDialogs qtDialogs_;
    IUserPrompt& prompt_;
    IDialogs& dialogs_;
    TForm2* form2_ = nullptr;
    QMenu* popupMenu1_ = nullptr;
    QAction* n1_ = nullptr;
    TDropFilter* fileDrops_ = nullptr;
    TDropFilter* dirDrops_ = nullptr;
    TFileList fileList_;
    TDirList dirList_;
    bool running_ = false;
    bool closeRequested_ = false;
    bool emptyNowUsed_ = false;
    QElapsedTimer sinceRepaint_;
};

} // namespace fanout::ui
