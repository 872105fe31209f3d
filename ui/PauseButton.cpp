/*
 * Drives the Pause / Resume button from the run controller. Run start, stop and end set its
 * visibility, enablement and caption. Each press flips the controller's pause state and sets the
 * speed label to match.
 */
#include "PauseButton.h"

#include "fanout/Texts.h"
#include "Mnemonics.h"
#include "RunController.h"

#include <QLabel>

namespace fanout::ui {

TPauseButton::TPauseButton(TRunController& controller, QLabel* speed, QWidget* parent)
    : QPushButton(parent), controller_(controller), speed_(speed)
{
    setObjectName("BtnPause");
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true); // the bar does not jump when it shows
    setSizePolicy(policy);
    ShowCaption();
    hide();
    connect(this, &QPushButton::clicked, this, &TPauseButton::Toggle);
}

void TPauseButton::ShowCaption()
{
    SetCaption(this, QString::fromUtf8(controller_.Paused() ? texts::kResume : texts::kPause), kPauseKey);
}

void TPauseButton::RunStarted(bool copying)
{
    setEnabled(true);
    ShowCaption();
    // It is enabled either way, but only a copy run shows it.
    setVisible(copying);
}

void TPauseButton::RunOver()
{
    hide();
    setEnabled(true);
    // The caption follows the controller's paused state again once the run is over.
    ShowCaption();
}

void TPauseButton::Stopping() { setEnabled(false); }

void TPauseButton::Toggle()
{
    // Presses are ignored when no run is going or a stop has been asked, so a stopping run is
    // neither paused nor resumed.
    if (!controller_.Running() || controller_.StopRequested())
        return;
    if (controller_.Paused()) {
        controller_.Resume();
        // On resume the speed line gets the pending-speed text until the run reports a new speed.
        speed_->setText(QString::fromUtf8(texts::kFiguresSpeedPending));
    } else {
        controller_.Pause();
        speed_->setText(QString::fromUtf8(texts::kFiguresPaused));
    }
    ShowCaption();
}

} // namespace fanout::ui
