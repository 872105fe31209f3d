#include "Unit1.h"

#include "CopyRun.h"
#include "DropIntake.h"
#include "ListFile.h"
#include "PathText.h"
#include "Settings.h"
#include "SubfolderExpansion.h"
#include "Unit2.h"
#include "UserTexts.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

// Resources of a static library are registered by hand, outside any namespace.
static void InitResources() { Q_INIT_RESOURCE(fanout); }

namespace fanout::ui {

namespace {

// The busy cursor for the whole application while a command works.
struct TBusyCursor {
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { Release(); }
    void Release()
    {
        if (set_)
            QApplication::restoreOverrideCursor();
        set_ = false;
    }
    bool set_ = true;
};

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

TForm1::TForm1(IUserPrompt* prompt, IDialogs* dialogs, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), qtPrompt_(this), prompt_(prompt ? *prompt : qtPrompt_),
      dialogs_(dialogs ? *dialogs : qtDialogs_)
{
    InitResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(760, 570);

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
    connect(ui_->CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    connect(n1_, &QAction::triggered, this, &TForm1::N1Click);
    ui_->BtnEmptyDestFolder->installEventFilter(this);
    ui_->ListBox1->installEventFilter(this);
    ui_->ListBox2->installEventFilter(this);
    FormCreate();
}

TForm1::~TForm1() = default;

// ---------------------------------------------------------------- life cycle

void TForm1::FormCreate()
{
    setWindowTitle(QString::fromUtf8(texts::kAppTitle));
    CheckPolicy(LoadSettings());
    fileDrops_ = new TDropFilter(this, [this](QEvent* e) { return FileListWndProc(e); });
    dirDrops_ = new TDropFilter(this, [this](QEvent* e) { return DirListWndProc(e); });
    for (auto [box, filter] : {std::pair{ui_->ListBox1, fileDrops_}, std::pair{ui_->ListBox2, dirDrops_}}) {
        box->setAcceptDrops(true);
        box->viewport()->setAcceptDrops(true);
        box->viewport()->installEventFilter(filter);
    }
    ui_->PageControl1->setCurrentIndex(0);
    ui_->WebBrowser1->setSource(QUrl("qrc:/help/help.html"));
}

void TForm1::FormClose()
{
    try {
        SaveSettings(CheckedPolicy());
    } catch (const TFileError& e) {
        ShowError(e.what());
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (running_) {
        // The run finishes what it is doing first; the window closes when it ends.
        closeRequested_ = true;
        event->ignore();
        return;
    }
    FormClose();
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
    for (std::size_t i = static_cast<std::size_t>(shown); i < list.size(); ++i) {
        auto* item = new QListWidgetItem(ShownPath(list[i]));
        item->setData(Qt::UserRole, QByteArray::fromStdString(list[i]));
        box->addItem(item);
    }
}

void TForm1::ShowEmptyDestButton()
{
    if (ui_->BtnEmptyDestFolder->isHidden())
        ui_->BtnEmptyDestFolder->show();
    if (emptyNowUsed_)
        ui_->BtnEmptyDestFolder->setEnabled(false);
}

void TForm1::ExpansionProgress()
{
    if (sinceRepaint_.isValid() && sinceRepaint_.elapsed() < 250)
        return;
    sinceRepaint_.start();
    SyncList(ui_->ListBox2, dirList_);
    ui_->ListBox2->scrollToBottom();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::IndexDisk(const Path& folder)
{
    sinceRepaint_.start();
    fanout::IndexDisk(dirList_, folder, [this] { ExpansionProgress(); });
    SyncList(ui_->ListBox2, dirList_);
}

void TForm1::IndexDisk2(const Path& folder, int levels)
{
    sinceRepaint_.start();
    fanout::IndexDisk2(dirList_, folder, levels, [this] { ExpansionProgress(); });
    SyncList(ui_->ListBox2, dirList_);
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
    if (RemoveAt(fileList_, ui_->ListBox1->currentRow()))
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
}

// ---------------------------------------------------------------- destination list commands

void TForm1::Button4Click()
{
    if (RemoveAt(dirList_, ui_->ListBox2->currentRow()))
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
}

void TForm1::Button3Click()
{
    if (!dialogs_.ShowFolderPicker(*form2_))
        return;
    const Path path = form2_->SelectedPath();
    if (!IsFolder(path))
        return;
    TBusyCursor busy;
    const Path folder = WithTrailingSlash(path);
    Ui::TForm2* picker = form2_->Form();
    if (picker->CheckBox1->isChecked()) {
        IndexDisk(folder);
    } else if (picker->CheckBox2->isChecked()) {
        bool ok = false;
        const QString text = picker->ComboBox1->currentText();
        const int levels = text.toInt(&ok, 10);
        if (!ok) {
            busy.Release();
            ShowError(texts::Format(texts::kNotInteger, text.toStdString()));
            return;
        }
        IndexDisk2(folder, levels);
    } else {
        AddToDirList(dirList_, folder);
        SyncList(ui_->ListBox2, dirList_);
    }
    ShowEmptyDestButton();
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
    WithFileErrors([&] { ImportFileList(fileList_, *file); });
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

void TForm1::BtnCopyClick()
{
    if (running_)
        return;
    TCopyJob job{fileList_.Items(), dirList_.Items(), CheckedPolicy(), ui_->CheckBox1->isChecked()};
    RunCopy(job, prompt_, *this);
    if (closeRequested_)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TForm1::CheckBox1Click(bool checked)
{
    if (checked && !prompt_.ConfirmWarning(texts::kEmptyWarning))
        ui_->CheckBox1->setChecked(false);
}

void TForm1::BtnEmptyDestFolderMouseDown() { popupMenu1_->popup(QCursor::pos()); }

void TForm1::N1Click()
{
    if (!prompt_.ConfirmWarning(texts::kEmptyWarning))
        return;
    ui_->CheckBox1->setChecked(false);
    {
        TBusyCursor busy;
        EmptyDestinations(dirList_.Items(), prompt_);
    }
    emptyNowUsed_ = true;
    ui_->BtnEmptyDestFolder->setEnabled(false);
}

void TForm1::RunStarted()
{
    running_ = true;
    ui_->BtnCopy->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // While the run works the window paints and answers the desktop, but takes no input.
    qApp->installEventFilter(this);
    sinceRepaint_.start();
}

void TForm1::ShowProgress(int percent)
{
    ui_->ProgressBar1->setValue(percent);
    ui_->ProgressBar1->repaint();
}

void TForm1::RunEnded()
{
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    ui_->BtnCopy->setEnabled(true);
    running_ = false;
}

void TForm1::KeepAlive()
{
    if (sinceRepaint_.elapsed() < 200)
        return;
    sinceRepaint_.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// ---------------------------------------------------------------- drops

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
    for (const Path& path : paths) {
        if (IsDriveRoot(path))
            prompt_.Notice(texts::kDriveRefused);
        else
            fileList_.Append(path);
    }
    SyncList(ui_->ListBox1, fileList_);
}

void TForm1::DropOnDirList(const std::vector<Path>& paths)
{
    if (paths.empty())
        return;
    const bool withSubfolders = prompt_.AskYesNo(texts::kAskSubfolders);
    for (const Path& path : paths) {
        if (IsDriveRoot(path)) {
            prompt_.Notice(texts::kDriveRefused);
        } else if (IsFolder(path)) {
            if (withSubfolders) {
                TBusyCursor busy;
                IndexDisk(WithTrailingSlash(path));
            } else {
                AddToDirList(dirList_, WithTrailingSlash(path));
            }
        }
    }
    SyncList(ui_->ListBox2, dirList_);
    ShowEmptyDestButton();
}

// ---------------------------------------------------------------- events

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (running_ && IsUserInput(event->type())) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this)
            return true;
    }
    if (watched == ui_->BtnEmptyDestFolder && event->type() == QEvent::MouseButtonPress) {
        BtnEmptyDestFolderMouseDown();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == ui_->ListBox1 && key == Qt::Key_Delete) {
            ListBox1KeyDown(key);
            return true;
        }
        if (watched == ui_->ListBox2 && key == Qt::Key_Delete) {
            ListBox2KeyDown(key);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace fanout::ui
