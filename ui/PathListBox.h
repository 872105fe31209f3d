// The list box of both path lists: every row as high as a row with Chinese text, whatever
// its first row holds, so both lists read alike; and, when the list is empty and has the
// keyboard focus, a focus frame, so Tab into it shows where the focus went.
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

private:
    void MeasureRows();

    int rowHeight_ = 0;
};

} // namespace fanout::ui
