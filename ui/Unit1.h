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

// The window's outer size at start.
inline constexpr QSize kFrameSize{760, 570};
// A frame of the wanted size, no larger than the available area and no smaller than
// minimum, centred in the area.
QRect CentredFrame(QSize frame, QSize minimum, const QRect& available);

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

    // Files and folders named on the command line, as a file manager's "Open With" passes
    // them: added to the source list as if dropped on it. A relative name is taken from the
    // working folder; a file:// URL is taken as the path it names.
    void AddCommandLineSources(const std::vector<std::string>& names);

    // Drops from the file manager (the filters call these).
    bool FileListWndProc(QEvent* event);
    bool DirListWndProc(QEvent* event);
    void DropOnFileList(const std::vector<Path>& paths);
    void DropOnDirList(const std::vector<Path>& paths);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The outer frame 760 × 570 (no larger than the screen's free area), centred in that area.
    void PlaceOnScreen();
    // The list buttons in one column, or in two when the window is too short for one.
    void ArrangeButtons(int columns);
    // Places the window again when the window manager's frame turns out to differ from the
    // one it was placed with, shortly after the first show.
    void FrameKnown();
    int MinimumHeightWith(int columns);
    void UpdateMinimumSize();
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
    int buttonColumns_ = 1;
    int oneColumnHeight_ = 0;
    bool placed_ = false;
    QMargins placedWithFrame_;
    QElapsedTimer sincePlaced_;
};

} // namespace fanout::ui
