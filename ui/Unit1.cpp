// The main window's form: it builds its parts (WindowParts), wires every control to its
// handler, and keeps the handlers of the window's life: start, close, the settings, the
// same-name options and the keys of the lists. The handlers of the lists (WindowLists),
// of a run (WindowRun), of drops (WindowDrops) and the window's size and place
// (WindowGeometry) live beside it.
#include "Unit1.h"

#include "CopyOptions.h"
#include "DestinationsView.h"
#include "DropIntake.h"
#include "fanout/Texts.h"
#include "Settings.h"
#include "ui_Unit1.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QRadioButton>
#include <QShortcut>
#include <QWindow>

// Resources of a static library are registered by hand, outside any namespace.
static void InitResources() { Q_INIT_RESOURCE(fanout); }

namespace fanout::ui {

TForm1::TForm1(IUserPrompt* prompt, IDialogs* dialogs, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), qtPrompt_(this), prompt_(prompt ? *prompt : qtPrompt_),
      dialogs_(dialogs ? *dialogs : qtDialogs_)
{
    InitResources();
    ui_->setupUi(this);
    BuildControls();
    BuildRunDisplay();
    BuildDrivesRow();
    BuildHostControls();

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
    connect(stopKey_, &QShortcut::activated, this, &TForm1::EscDuringRun);
    // F1 shows the help; Ctrl+Tab goes back, as in any tab widget.
    auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(helpKey, &QShortcut::activated, this, [this] {
        ui_->PageControl1->setCurrentWidget(ui_->TabSheet2);
        ui_->WebBrowser1->setFocus(Qt::ShortcutFocusReason);
    });
    // Tab into the same-name options lands on the checked one; the arrows move the choice.
    for (QRadioButton* option : {ui_->Rb1, ui_->Rb2, ui_->Rb3, ui_->RbRename})
        connect(option, &QRadioButton::toggled, this, &TForm1::TabToCheckedPolicy);
    connect(destinationsView_, &QDialog::finished, this, [this] { ui_->BtnDestinations->setChecked(false); });
    connect(controller_.get(), &TRunController::Started, this, &TForm1::RunStarted);
    connect(controller_.get(), &TRunController::PercentChanged, this, &TForm1::ShowProgress);
    connect(controller_.get(), &TRunController::ProgressChanged, this, &TForm1::ShowFigures);
    connect(controller_.get(), &TRunController::CopyEnded, this, &TForm1::RunEnded);
    connect(controller_.get(), &TRunController::Finished, this, &TForm1::RunFinished);
    connect(controller_.get(), &TRunController::Ended, this, &TForm1::CommandEnded);
    connect(controller_.get(), &TRunController::ListGrew, this, &TForm1::ExpansionGrew);
    connect(controller_.get(), &TRunController::ExpansionDone, this, &TForm1::ExpansionDone);
    connect(controller_.get(), &TRunController::ImportDone, this, &TForm1::ImportDone);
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
        if (kind != TRunKind::Expand && kind != TRunKind::Preview && kind != TRunKind::Import &&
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
