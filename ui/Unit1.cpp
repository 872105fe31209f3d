#include "Unit1.h"

#include "CopyOptions.h"
#include "CopyRun.h"
#include "DestinationsView.h"
#include "DrivesRow.h"
#include "DropIntake.h"
#include "EmptyCount.h"
#include "Identity.h"
#include "Intake.h"
#include "ListFile.h"
#include "Mnemonics.h"
#include "PathText.h"
#include "PauseButton.h"
#include "ReportBox.h"
#include "Retranslate.h"
#include "RunTexts.h"
#include "ScreenReader.h"
#include "Settings.h"
#include "SubfolderExpansion.h"
#include "Unit2.h"
#include "UserTexts.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

// Resources of a static library are registered by hand, outside any namespace.
static void InitResources() { Q_INIT_RESOURCE(fanout); }

namespace fanout::ui {

namespace {

// The row of the selected entry, or -1 when nothing is selected. The current row is not
// the selection: a list that gets the focus by Tab has a current row and nothing selected.
int SelectedRow(const QListWidget* box)
{
    const QList<QListWidgetItem*> selected = box->selectedItems();
    return selected.isEmpty() ? -1 : box->row(selected.first());
}

// The empty-now warning counts at most this many items in all, and names this many folders.
constexpr std::uint64_t kEmptyCountLimit = 100'000;
constexpr std::size_t kEmptyFoldersNamed = 10;

// The warning before the empty-now command: the folders (each once, however often it is
// listed) with what each holds, the items in all, then the warning every emptying gets.
std::string EmptyNowWarning(const std::vector<Path>& destinations)
{
    const TKeepSet keep = KeepSetOf(destinations);
    TEmptyCounter counter(keep); // each name counted once, under the destination that empties it
    TKeepSet seen;
    std::uint64_t total = 0;
    bool complete = true;
    std::string lines;
    std::size_t named = 0, unnamed = 0;
    auto items = [](std::uint64_t n, bool whole) {
        return whole ? std::to_string(n) : texts::Format(texts::kCountAtLeast, std::to_string(n));
    };
    for (const Path& dest : destinations) {
        if (auto id = IdentityOf(dest); id && !seen.insert(*id).second)
            continue;
        TEmptyCount count{0, false, 0};
        if (total < kEmptyCountLimit)
            count = counter.Count(dest, kEmptyCountLimit - total);
        total += count.Items;
        complete = complete && count.Complete;
        if (named == kEmptyFoldersNamed) {
            ++unnamed;
            continue;
        }
        ++named;
        const std::string shown = DisplayPath(WithTrailingSlash(dest)); // as the list shows it
        lines += (count.Error ? texts::Format(texts::kEmptyNowUnreadable, shown)
                              : texts::Format(texts::kEmptyNowLine, shown, items(count.Items, count.Complete))) +
                 "\n";
    }
    std::string text = texts::Format(texts::kEmptyNowHead, items(total, complete)) + "\n" + lines;
    if (unnamed)
        text += texts::Format(texts::kEmptyNowMoreFolders, static_cast<int>(unnamed)) + "\n";
    return text + EmptyWarningText(destinations);
}

Path CurrentFolder()
{
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? Path(cwd.get()) : Path();
}

} // namespace

QRect CentredFrame(QSize frame, QSize minimum, const QRect& available)
{
    QRect placed(QPoint(0, 0), frame.boundedTo(available.size()).expandedTo(minimum));
    placed.moveCenter(available.center());
    // A frame larger than the area keeps its title bar and left edge on the screen.
    placed.moveTop(std::max(placed.top(), available.top()));
    placed.moveLeft(std::max(placed.left(), available.left()));
    return placed;
}

TForm1::TForm1(IUserPrompt* prompt, IDialogs* dialogs, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), qtPrompt_(this), prompt_(prompt ? *prompt : qtPrompt_),
      dialogs_(dialogs ? *dialogs : qtDialogs_)
{
    InitResources();
    ui_->setupUi(this);
    Retranslate(this);
    // Alt+letter for every button and option, one letter each over the whole tab.
    const std::pair<QAbstractButton*, char> keys[] = {
        {ui_->Button1, 'F'},         {ui_->Button5, 'O'},      {ui_->Button2, 'R'},       {ui_->Button6, 'C'},
        {ui_->BtnSaveFileList, 'E'}, {ui_->BtnImpFileList, 'I'}, {ui_->Button3, 'D'},     {ui_->Button4, 'M'},
        {ui_->Button7, 'L'},         {ui_->BtnSaveDirLst, 'X'}, {ui_->BtnImpDirLst, 'P'}, {ui_->Rb1, 'W'},
        {ui_->Rb2, 'K'},             {ui_->Rb3, 'A'},          {ui_->RbRename, 'U'},      {ui_->CheckBox1, 'Y'},
        {ui_->BtnCopy, 'S'},         {ui_->BtnPreview, 'V'},
    };
    for (auto [button, key] : keys)
        SetCaption(button, button->text(), key);
    NameForScreenReaders(*ui_);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The minimum size is the window's to keep: it depends on how the buttons are arranged.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    UpdateMinimumSize();
    resize(kFrameSize);

    popupMenu1_ = new QMenu(this);
    popupMenu1_->setObjectName("PopupMenu1");
    n1_ = popupMenu1_->addAction(QString::fromUtf8(texts::kEmptyNowItem));
    n1_->setObjectName("N1");
    form2_ = new TForm2(this);
    form2_->setObjectName("Form2");

    connect(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui_->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui_->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(ui_->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui_->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui_->Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(ui_->BtnSaveFileList, &QPushButton::clicked, this, &TForm1::BtnSaveFileListClick);
    connect(ui_->BtnImpFileList, &QPushButton::clicked, this, &TForm1::BtnImpFileListClick);
    connect(ui_->BtnSaveDirLst, &QPushButton::clicked, this, &TForm1::BtnSaveDirLstClick);
    connect(ui_->BtnImpDirLst, &QPushButton::clicked, this, &TForm1::BtnImpDirLstClick);
    connect(ui_->BtnCopy, &QPushButton::clicked, this, &TForm1::BtnCopyClick);
    connect(ui_->BtnPreview, &QPushButton::clicked, this, &TForm1::BtnPreviewClick);
    connect(ui_->CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    connect(n1_, &QAction::triggered, this, &TForm1::N1Click);
    connect(ui_->BtnStop, &QPushButton::clicked, this, &TForm1::BtnStopClick);
    connect(ui_->BtnDestinations, &QToolButton::toggled, this, &TForm1::BtnDestinationsClick);

    // What a run shows: the Stop button beside the bar (Esc presses it), the figures
    // under it, the destinations' list beside the window.
    SetCaption(ui_->BtnStop, QString::fromUtf8(texts::kStop), kStopKey);
    // Esc has a shortcut of its own: a button's text sets the button's shortcut to its
    // mnemonic (Alt+T).
    stopKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stopKey_->setEnabled(false);
    connect(stopKey_, &QShortcut::activated, this, &TForm1::EscDuringRun);
    SetCaption(ui_->CbFlush, QString::fromUtf8(texts::kFlushOption), 'B');
    SetUpCopyOptions(*ui_);
    SetCaption(ui_->BtnDestinations, QString::fromUtf8(texts::kDestinationsButton), 'N');
    // F1 shows the help; Ctrl+Tab goes back, as in any tab widget.
    auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(helpKey, &QShortcut::activated, this, [this] {
        ui_->PageControl1->setCurrentWidget(ui_->TabSheet2);
        ui_->WebBrowser1->setFocus(Qt::ShortcutFocusReason);
    });
    // Tab into the same-name options lands on the checked one; the arrows move the choice.
    for (QRadioButton* option : {ui_->Rb1, ui_->Rb2, ui_->Rb3, ui_->RbRename})
        connect(option, &QRadioButton::toggled, this, &TForm1::TabToCheckedPolicy);
    for (QWidget* keepsItsPlace : {static_cast<QWidget*>(ui_->BtnStop), static_cast<QWidget*>(ui_->BtnDestinations)}) {
        QSizePolicy policy = keepsItsPlace->sizePolicy();
        policy.setRetainSizeWhenHidden(true); // the bar and the figures do not jump when they show
        keepsItsPlace->setSizePolicy(policy);
    }
    ui_->BtnStop->hide();
    for (QLabel* label : {ui_->LabelBytes, ui_->LabelSpeed, ui_->LabelDestinations, ui_->LabelCurrent})
        label->setMinimumHeight(label->fontMetrics().height());
    // The speed and the time left get their line to themselves: beside the count of
    // destinations the time left did not fit in English at the window's first size.
    for (int i = 0; i < ui_->progressLayout->count(); ++i)
        if (ui_->progressLayout->itemAt(i)->layout() == ui_->speedRow) {
            ui_->speedRow->removeWidget(ui_->LabelDestinations);
            ui_->progressLayout->insertWidget(i + 1, ui_->LabelDestinations);
            break;
        }
    destinationsView_ = new TDestinationsView(this);
    connect(destinationsView_, &QDialog::finished, this, [this] { ui_->BtnDestinations->setChecked(false); });
    destinationsView_->NoteOf = [this](const Path& destination) {
        const auto note = destinationNotes_.find(destination);
        return note == destinationNotes_.end() ? QString() : note->second;
    };
    // While a run works the destination list cannot change: the board takes its place
    // there, where it has the room.
    listOrBoard_ = new QStackedWidget(ui_->GroupBox2);
    listOrBoard_->setSizePolicy(ui_->ListBox2->sizePolicy());
    delete ui_->GroupBox2->layout()->replaceWidget(ui_->ListBox2, listOrBoard_);
    listOrBoard_->addWidget(ui_->ListBox2);
    boardHost_ = new QWidget(listOrBoard_);
    (new QVBoxLayout(boardHost_))->setContentsMargins(0, 0, 0, 0);
    listOrBoard_->addWidget(boardHost_);

    controller_ = std::make_unique<TRunController>(prompt_);
    controller_->BeforeClosing = [this](const TClosingMessage& message) { ClosingShown(message); };
    pauseButton_ = new TPauseButton(*controller_, ui_->LabelSpeed, this);
    ui_->barRow->insertWidget(ui_->barRow->indexOf(ui_->BtnStop), pauseButton_);
    TDrivesRow::THost drivesHost;
    drivesHost.Prompt = &prompt_;
    drivesHost.Sources = [this] { return fileList_.Items(); };
    drivesHost.AddDestinations = [this](const std::vector<drives::TDrive>& drives) {
        for (const drives::TDrive& d : drives) {
            const Path mount = WithTrailingSlash(d.MountPoints.front());
            destinationNotes_[mount] = DriveNote(d);
            AddToDirList(dirList_, mount);
        }
        ui_->ListBox2->clear(); // shown again with the notes
        SyncList(ui_->ListBox2, dirList_);
    };
    drivesHost.Job = [this] { return JobOfWindow(); };
    drivesHost.ModeChanged = [this](bool on) {
        for (QWidget* w : {static_cast<QWidget*>(ui_->BtnCopy), static_cast<QWidget*>(ui_->BtnPreview)})
            w->setEnabled(!on);
        drivesBoard_.reset();
        if (on)
            destinationsView_->Clear();
        PlaceBoard();
    };
    drivesHost.Note = [this](const Path& mount, const QString& note) { destinationNotes_[mount] = note; };
    drivesHost.Board = [this](const TRunProgress& board) {
        drivesBoard_ = board;
        destinationsView_->Show(board);
        ui_->BtnDestinations->setVisible(!board.PerDestination.empty());
        PlaceBoard();
    };
    drivesRow_ = new TDrivesRow(std::move(drivesHost), ui_->TabSheet1);
    ui_->tab1Layout->insertWidget(ui_->tab1Layout->indexOf(ui_->GroupBox2) + 1, drivesRow_);
    connect(controller_.get(), &TRunController::Started, this, &TForm1::RunStarted);
    connect(controller_.get(), &TRunController::PercentChanged, this, &TForm1::ShowProgress);
    connect(controller_.get(), &TRunController::ProgressChanged, this, &TForm1::ShowFigures);
    connect(controller_.get(), &TRunController::CopyEnded, this, &TForm1::RunEnded);
    connect(controller_.get(), &TRunController::Finished, this, &TForm1::RunFinished);
    connect(controller_.get(), &TRunController::Ended, this, &TForm1::CommandEnded);
    connect(controller_.get(), &TRunController::ListGrew, this, &TForm1::ExpansionGrew);
    connect(controller_.get(), &TRunController::ExpansionDone, this, &TForm1::ExpansionDone);
    connect(controller_.get(), &TRunController::PreviewReady, this, &TForm1::ShowPreview);

    ui_->BtnEmptyDestFolder->installEventFilter(this);
    ui_->ListBox1->installEventFilter(this);
    ui_->ListBox2->installEventFilter(this);
    FormCreate();
}

TForm1::~TForm1()
{
    // The run goes before the widgets it reports to.
    disconnect(controller_.get(), nullptr, this, nullptr);
    controller_.reset();
}

// ---------------------------------------------------------------- life cycle

void TForm1::FormCreate()
{
    setWindowTitle(QString::fromUtf8(texts::kAppTitle));
    CheckPolicy(LoadSettings());
    ui_->CbFlush->setChecked(LoadFlush());
    LoadCopyOptions(*ui_);
    fileDrops_ = new TDropFilter(this, [this](QEvent* e) { return FileListWndProc(e); });
    dirDrops_ = new TDropFilter(this, [this](QEvent* e) { return DirListWndProc(e); });
    for (auto [box, filter] : {std::pair{ui_->ListBox1, fileDrops_}, std::pair{ui_->ListBox2, dirDrops_}}) {
        box->setAcceptDrops(true);
        box->viewport()->setAcceptDrops(true);
        box->viewport()->installEventFilter(filter);
    }
    ShowCounts();
    ui_->PageControl1->setCurrentIndex(0);
    ui_->WebBrowser1->setSource(QUrl(texts::CurrentLanguage() == TLanguage::English ? "qrc:/help/help.en.html"
                                                                                     : "qrc:/help/help.html"));
}

void TForm1::FormClose()
{
    try {
        SaveSettings(CheckedPolicy());
        SaveFlush(ui_->CbFlush->isChecked());
        SaveCopyOptions(*ui_);
    } catch (const TFileError& e) {
        ShowError(e.what());
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (controller_->Running()) {
        event->ignore();
        if (closeAfterRun_)
            return; // already stopping; the window closes once the run has ended
        const TRunKind kind = controller_->Kind();
        // Adding subfolders and previewing only read: they are stopped without asking.
        if (kind != TRunKind::Expand && kind != TRunKind::Preview &&
            !prompt_.AskYesNo(kind == TRunKind::Empty ? texts::kAskStopEmptyToClose : texts::kAskStopCopyToClose))
            return;
        if (controller_->Running()) {
            // Nothing more is shown: the run's questions get No, its closing message is dropped.
            closeAfterRun_ = true;
            controller_->Quiet();
            BtnStopClick();
            return;
        }
    }
    FormClose();
    destinationsView_->hide();
    event->accept();
}

void TForm1::ShowError(const std::string& text) { prompt_.Warning(text, {}); }

template <class F> void TForm1::WithFileErrors(F&& command)
{
    try {
        command();
    } catch (const TFileError& e) {
        ShowError(e.what());
    }
}

// ---------------------------------------------------------------- size and place

void TForm1::PlaceOnScreen()
{
    // Before the window manager has framed the window its frame is not known; it is then
    // taken as none, and the window is placed again once the frame is there.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where)
        return;
    const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QRect outer = CentredFrame(kFrameSize, minimumSize() + frameExtra, where->availableGeometry());
    resize(outer.size() - frameExtra);
    move(outer.topLeft()); // a window's position is that of its frame
    placedWithFrame_ = frame;
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!placed_) {
        placed_ = true;
        UpdateMinimumSize(); // now with the style's and the screen's final sizes
        PlaceOnScreen();
        // The window manager tells the frame only once the window is mapped.
        if (windowHandle()) {
            windowHandle()->installEventFilter(this);
            sincePlaced_.start();
        }
    }
}

void TForm1::FrameKnown()
{
    QWindow* window = windowHandle();
    if (!window)
        return;
    // Later, or once the window is maximised, its size and place are the user's.
    const bool early = sincePlaced_.isValid() && sincePlaced_.elapsed() < 2000;
    if (!early || windowState() != Qt::WindowNoState) {
        window->removeEventFilter(this);
        sincePlaced_.invalidate();
        return;
    }
    const QMargins frame = window->frameMargins();
    if (frame == placedWithFrame_)
        return;
    PlaceOnScreen();
    window->removeEventFilter(this);
    sincePlaced_.invalidate();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int columns = buttonColumns_;
    ArrangeButtons(height() < oneColumnHeight_ ? 2 : 1);
    // The layout was placed for the old arrangement; placed again at once, no control is
    // squeezed for a moment while the posted layout requests climb up level by level.
    if (columns != buttonColumns_)
        SettleLayouts();
    ShowCurrent(currentText_);
    if (listOrBoard_)
        PlaceBoard();
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        UpdateMinimumSize();
}

void TForm1::ArrangeButtons(int columns)
{
    if (columns == buttonColumns_)
        return;
    buttonColumns_ = columns;
    const std::pair<QGridLayout*, std::vector<QWidget*>> groups[] = {
        {ui_->GroupBox1Buttons,
         {ui_->Button1, ui_->Button5, ui_->Button2, ui_->Button6, ui_->BtnSaveFileList, ui_->BtnImpFileList}},
        {ui_->GroupBox2Buttons, {ui_->Button3, ui_->Button4, ui_->Button7, ui_->BtnSaveDirLst, ui_->BtnImpDirLst}},
    };
    QSpacerItem* const spacers[] = {ui_->GroupBox1ButtonSpacer, ui_->GroupBox2ButtonSpacer};
    for (std::size_t g = 0; g < std::size(groups); ++g) {
        auto& [grid, buttons] = groups[g];
        const int rows = (static_cast<int>(buttons.size()) + columns - 1) / columns;
        for (QWidget* button : buttons)
            grid->removeWidget(button);
        grid->removeItem(spacers[g]);
        // Down the first column, then down the second: add, remove, clear | export, import.
        for (int i = 0; i < static_cast<int>(buttons.size()); ++i)
            grid->addWidget(buttons[static_cast<std::size_t>(i)], i % rows, i / rows);
        grid->addItem(spacers[g], rows, 0, 1, columns);
    }
}

int TForm1::MinimumHeightWith(int columns)
{
    ArrangeButtons(columns);
    SettleLayouts();
    return layout()->totalMinimumSize().height();
}

void TForm1::SettleLayouts()
{
    // A changed layout tells the widgets above it through posted events; here the new
    // sizes are wanted at once, so each level from the group boxes up is brought up to date.
    for (QWidget* box : {ui_->GroupBox1, ui_->GroupBox2})
        for (QWidget* w = box; w && w != this; w = w->parentWidget()) {
            if (w->layout()) {
                w->layout()->invalidate();
                w->layout()->activate();
            }
            w->updateGeometry();
        }
    layout()->invalidate();
    layout()->activate();
}

void TForm1::UpdateMinimumSize()
{
    const int columns = buttonColumns_;
    oneColumnHeight_ = MinimumHeightWith(1);
    const QSize compact(layout()->totalMinimumSize().width(), MinimumHeightWith(2));
    ArrangeButtons(isVisible() ? (height() < oneColumnHeight_ ? 2 : 1) : columns);
    setMinimumSize(compact);
}

// ---------------------------------------------------------------- policy radio buttons

TSameFilePolicy TForm1::CheckedPolicy() const
{
    if (ui_->Rb1->isChecked())
        return sfOverwrite;
    if (ui_->Rb2->isChecked())
        return sfSkip;
    if (ui_->Rb3->isChecked())
        return sfAsk;
    return sfRename;
}

void TForm1::CheckPolicy(TSameFilePolicy policy)
{
    switch (policy) {
    case sfOverwrite: ui_->Rb1->setChecked(true); break;
    case sfSkip: ui_->Rb2->setChecked(true); break;
    case sfAsk: ui_->Rb3->setChecked(true); break;
    case sfRename: ui_->RbRename->setChecked(true); break;
    }
    TabToCheckedPolicy();
}

void TForm1::TabToCheckedPolicy()
{
    // An unchecked option takes the focus by a click or the arrows only.
    for (QRadioButton* option : {ui_->Rb1, ui_->Rb2, ui_->Rb3, ui_->RbRename})
        option->setFocusPolicy(option->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

// ---------------------------------------------------------------- list boxes

void TForm1::SyncList(QListWidget* box, const TPathList& list)
{
    // Lists mostly grow at the end; rebuild only when they changed otherwise.
    int shown = box->count();
    bool prefixSame = static_cast<std::size_t>(shown) <= list.size();
    if (prefixSame && shown > 0) {
        auto bytes = box->item(shown - 1)->data(Qt::UserRole).toByteArray();
        prefixSame = list[static_cast<std::size_t>(shown - 1)] == bytes.toStdString();
    }
    if (!prefixSame) {
        box->clear();
        shown = 0;
    }
    // Folders read alike in both lists: with a "/" at the end, however they were added.
    const bool allFolders = box == ui_->ListBox2;
    for (std::size_t i = static_cast<std::size_t>(shown); i < list.size(); ++i) {
        const Path& path = list[i];
        const bool slash = !path.ends_with('/') && (allFolders || IsFolder(path));
        QString text = ShownPath(slash ? path + "/" : path);
        if (auto note = destinationNotes_.find(path); allFolders && note != destinationNotes_.end())
            text += "    " + note->second;
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, QByteArray::fromStdString(path));
        box->addItem(item);
    }
    ShowCounts();
}

void TForm1::ShowCounts()
{
    ui_->LabelSourceCount->setText(
        QString::fromStdString(texts::Format(texts::kCountSources, std::to_string(fileList_.size()))));
    ui_->LabelDestCount->setText(
        QString::fromStdString(texts::Format(texts::kCountDestinations, std::to_string(dirList_.size()))));
}

void TForm1::ShowEmptyDestButton()
{
    if (ui_->BtnEmptyDestFolder->isHidden())
        ui_->BtnEmptyDestFolder->show();
    if (emptyNowUsed_)
        ui_->BtnEmptyDestFolder->setEnabled(false);
}

void TForm1::IndexDisk(const Path& folder) { ExpandFolders({folder}, -1); }

void TForm1::IndexDisk2(const Path& folder, int levels) { ExpandFolders({folder}, levels); }

// Subfolders are listed on the worker; the window shows the list growing meanwhile.
void TForm1::ExpandFolders(std::vector<Path> folders, int levels)
{
    if (!folders.empty())
        controller_->StartExpansion(dirList_, std::move(folders), levels);
}

void TForm1::ExpansionGrew(const TDirList& list)
{
    dirList_ = list;
    SyncList(ui_->ListBox2, dirList_);
    ui_->ListBox2->scrollToBottom();
}

void TForm1::ExpansionDone(const TDirList& list)
{
    dirList_ = list;
    SyncList(ui_->ListBox2, dirList_);
    ShowEmptyDestButton();
}

// ---------------------------------------------------------------- source list commands

void TForm1::Button1Click()
{
    for (const Path& file : dialogs_.ChooseFiles(this))
        AddToFileList(fileList_, file);
    SyncList(ui_->ListBox1, fileList_);
}

void TForm1::Button5Click()
{
    if (auto folder = dialogs_.ChooseFolder(this)) {
        AddSourceFolder(fileList_, *folder, prompt_);
        SyncList(ui_->ListBox1, fileList_);
    }
}

void TForm1::Button2Click()
{
    if (RemoveAt(fileList_, SelectedRow(ui_->ListBox1)))
        SyncList(ui_->ListBox1, fileList_);
}

void TForm1::Button6Click()
{
    ClearList(fileList_);
    SyncList(ui_->ListBox1, fileList_);
}

void TForm1::ListBox1KeyDown(int key)
{
    if (key == Qt::Key_Delete)
        Button2Click();
    else if (key == Qt::Key_Insert)
        Button1Click();
}

// ---------------------------------------------------------------- destination list commands

void TForm1::Button4Click()
{
    if (RemoveAt(dirList_, SelectedRow(ui_->ListBox2)))
        SyncList(ui_->ListBox2, dirList_);
    if (dirList_.empty())
        ui_->BtnEmptyDestFolder->hide();
}

void TForm1::Button7Click()
{
    ClearList(dirList_);
    SyncList(ui_->ListBox2, dirList_);
    ui_->BtnEmptyDestFolder->hide();
}

void TForm1::ListBox2KeyDown(int key)
{
    if (key == Qt::Key_Delete)
        Button4Click();
    else if (key == Qt::Key_Insert)
        Button3Click();
}

void TForm1::Button3Click()
{
    if (!dialogs_.ShowFolderPicker(*form2_))
        return;
    const Path path = form2_->SelectedPath();
    if (!IsFolder(path))
        return;
    const Path folder = WithTrailingSlash(path);
    Ui::TForm2* picker = form2_->Form();
    if (picker->CheckBox1->isChecked()) {
        IndexDisk(folder);
    } else if (picker->CheckBox2->isChecked()) {
        bool ok = false;
        const QString text = picker->ComboBox1->currentText();
        const int levels = text.toInt(&ok, 10);
        if (!ok) {
            ShowError(texts::Format(texts::kNotInteger, text.toStdString()));
            return;
        }
        IndexDisk2(folder, levels);
    } else {
        AddToDirList(dirList_, folder);
        SyncList(ui_->ListBox2, dirList_);
        ShowEmptyDestButton();
    }
}

// ---------------------------------------------------------------- list files

void TForm1::BtnSaveFileListClick()
{
    WithFileErrors([this] {
        ExportList(fileList_, texts::kFileListEmpty, prompt_, [this] { return dialogs_.ChooseListToSave(this, "file.lst"); });
    });
}

void TForm1::BtnSaveDirLstClick()
{
    WithFileErrors([this] {
        ExportList(dirList_, texts::kDirListEmpty, prompt_, [this] { return dialogs_.ChooseListToSave(this, "dir.lst"); });
    });
}

void TForm1::BtnImpFileListClick()
{
    auto file = dialogs_.ChooseListToOpen(this);
    if (!file)
        return;
    WithFileErrors([&] { ImportFileList(fileList_, *file, prompt_); });
    SyncList(ui_->ListBox1, fileList_);
}

void TForm1::BtnImpDirLstClick()
{
    auto file = dialogs_.ChooseListToOpen(this);
    if (!file)
        return;
    WithFileErrors([&] {
        ImportDirList(dirList_, *file, prompt_, [this] {
            SyncList(ui_->ListBox2, dirList_);
            ShowEmptyDestButton();
        });
    });
    SyncList(ui_->ListBox2, dirList_);
}

// ---------------------------------------------------------------- copy and emptying

TCopyJob TForm1::JobOfWindow() const
{
    TCopyJob job;
    job.Sources = fileList_.Items();
    job.Destinations = dirList_.Items();
    job.Policy = CheckedPolicy();
    job.EmptyFirst = ui_->CheckBox1->isChecked();
    job.Flush = ui_->CbFlush->isChecked();
    PutCopyOptions(*ui_, job);
    return job;
}

void TForm1::BtnCopyClick()
{
    if (controller_->Running())
        return;
    controller_->StartCopy(JobOfWindow());
}

void TForm1::BtnPreviewClick()
{
    if (controller_->Running())
        return;
    controller_->StartPreview(JobOfWindow());
}

void TForm1::ShowPreview(const QString& head, const QString& lines)
{
    // Shown once the worker is done, so the box never waits on a run.
    QTimer::singleShot(0, this, [this, head, lines] {
        TReportBox box(QMessageBox::Information, head, lines, this);
        box.setObjectName("PreviewBox");
        box.resize(box.sizeHint().expandedTo(QSize(720, 480)));
        box.exec();
        if (std::exchange(emptyAfterPreview_, false))
            QTimer::singleShot(0, this, &TForm1::EmptyNowConfirmed);
    });
}

void TForm1::BtnStopClick()
{
    if (!controller_->Running() || controller_->StopRequested())
        return;
    controller_->Stop();
    pauseButton_->Stopping();
    ui_->BtnStop->setEnabled(false);
    ui_->BtnStop->setText(QString::fromUtf8(texts::kStopping));
}

void TForm1::EscDuringRun()
{
    if (!controller_->Running() || controller_->StopRequested())
        return;
    // Adding subfolders, previews and emptying stop at once, as before; a copy asks.
    if (controller_->Kind() == TRunKind::Copy && !prompt_.AskYesNo(texts::kAskStopRun))
        return;
    BtnStopClick();
}

void TForm1::BtnDestinationsClick(bool checked)
{
    PlaceBoard();
    if (checked) {
        if (!destinationsPlaced_) {
            // Beside the window where the screen has room, else over the lists, which are
            // inactive while a run works; never over the bar and its figures.
            destinationsPlaced_ = true;
            const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
            const QRect area = where ? where->availableGeometry() : QRect();
            const QRect frame = frameGeometry();
            QRect view(QPoint(frame.right() + 8, frame.top()), destinationsView_->size());
            if (!area.contains(view)) {
                const QRect lists(ui_->GroupBox1->mapToGlobal(QPoint(0, 0)),
                                  QSize(ui_->GroupBox1->width(),
                                        ui_->GroupBox2->mapTo(this, QPoint(0, ui_->GroupBox2->height())).y() -
                                            ui_->GroupBox1->mapTo(this, QPoint(0, 0)).y()));
                view = QRect(lists.topLeft() + QPoint(24, 24), destinationsView_->size().boundedTo(lists.size() - QSize(48, 48)));
            }
            destinationsView_->resize(view.size());
            destinationsView_->move(view.topLeft());
        }
        destinationsView_->show();
        destinationsView_->raise();
    } else {
        destinationsView_->hide();
    }
}

// The board in the destination list's place while a copy to several destinations works
// or drives are copied to as they are plugged in, the list's place has room for a few
// rows, and the board's own window is not open.
void TForm1::PlaceBoard()
{
    const int row = fontMetrics().height() + 6;
    const bool several = inputsInactive_ && controller_->Kind() == TRunKind::Copy && lastProgress_ &&
                         lastProgress_->PerDestination.size() > 1;
    const bool drives = drivesBoard_ && !drivesBoard_->PerDestination.empty();
    const bool inWindow = (several || drives) && !ui_->BtnDestinations->isChecked() && listOrBoard_->height() >= 4 * row;
    // The list's own commands would change what cannot be seen meanwhile.
    for (QWidget* command : {ui_->Button3, ui_->Button4, ui_->Button7, ui_->BtnImpDirLst})
        command->setEnabled(!inputsInactive_ && !inWindow);
    if (inWindow == (listOrBoard_->currentWidget() == boardHost_))
        return;
    if (inWindow) {
        destinationsView_->PlaceBoardIn(boardHost_);
        listOrBoard_->setCurrentWidget(boardHost_);
    } else {
        listOrBoard_->setCurrentWidget(ui_->ListBox2);
        destinationsView_->TakeBoardBack();
    }
}

void TForm1::CheckBox1Click(bool checked)
{
    if (checked && !prompt_.ConfirmWarning(EmptyWarningText(dirList_.Items())))
        ui_->CheckBox1->setChecked(false);
}

void TForm1::BtnEmptyDestFolderMouseDown() { popupMenu1_->popup(QCursor::pos()); }

void TForm1::N1Click()
{
    if (controller_->Running())
        return;
    // First what would go, touching nothing; the warning comes once the preview is closed.
    emptyAfterPreview_ = true;
    controller_->StartEmptyPreview(dirList_.Items());
}

void TForm1::EmptyNowConfirmed()
{
    if (controller_->Running())
        return;
    if (!prompt_.ConfirmWarning(EmptyNowWarning(dirList_.Items())))
        return;
    ui_->CheckBox1->setChecked(false);
    emptyNowUsed_ = true;
    ui_->BtnEmptyDestFolder->setEnabled(false);
    controller_->StartEmpty(dirList_.Items());
}

void TForm1::SetRunning(bool running, TRunKind kind)
{
    inputsInactive_ = running;
    // What would change the run's inputs; the export buttons only read the lists, and the
    // help tab stays readable.
    QWidget* const inputs[] = {ui_->ListBox1, ui_->Button1,  ui_->Button5, ui_->Button2,        ui_->Button6,
                               ui_->BtnImpFileList, ui_->ListBox2, ui_->Button3, ui_->Button4, ui_->Button7,
                               ui_->BtnImpDirLst, ui_->Rb1, ui_->Rb2, ui_->Rb3, ui_->RbRename,
                               ui_->CheckBox1, ui_->CbFlush, ui_->BtnCopy, ui_->BtnPreview};
    for (QWidget* input : inputs)
        input->setEnabled(!running);
    for (QWidget* input : CopyOptionInputs(*ui_))
        input->setEnabled(!running);
    ui_->BtnEmptyDestFolder->setEnabled(!running && !emptyNowUsed_);
    drivesRow_->setEnabled(!running);
    // The busy cursor shows over the inactive controls only: a disabled control shows the
    // cursor of the first enabled widget it lies in, so it is set on their groups.
    for (QWidget* group : {static_cast<QWidget*>(ui_->GroupBox1), static_cast<QWidget*>(ui_->GroupBox2),
                           static_cast<QWidget*>(ui_->GroupBox3), static_cast<QWidget*>(ui_->Panel1)}) {
        if (running)
            group->setCursor(Qt::WaitCursor);
        else
            group->unsetCursor();
    }
    for (QWidget* still : {ui_->BtnSaveFileList, ui_->BtnSaveDirLst}) {
        if (running)
            still->setCursor(Qt::ArrowCursor);
        else
            still->unsetCursor();
    }
    SetCaption(ui_->BtnStop, QString::fromUtf8(texts::kStop), kStopKey);
    ui_->BtnStop->setEnabled(true);
    ui_->BtnStop->setVisible(running);
    if (running)
        pauseButton_->RunStarted(kind == TRunKind::Copy);
    else
        pauseButton_->RunOver();
    stopKey_->setEnabled(running);
    if (kind != TRunKind::Copy) {
        // Emptying and adding subfolders have no figures: the bar only says they work.
        ui_->ProgressBar1->setRange(0, running ? 0 : 100);
        ui_->ProgressBar1->setValue(0);
    }
}

void TForm1::ClearFigures()
{
    for (QLabel* label : {ui_->LabelBytes, ui_->LabelSpeed, ui_->LabelDestinations})
        label->clear();
    ShowCurrent({});
    ui_->BtnDestinations->setChecked(false);
    ui_->BtnDestinations->hide();
    destinationsView_->Clear();
    lastProgress_.reset();
}

void TForm1::ShowCurrent(const QString& text)
{
    currentText_ = text;
    QLabel* label = ui_->LabelCurrent;
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(label->width(), 40)));
    label->setToolTip(text);
}

void TForm1::UpdateLauncher(const TLauncherState& state)
{
    if (launcher_ && *launcher_ == state)
        return;
    launcher_ = state;
    desktop_->LauncherEntry(state);
}

void TForm1::RunStarted(TRunKind kind)
{
    SetRunning(true, kind);
    ClearFigures();
    if (kind == TRunKind::Empty)
        ShowCurrent(QString::fromUtf8(texts::kFiguresEmptying));
    else if (kind == TRunKind::Expand)
        ShowCurrent(QString::fromUtf8(texts::kFiguresAddingSubfolders));
    else if (kind == TRunKind::Preview)
        ShowCurrent(QString::fromUtf8(texts::kFiguresPreviewing));
    UpdateLauncher({0, true, 0, false});
}

void TForm1::ShowProgress(int percent)
{
    ui_->ProgressBar1->setValue(percent);
    if (inputsInactive_ && launcher_ && launcher_->ProgressVisible) {
        TLauncherState state = *launcher_;
        state.Progress = percent / 100.0;
        UpdateLauncher(state);
    }
}

void TForm1::ShowFigures(const TRunProgress& progress)
{
    if (!inputsInactive_)
        return; // late facts of a run that has ended
    lastProgress_ = progress;
    ui_->LabelBytes->setText(QString::fromStdString(BytesFigures(progress)));
    ui_->LabelSpeed->setText(controller_->Paused() ? QString::fromUtf8(texts::kFiguresPaused)
                                                   : QString::fromStdString(SpeedFigures(progress)));
    ui_->LabelDestinations->setText(QString::fromStdString(DestinationFigures(progress)));
    ShowCurrent(QString::fromStdString(CurrentFigures(progress)));
    const std::size_t destinations = progress.PerDestination.size();
    ui_->BtnDestinations->setVisible(destinations > 1);
    destinationsView_->Show(progress);
    PlaceBoard();
    const std::size_t left = destinations - std::min(destinations, progress.DestinationsDone);
    UpdateLauncher({ui_->ProgressBar1->value() / 100.0, true, static_cast<std::int64_t>(left), destinations > 1});
}

void TForm1::RunEnded()
{
    SetRunning(false, TRunKind::Copy);
    PlaceBoard();
    if (lastProgress_)
        ui_->LabelSpeed->setText(QString::fromStdString(ElapsedFigures(*lastProgress_)));
    ShowCurrent({});
    UpdateLauncher({0, false, 0, false});
}

void TForm1::RunFinished(const TRunSummary&)
{
    // Every destination has its final state now.
    if (lastProgress_)
        destinationsView_->Show(*lastProgress_);
}

void TForm1::ClosingShown(const TClosingMessage& message)
{
    if (message.Kind == TRunKind::Empty)
        UpdateLauncher({0, false, 0, false});
    // Someone who went elsewhere while the run worked learns that it has ended.
    if (!isActiveWindow())
        desktop_->Notify(texts::kAppTitle, NotificationBody(message.Text, message.Summary));
}

void TForm1::CommandEnded(TRunKind kind)
{
    if (inputsInactive_ || kind != TRunKind::Copy) {
        SetRunning(false, kind);
        ShowCurrent({});
    }
    if (launcher_ && launcher_->ProgressVisible)
        UpdateLauncher({0, false, 0, false});
    if (kind == TRunKind::Copy && controller_->RetryAsked() && !closeAfterRun_)
        QTimer::singleShot(0, this, [this] { controller_->StartRetry(); });
    else if (!handedOver_.empty() && !closeAfterRun_)
        QTimer::singleShot(0, this, [this] { DropOnFileList(std::exchange(handedOver_, {})); });
    if (closeAfterRun_)
        QTimer::singleShot(0, this, &QWidget::close);
}

// ---------------------------------------------------------------- drops

std::vector<Path> CommandLinePaths(const std::vector<std::string>& names)
{
    const Path here = CurrentFolder();
    std::vector<Path> paths;
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        if (name.starts_with("file://")) {
            if (auto path = LocalPathOfUrl(QUrl::fromEncoded(QByteArray::fromStdString(name))))
                paths.push_back(ListPathOf(*path));
            continue;
        }
        paths.push_back(ListPathOf(name, here));
    }
    return paths;
}

void TForm1::AddCommandLineSources(const std::vector<std::string>& names)
{
    const std::vector<Path> paths = CommandLinePaths(names);
    if (!paths.empty())
        DropOnFileList(paths);
}

void TForm1::AddHandedOver(const std::vector<Path>& paths)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    if (paths.empty())
        return;
    if (inputsInactive_) {
        // The lists are the run's inputs: what comes meanwhile is added once it has ended.
        handedOver_.insert(handedOver_.end(), paths.begin(), paths.end());
        return;
    }
    DropOnFileList(paths);
}

bool TForm1::FileListWndProc(QEvent* event)
{
    return TakeDrop(event, [this](const std::vector<Path>& paths) { DropOnFileList(paths); });
}

bool TForm1::DirListWndProc(QEvent* event)
{
    return TakeDrop(event, [this](const std::vector<Path>& paths) { DropOnDirList(paths); });
}

void TForm1::DropOnFileList(const std::vector<Path>& paths)
{
    DropOnSources(fileList_, paths, prompt_);
    SyncList(ui_->ListBox1, fileList_);
}

void TForm1::DropOnDirList(const std::vector<Path>& paths)
{
    if (paths.empty())
        return;
    // Cancel (Esc) leaves the list as it was.
    bool withSubfolders = false;
    if (auto* asks = dynamic_cast<IWindowPrompt*>(&prompt_)) {
        const std::optional<bool> answer = asks->AskYesNoCancel(texts::kAskSubfolders);
        if (!answer)
            return;
        withSubfolders = *answer;
    } else {
        withSubfolders = prompt_.AskYesNo(texts::kAskSubfolders);
    }
    std::vector<Path> expand = DropOnDestinations(dirList_, paths, withSubfolders, prompt_);
    SyncList(ui_->ListBox2, dirList_);
    ExpandFolders(std::move(expand), -1);
    ShowEmptyDestButton();
}

// ---------------------------------------------------------------- events

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle()) {
        if (event->type() == QEvent::Move || event->type() == QEvent::Expose)
            FrameKnown();
        return false;
    }
    // A disabled widget still shows its events to filters; a disabled button opens nothing.
    if (watched == ui_->BtnEmptyDestFolder && event->type() == QEvent::MouseButtonPress &&
        ui_->BtnEmptyDestFolder->isEnabled()) {
        BtnEmptyDestFolderMouseDown();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == ui_->ListBox1 && (key == Qt::Key_Delete || key == Qt::Key_Insert)) {
            ListBox1KeyDown(key);
            return true;
        }
        if (watched == ui_->ListBox2 && (key == Qt::Key_Delete || key == Qt::Key_Insert)) {
            ListBox2KeyDown(key);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace fanout::ui
