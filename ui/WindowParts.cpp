// The window's construction: what the form file cannot say (captions with their Alt+
// letters, sizes, the board's place, the pause button, the drives row), built before the
// form wires the handlers to them.
#include "Unit1.h"

#include "CopyOptions.h"
#include "DestinationsView.h"
#include "DrivesRow.h"
#include "fanout/Texts.h"
#include "Mnemonics.h"
#include "PauseButton.h"
#include "Retranslate.h"
#include "ScreenReader.h"
#include "ui_Unit1.h"
#include "Unit2.h"

#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace fanout::ui {

void TForm1::BuildControls()
{
    Retranslate(this);
    ui_->BtnAddHostDest->setText(QString::fromUtf8(texts::kAddHostFolder));
    // Alt+letter for every button and option, one letter each over the whole tab.
    const std::pair<QAbstractButton*, char> keys[] = {
        {ui_->Button1, 'F'},         {ui_->Button5, 'O'},      {ui_->Button2, 'R'},       {ui_->Button6, 'C'},
        {ui_->BtnSaveFileList, 'E'}, {ui_->BtnImpFileList, 'I'}, {ui_->Button3, 'D'},     {ui_->Button4, 'M'},
        {ui_->Button7, 'L'},         {ui_->BtnSaveDirLst, 'X'}, {ui_->BtnImpDirLst, 'P'}, {ui_->Rb1, 'W'},
        {ui_->Rb2, 'K'},             {ui_->Rb3, 'A'},          {ui_->RbRename, 'U'},      {ui_->CheckBox1, 'Y'},
        {ui_->BtnCopy, 'S'},         {ui_->BtnPreview, 'V'},   {ui_->BtnAddHostDest, 'J'},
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
    // What a run shows: the Stop button beside the bar (Esc presses it), the figures
    // under it, the destinations' list beside the window.
    SetCaption(ui_->BtnStop, QString::fromUtf8(texts::kStop), kStopKey);
    // Esc has a shortcut of its own: a button's text sets the button's shortcut to its
    // mnemonic (Alt+T).
    stopKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stopKey_->setEnabled(false);
    SetCaption(ui_->CbFlush, QString::fromUtf8(texts::kFlushOption), 'B');
    SetUpCopyOptions(*ui_);
    SetCaption(ui_->BtnDestinations, QString::fromUtf8(texts::kDestinationsButton), 'N');
    for (QWidget* keepsItsPlace : {static_cast<QWidget*>(ui_->BtnStop), static_cast<QWidget*>(ui_->BtnDestinations)}) {
        QSizePolicy policy = keepsItsPlace->sizePolicy();
        policy.setRetainSizeWhenHidden(true); // the bar and the figures do not jump when they show
        keepsItsPlace->setSizePolicy(policy);
    }
    ui_->BtnStop->hide();
    for (QLabel* label : {ui_->LabelBytes, ui_->LabelSpeed, ui_->LabelDestinations, ui_->LabelCurrent})
        label->setMinimumHeight(label->fontMetrics().height());
    // The bytes and items of a long run did not fit one line in English at the first size
    // ("items 78 of 1"): the line wraps before the items, in two lines kept for it.
    ui_->LabelBytes->setWordWrap(true);
    ui_->LabelBytes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui_->LabelBytes->setFixedHeight(2 * ui_->LabelBytes->fontMetrics().lineSpacing());
    // The speed and the time left get their line to themselves: beside the count of
    // destinations the time left did not fit in English at the window's first size.
    for (int i = 0; i < ui_->progressLayout->count(); ++i)
        if (ui_->progressLayout->itemAt(i)->layout() == ui_->speedRow) {
            ui_->speedRow->removeWidget(ui_->LabelDestinations);
            ui_->progressLayout->insertWidget(i + 1, ui_->LabelDestinations);
            break;
        }
}

void TForm1::BuildRunDisplay()
{
    destinationsView_ = new TDestinationsView(this);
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
}

void TForm1::BuildDrivesRow()
{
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
    // Tab goes where the eye goes: from the destination list's commands to the drives under
    // them, then on to the options (made last, the row would come after Start).
    QWidget* before = ui_->BtnImpDirLst;
    for (QWidget* control : {static_cast<QWidget*>(drivesRow_->AddButton()), static_cast<QWidget*>(drivesRow_->WatchButton()),
                             static_cast<QWidget*>(drivesRow_->PowerOffBox())}) {
        QWidget::setTabOrder(before, control);
        before = control;
    }
}

} // namespace fanout::ui
