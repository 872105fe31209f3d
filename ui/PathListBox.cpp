#include "PathListBox.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

#include <algorithm>

namespace fanout::ui {

namespace {

// Rows at least as high as the box says. A list with uniform row sizes takes every row's
// height from its first row, which is lower when that row happens to hold Latin text only.
class TRowDelegate : public QStyledItemDelegate {
public:
    explicit TRowDelegate(TPathListBox* box) : QStyledItemDelegate(box), box_(box) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), box_->RowHeight()));
        return size;
    }

private:
    TPathListBox* box_;
};

} // namespace

TPathListBox::TPathListBox(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new TRowDelegate(this));
    MeasureRows();
    // Emptying the list clears the current row first; the last one is kept here.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid())
            lastRow_ = current.row();
    });
}

QModelIndex TPathListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // A list without a current row would take any key to its first row, End included.
    if (!currentIndex().isValid() && count() > 0) {
        if (action == MoveHome)
            return model()->index(0, 0);
        if (action == MoveEnd)
            return model()->index(count() - 1, 0);
        if (lastRow_ >= 0)
            selectionModel()->setCurrentIndex(model()->index(std::min(lastRow_, count() - 1), 0),
                                              QItemSelectionModel::NoUpdate);
    }
    return QListWidget::moveCursor(action, modifiers);
}

void TPathListBox::MeasureRows()
{
    // A row as the style lays it out for a text with both scripts ("Ag" and "文件").
    QStyleOptionViewItem option;
    option.initFrom(this);
    option.font = font();
    option.fontMetrics = fontMetrics();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("Ag") + QString::fromUtf8("文件夹");
    option.decorationSize = iconSize();
    rowHeight_ = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
}

void TPathListBox::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (count() > 0 || !hasFocus())
        return;
    QPainter painter(viewport());
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.rect = viewport()->rect().adjusted(1, 1, -1, -1);
    frame.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}

void TPathListBox::focusInEvent(QFocusEvent* event)
{
    QListWidget::focusInEvent(event);
    viewport()->update();
}

void TPathListBox::focusOutEvent(QFocusEvent* event)
{
    QListWidget::focusOutEvent(event);
    viewport()->update();
}

void TPathListBox::changeEvent(QEvent* event)
{
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        MeasureRows();
        scheduleDelayedItemsLayout();
    }
}

} // namespace fanout::ui
