// What the window shows of a run: its inputs inactive meanwhile, the bar and the figures
// under it, the board of destinations in the list's place or in its own window, the
// launcher entry, and what follows the run (a retry, paths handed over meanwhile).
#include "Unit1.h"

#include "CopyOptions.h"
#include "DestinationsView.h"
#include "DrivesRow.h"
#include "fanout/Texts.h"
#include "Mnemonics.h"
#include "PauseButton.h"
#include "PreviewBox.h"
#include "ReportBox.h"
#include "RunTexts.h"
#include "ui_Unit1.h"

#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

#include <utility>

namespace fanout::ui {

TCopyJob TForm1::JobOfWindow() const
{
    TCopyJob job;
    job.Sources = fileList_.Items();
    job.Destinations = dirList_.Items();
    job.Policy = CheckedPolicy();
    job.EmptyFirst = ui_->CheckBox1->isChecked();
    job.Flush = ui_->CbFlush->isChecked();
    job.Hosts = hostOptions_;
    PutCopyOptions(*ui_, job);
    return job;
}

void TForm1::BtnCopyClick()
{
    if (controller_->Running())
        return;
    // Emptying first: the folders and what each holds, counted now that the list is final.
    if (ui_->CheckBox1->isChecked() && !dirList_.empty() && !prompt_.ConfirmWarning(EmptyingWarning()))
        return;
    controller_->StartCopy(JobOfWindow());
}

void TForm1::BtnPreviewClick()
{
    if (controller_->Running())
        return;
    controller_->StartPreview(JobOfWindow());
}

void TForm1::ShowPreview(std::shared_ptr<const TPreview> preview)
{
    // Shown once the worker is done, so the box never waits on a run.
    QTimer::singleShot(0, this, [this, preview = std::move(preview)] {
        TPreviewBox box(preview, this);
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
    for (QWidget* command : {ui_->Button3, ui_->BtnAddHostDest, ui_->Button4, ui_->Button7, ui_->BtnImpDirLst})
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
    // The plug-in mode takes each drive's options from the window when it comes: they stay.
    GiveTheBoardRoom(inWindow, inWindow && several);
}

void TForm1::SetRunning(bool running, TRunKind kind)
{
    inputsInactive_ = running;
    // What would change the run's inputs; the export buttons only read the lists, and the
    // help tab stays readable.
    QWidget* const inputs[] = {ui_->ListBox1, ui_->Button1,  ui_->Button5, ui_->Button2,        ui_->Button6,
                               ui_->BtnImpFileList, ui_->ListBox2, ui_->Button3, ui_->BtnAddHostDest, ui_->Button4, ui_->Button7,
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
    else if (kind == TRunKind::Import)
        ShowCurrent(QString::fromUtf8(texts::kFiguresImporting));
    else if (kind == TRunKind::Preview)
        ShowCurrent(QString::fromUtf8(texts::kFiguresPreviewing));
    UpdateLauncher({0, true, 0, false});
}

void TForm1::ShowProgress(int percent)
{
    // A new value repaints the bar at once, and with it what lies behind it, up to the
    // window: with updates held it is painted with the rest of the window's changes instead.
    ui_->ProgressBar1->setUpdatesEnabled(false);
    ui_->ProgressBar1->setValue(percent);
    ui_->ProgressBar1->setUpdatesEnabled(true);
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
    TRunProgress shown = progress;
    shown.Paused = shown.Paused || controller_->Paused(); // from the press of Pause on
    destinationsView_->Show(shown);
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
    if (lastProgress_) {
        destinationsView_->Show(*lastProgress_);
        destinationsView_->Settle();
    }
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

} // namespace fanout::ui
