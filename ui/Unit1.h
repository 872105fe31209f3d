// The main window: both lists with their commands, the copy options, the progress bar
// and the copy button on the first tab, the help page on the second. A run works on the
// run controller's thread; the window shows its figures and keeps answering meanwhile.
#pragma once

#include "Desktop.h"
#include "Dialogs.h"
#include "fanout/Files.h"
#include "fanout/Run.h"
#include "PathList.h"
#include "QtPrompt.h"
#include "RunController.h"

#include <QElapsedTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

class QListWidget;
class QMenu;
class QStackedWidget;
class QAction;
class QShortcut;

namespace Ui {
class TForm1;
}

namespace fanout::ui {

class TForm2;
class TDropFilter;
class TDestinationsView;
class TPauseButton;
class TDrivesRow;

// The files and folders named on a command line as absolute paths, in order: a relative
// name is taken from the working folder, a file:// URL as the path it names; empty names
// are left out. "a//b/./c" reads "a/b/c".
std::vector<Path> CommandLinePaths(const std::vector<std::string>& names);

// The Stop button's Alt+letter; Esc stops too.
inline constexpr char kStopKey = 'T';

// The window's outer size at start.
inline constexpr QSize kFrameSize{760, 570};
// A frame of the wanted size, no larger than the available area and no smaller than
// minimum, centred in the area.
QRect CentredFrame(QSize frame, QSize minimum, const QRect& available);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // prompt and dialogs default to the real message boxes and dialogs. A prompt that is an
    // IWindowPrompt also asks the window's own questions (a dropped folder's, with Cancel).
    explicit TForm1(IUserPrompt* prompt = nullptr, IDialogs* dialogs = nullptr, QWidget* parent = nullptr);
    // A run still working is stopped and waited for.
    ~TForm1() override;

    Ui::TForm1* Form() const { return ui_.get(); }
    TForm2& Picker() const { return *form2_; }
    QMenu* PopupMenu1() const { return popupMenu1_; }
    QAction* N1() const { return n1_; }
    const TFileList& FileList() const { return fileList_; }
    const TDirList& DirList() const { return dirList_; }
    TDestinationsView& DestinationsView() const { return *destinationsView_; }
    TRunController& Controller() const { return *controller_; }
    TDrivesRow& DrivesRow() const { return *drivesRow_; }
    // From the press of the button until the run, its closing message included, is over.
    bool Running() const { return controller_->Running(); }
    // Where the launcher entry and the notifications go; the session bus by default.
    void SetDesktop(IDesktop* desktop) { desktop_ = desktop ? desktop : &dbusDesktop_; }
    // How the runs reach folders on other computers: as ssh does for the user by default
    // (~/.ssh); a test names its own server's files.
    void SetHostOptions(THostOptions options) { hostOptions_ = std::move(options); }

    // Destination expansion, as the picker and drops use it.
    void IndexDisk(const Path& folder);
    void IndexDisk2(const Path& folder, int levels);
    void ShowEmptyDestButton();

    // What the run reports, on the window's thread.
    void RunStarted(TRunKind kind);
    void ShowProgress(int percent);
    void ShowFigures(const TRunProgress& progress);
    void RunEnded();
    void RunFinished(const TRunSummary& summary);
    void ClosingShown(const TClosingMessage& message);
    void CommandEnded(TRunKind kind);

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
    // "Add a folder on another computer": the host dialog, its name added to the list.
    void BtnAddHostDestClick();
    // Ctrl+V on the destination list: each line of the clipboard's text a destination, a
    // folder here or on another computer, taken as the list takes a typed or imported one.
    void PasteDestinations();
    // The run the window's lists and options describe, for Start copying and Preview alike.
    TCopyJob JobOfWindow() const;
    void BtnCopyClick();
    void BtnPreviewClick();
    void ShowPreview(std::shared_ptr<const TPreview> preview);
    // The empty-now command once its preview was seen: the warning, then the emptying.
    void EmptyNowConfirmed();
    // The Stop button: stops at once.
    void BtnStopClick();
    // Esc during a copy run asks first (a stray Esc ended long runs); then stops as Stop does.
    void EscDuringRun();
    void BtnDestinationsClick(bool checked);
    void CheckBox1Click(bool checked);
    void BtnEmptyDestFolderMouseDown();
    void N1Click();
    void BtnSaveFileListClick();
    void BtnImpFileListClick();
    void BtnSaveDirLstClick();
    void BtnImpDirLstClick();
    // Delete removes the selected entry, Insert adds as the list's first button does.
    void ListBox1KeyDown(int key);
    void ListBox2KeyDown(int key);

    // Files and folders named on the command line, as a file manager's "Open With" passes
    // them: added to the source list as if dropped on it. A relative name is taken from the
    // working folder; a file:// URL is taken as the path it names.
    void AddCommandLineSources(const std::vector<std::string>& names);
    // Paths another `fanout PATHS` handed over (TSingleInstance): the window comes to the
    // front and adds them as if dropped on the source list, once a run working now has ended.
    void AddHandedOver(const std::vector<Path>& paths);

    // Drops from the file manager (the filters call these).
    bool FileListWndProc(QEvent* event);
    bool DirListWndProc(QEvent* event);
    void DropOnFileList(const std::vector<Path>& paths);
    void DropOnDirList(const std::vector<Path>& paths);

protected:
    // During a run, asks whether to stop it; Yes stops it and closes once it has ended.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void PlaceBoard();
    void changeEvent(QEvent* event) override;

private:
    // The construction (WindowParts): captions, keys and sizes; the board's place, the
    // controller and the pause button; the drives row.
    void BuildControls();
    void BuildRunDisplay();
    void BuildDrivesRow();
    void BuildHostControls();
    // The outer frame 760 × 570 (no larger than the screen's free area), centred in that area.
    void PlaceOnScreen();
    // The list buttons in one column, or in two when the window is too short for one.
    void ArrangeButtons(int columns);
    // Places the window again when the window manager's frame turns out to differ from the
    // one it was placed with, shortly after the first show.
    void FrameKnown();
    int MinimumHeightWith(int columns);
    // While the board has the destination list's place it gets the room: the list's
    // commands (inactive meanwhile) step aside; foldInputs folds away the sources, the
    // options and the drives row too (a copy run, which cannot change them).
    void GiveTheBoardRoom(bool board, bool foldInputs);
    // Brings every layout from the list groups up to the window up to date now.
    void SettleLayouts();
    void UpdateMinimumSize();
    TSameFilePolicy CheckedPolicy() const;
    void CheckPolicy(TSameFilePolicy policy);
    // Only the checked option is in the Tab order.
    void TabToCheckedPolicy();
    // How many entries each list holds, beside the copy button: the destinations as
    // distinct folders.
    void ShowCounts();
    std::size_t DistinctDestinations();
    // The warning before emptying the destinations (now, or first at Start): each folder
    // with what it holds.
    std::string EmptyingWarning() const;
    void SyncList(QListWidget* box, const TPathList& list);
    static constexpr std::size_t kListSlice = 2000; // entries shown in one turn of the event loop
    void ImportDone();
    // Repaints the destination list now and then while an expansion adds to it.
    void ExpandFolders(std::vector<Path> folders, int levels);
    void ExpansionGrew(const TDirList& list);
    void ExpansionDone(const TDirList& list);
    // Runs a list-file command, showing a file error instead of ending the program.
    template <class F> void WithFileErrors(F&& command);
    void ShowError(const std::string& text);
    // While a run works: the controls that change its inputs inactive with the busy cursor
    // over them, the Stop button beside the bar and Esc for it.
    void SetRunning(bool running, TRunKind kind);
    void ClearFigures();
    void ShowCurrent(const QString& text);
    void UpdateLauncher(const TLauncherState& state);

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
    TDBusDesktop dbusDesktop_;
    IDesktop* desktop_ = &dbusDesktop_;
    std::optional<TLauncherState> launcher_; // as last sent
    TDestinationsView* destinationsView_ = nullptr;
    // In the destination list's place: the list, or the board while a run has it there.
    QStackedWidget* listOrBoard_ = nullptr;
    QWidget* boardHost_ = nullptr;
    QShortcut* stopKey_ = nullptr; // Esc during a run
    TPauseButton* pauseButton_ = nullptr; // beside Stop
    TDrivesRow* drivesRow_ = nullptr;     // under the destination list
    std::map<Path, QString> destinationNotes_; // shown beside a destination: a drive's label and size
    std::unordered_map<Path, std::optional<TFileId>> destinationIds_; // as first looked up, for the count
    bool destinationsPlaced_ = false;
    QString currentText_;      // the item being copied, before eliding
    std::optional<TRunProgress> lastProgress_;
    std::optional<TRunProgress> drivesBoard_; // the plug-in mode's drives, while it runs
    bool inputsInactive_ = false;
    THostOptions hostOptions_;
    bool closeAfterRun_ = false;
    bool emptyNowUsed_ = false;
    bool emptyAfterPreview_ = false; // the preview shown is the empty-now command's
    std::vector<Path> handedOver_; // during a run, for after it
    int buttonColumns_ = 1;
    int oneColumnHeight_ = 0;
    bool placed_ = false;
    QMargins placedWithFrame_;
    QElapsedTimer sincePlaced_;
    // Last, so that it goes first: a run still working ends before the window's parts do.
    std::unique_ptr<TRunController> controller_;
};

} // namespace fanout::ui
