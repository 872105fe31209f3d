// The window's size and place: the first frame centred on the screen, the list buttons in
// one column or two as the height allows, and the minimum size that follows from them.
#include "Unit1.h"

#include "DrivesRow.h"
#include "ui_Unit1.h"

#include <QGridLayout>
#include <QScreen>
#include <QWindow>

namespace fanout::ui {

QRect CentredFrame(QSize frame, QSize minimum, const QRect& available)
{
    QRect placed(QPoint(0, 0), frame.boundedTo(available.size()).expandedTo(minimum));
    placed.moveCenter(available.center());
    // A frame larger than the area keeps its title bar and left edge on the screen.
    placed.moveTop(std::max(placed.top(), available.top()));
    placed.moveLeft(std::max(placed.left(), available.left()));
    return placed;
}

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
        {ui_->GroupBox2Buttons, {ui_->Button3, ui_->BtnAddHostDest, ui_->Button4, ui_->Button7, ui_->BtnSaveDirLst, ui_->BtnImpDirLst}},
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

void TForm1::GiveTheBoardRoom(bool board, bool foldInputs)
{
    for (int i = 0; i < ui_->GroupBox2Buttons->count(); ++i)
        if (QWidget* button = ui_->GroupBox2Buttons->itemAt(i)->widget())
            button->setVisible(!board);
    for (QWidget* input : {static_cast<QWidget*>(ui_->GroupBox1), static_cast<QWidget*>(ui_->GroupBox3),
                           static_cast<QWidget*>(drivesRow_)})
        input->setVisible(!foldInputs);
    SettleLayouts();
}

} // namespace fanout::ui
