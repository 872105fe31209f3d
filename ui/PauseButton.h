// The Pause / Resume button beside Stop. A press pauses the copy run (it holds at its next
// chunk of data, file or source) and the caption turns to Resume; the next press lets it
// go on. Shown for copy runs only; the speed line says the run is paused meanwhile.
#pragma once

#include <QPushButton>

class QLabel;

namespace fanout::ui {

class TRunController;

// Alt+Z: 暂停 is zanting.
inline constexpr char kPauseKey = 'Q';

class TPauseButton : public QPushButton {
    Q_OBJECT
public:
    // Placed by the caller; speed is the label that says "paused" while the run is.
    TPauseButton(TRunController& controller, QLabel* speed, QWidget* parent);

    // A run began (shown for a copy run) or is over (hidden, back to Pause).
    void RunStarted(bool copying);
    void RunOver();
    // A stop was asked: a paused run stops, so there is nothing left to resume.
    void Stopping();
    void Toggle();

private:
    void ShowCaption();
    TRunController& controller_;
    QLabel* speed_;
};

} // namespace fanout::ui
