// The list box of both path lists: every row as high as a row with Chinese text, whatever
// its first row holds, so both lists read alike; and, when the list is empty and has the
// keyboard focus, a focus frame, so Tab into it shows where the focus went. The keys move
// on from the row the user was on when the window rebuilt the list (after a removal), and
// Home and End go to the first and last rows even when no row is current.
#pragma once

#include <QListWidget>

namespace fanout::ui {

class TPathListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TPathListBox(QWidget* parent = nullptr);
    // The height every row gets: that of a row holding Latin and Chinese text.
    int RowHeight() const { return rowHeight_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void MeasureRows();

    int rowHeight_ = 0;
    // The last row that was current, -1 before any was.
    int lastRow_ = -1;
};

} // namespace fanout::ui
