/*
 * Shows a run's destinations in a table. Show keeps only the newest progress, and Settle hands it
 * to TDestinationsModel at most once per kIntervalMs, paced by a single-shot timer. The model's
 * Take turns it into rows of text and reports only the changed runs of rows, plus any rows
 * inserted or removed. Two delegates draw the percent column as a progress bar and cut long
 * destinations before their last folder.
 */
#include "DestinationsView.h"

#include "fanout/Hosts.h"
#include "fanout/Texts.h"
#include "PathText.h"
#include "RunTexts.h"

#include <algorithm>

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace fanout::ui {

namespace {

// The progress column: the item's "NN%" as a bar.
class TBarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionProgressBar bar;
        // The bar sits 2 pixels inside the cell on each side; its value is the row's percent from
        // kPercentRole (0 to 100), and its label is the column's "NN%" text.
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = index.data(TDestinationsModel::kPercentRole).toInt();
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.state = option.state | QStyle::State_Horizontal;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    }
};

// The destination column: rows are told apart by their last folder, so a path too long is
// cut before it, keeping a drive's label at the start.
class TLastFolderKept : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Leaves room for the focus frame on both sides plus 2 pixels: a frame margin of 1 gives
        // 4, so the text is cut to the cell's width less 4 pixels.
        const int margin = 2 * (option->widget ? option->widget->style() : QApplication::style())
                                   ->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 2;
        option->text = ElideKeepingLastFolder(option->text, option->fontMetrics, option->rect.width() - margin);
        // The text is already cut; with eliding off, the base delegate does not cut it a second
        // time at its end.
        option->textElideMode = Qt::ElideNone;
    }
};

QString Qt8(const char* text) { return QString::fromUtf8(text); }

} // namespace

// ---------------------------------------------------------------- the model

int TDestinationsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TDestinationsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TDestinationsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TRow& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole: return row.Text[static_cast<std::size_t>(column)];
    case Qt::ToolTipRole:
        // The whole text, note included, since the cell may show it cut.
        if (column == kDestination)
            return row.Text[kDestination];
        // Empty except for a failed row with a first failure, and an empty tip shows nothing.
        if (column == kState)
            return row.StateTip;
        if (column == kOpen && !row.Text[kOpen].isEmpty())
            return Qt8(texts::kOpenFolderTip);
        return {};
    case Qt::TextAlignmentRole:
        if (column == kProgress || column == kBytes || column == kSpeed)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::FontRole:
        // Underlined and drawn in the palette's link colour, so Open looks like a link.
        if (column == kOpen) {
            QFont link = QApplication::font();
            link.setUnderline(true);
            return link;
        }
        return {};
    case Qt::ForegroundRole:
        if (column == kOpen)
            return QApplication::palette().link();
        return {};
    case kPercentRole: return row.Percent;
    // The path's bytes unchanged, so a name that is not valid UTF-8 comes back as it was.
    case kPathRole: return QByteArray::fromStdString(row.Destination);
    }
    return {};
}

QVariant TDestinationsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case kDestination: return Qt8(texts::kColumnDestination);
    case kState: return Qt8(texts::kColumnState);
    case kProgress: return Qt8(texts::kColumnPercent);
    case kBytes: return Qt8(texts::kColumnBytes);
    case kSpeed: return Qt8(texts::kColumnSpeed);
    }
    return QString();
}

// Works in three steps: surplus rows are removed first, then a fresh row is built for every entry
// and compared with the old row at the same position, and entries beyond the old count are
// appended last. Going from 5 rows to 3, for example, removes rows 3 and 4 at once and then
// compares only the first three.
void TDestinationsModel::Take(const TRunProgress& progress, const std::function<QString(const Path&)>& noteOf)
{
    const std::size_t count = progress.PerDestination.size();
    // Shrinking first keeps known at most count, so fresh[i] exists for every old row compared
    // below.
    if (count < rows_.size()) {
        beginRemoveRows({}, static_cast<int>(count), static_cast<int>(rows_.size()) - 1);
        rows_.resize(count);
        endRemoveRows();
    }
    const std::size_t known = rows_.size();
    std::vector<TRow> fresh(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TDestinationProgress& d = progress.PerDestination[i];
        TRow& row = fresh[i];
        row.Destination = d.Destination;
        // A drive by its label and size first, then where it is mounted.
        QString shown = ShownPath(d.Destination);
        if (const QString note = noteOf ? noteOf(d.Destination) : QString(); !note.isEmpty())
            shown = note + "  " + shown;
        row.Text[kDestination] = shown;
        row.Text[kState] = QString::fromStdString(RowState(d, progress.Paused));
        // Only a failed destination with a first failure gets a tip, made from its failure count
        // and that first message.
        if (d.State == TDestinationState::Failed && !d.FirstFailure.empty())
            row.StateTip = QString::fromStdString(
                texts::FormatArgs(texts::kStateFailuresTip, {std::to_string(d.Failures), d.FirstFailure}));
        row.Percent = DestinationPercent(progress, d);
        row.Text[kProgress] = QString::number(row.Percent) + "%";
        row.Text[kBytes] = QString::fromStdString(DestinationBytes(progress, d));
        // The last speed carries over only when the same destination sits at the same position; a
        // destination that has moved starts at 0.
        row.Speed = i < known && rows_[i].Destination == d.Destination ? rows_[i].Speed : 0;
        // A new figure replaces it only while the destination copies unpaused and the figure is
        // above 0, so a finished destination keeps its last speed.
        if (d.State == TDestinationState::Copying && !progress.Paused) {
            if (const double speed = DestinationSpeed(progress, d); speed > 0)
                row.Speed = speed;
        }
        const bool copying = !progress.Paused && d.State != TDestinationState::Waiting;
        // The speed shows when it is above 0 and either the run is unpaused with the destination
        // past waiting, or the destination is done. In a paused run a copying destination shows
        // none, while a done one keeps its figure.
        row.Text[kSpeed] = row.Speed > 0 && (copying || d.State == TDestinationState::Done)
                               ? QString::fromStdString(texts::FormatArgs(
                                     texts::kBoardSpeed, {texts::Bytes(static_cast<std::uint64_t>(row.Speed))}))
                               : QString();
        // A folder on another computer is no local path for the desktop to open.
        row.Text[kOpen] = NamesHost(d.Destination) ? QString() : Qt8(texts::kOpenFolder);
    }
    // The rows that changed, told a run of neighbours at a time.
    for (std::size_t i = 0; i < known;) {
        // Equality covers every field, speed and percent included, so a change in either counts
        // even when the shown text stays the same.
        if (rows_[i] == fresh[i]) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < known && !(rows_[i] == fresh[i])) {
            rows_[i] = std::move(fresh[i]);
            ++i;
        }
        // One signal per run of neighbouring changed rows, across every column: if rows 1, 2 and 4
        // changed, rows 1–2 and row 4 are signalled separately.
        emit dataChanged(index(static_cast<int>(first), 0), index(static_cast<int>(i) - 1, kColumns - 1));
    }
    if (count > known) {
        beginInsertRows({}, static_cast<int>(known), static_cast<int>(count) - 1);
        for (std::size_t i = known; i < count; ++i)
            rows_.push_back(std::move(fresh[i]));
        endInsertRows();
    }
}

void TDestinationsModel::Clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

Path TDestinationsModel::DestinationAt(int row) const
{
    return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)].Destination : Path();
}

// ---------------------------------------------------------------- the board

TDestinationsView::TDestinationsView(QWidget* parent) : QDialog(parent)
{
    setObjectName("DestinationsView");
    setWindowTitle(Qt8(texts::kDestinationsTitle));
    // Beside the window, not in front of every other program; it does not block the window.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    model_ = new TDestinationsModel(this);
    table_ = new QTableView(this);
    table_->setObjectName("DestinationsBoard");
    table_->setAccessibleName(Qt8(texts::kDestinationsTitle));
    table_->setModel(model_);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->verticalHeader()->hide();
    // Rows of one height, the font's: no row is measured.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->setCursor(Qt::ArrowCursor); // in the window, among inputs that show the busy one
    table_->setItemDelegateForColumn(kProgress, new TBarDelegate(table_));
    table_->setItemDelegateForColumn(kDestination, new TLastFolderKept(table_));
    QHeaderView* header = table_->horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Only the destination column stretches, taking whatever room the fixed widths of the others
    // leave; those can still be resized by hand.
    header->setSectionResizeMode(kDestination, QHeaderView::Stretch);
    header->setTextElideMode(Qt::ElideNone);
    SizeColumns();
    // The default handler ignores a path that names another host, so double-clicking such a row
    // opens nothing.
    OpenFolder = [](const Path& folder) {
        if (!NamesHost(folder))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    };
    // A single click opens a folder only from the Open column; a double-click anywhere in the row
    // does.
    connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == kOpen && OpenFolder)
            OpenFolder(model_->DestinationAt(index.row()));
    });
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (OpenFolder)
            OpenFolder(model_->DestinationAt(index.row()));
    });
    pace_ = new QTimer(this);
    // Settle restarts the timer only after it hands facts to the model, so the timer stops one
    // interval after the last Show.
    pace_->setSingleShot(true);
    pace_->setInterval(kIntervalMs);
    connect(pace_, &QTimer::timeout, this, &TDestinationsView::Settle);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(table_);
    resize(760, 320);
}

void TDestinationsView::SizeColumns()
{
    const QFontMetrics metrics = table_->fontMetrics();
    QHeaderView* header = table_->horizontalHeader();
    // Each text gets twice the focus-frame margin plus 12 pixels: a margin of 1 gives 14 pixels of
    // padding.
    const int pad = 2 * table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    auto width = [&](const QString& text) { return metrics.horizontalAdvance(text); };
    // Its header whole (with room for the sort mark a style may draw), and its widest text.
    auto size = [&](int column, int widestText) {
        const int title = header->fontMetrics().horizontalAdvance(model_->headerData(column, Qt::Horizontal).toString());
        // The wider of the title plus 16 pixels and the widest text plus its padding.
        header->resizeSection(column, std::max(title + 16, widestText + pad));
    };
    // The state as wide as its longest word and a short reason; a longer reason is cut,
    // whole in its tip, so that the destinations keep their room.
    int state = width(Qt8(texts::kStateFailed) + Qt8(texts::kStateWhy)) + 8 * metrics.averageCharWidth();
    for (TDestinationState s : {TDestinationState::Waiting, TDestinationState::Emptying, TDestinationState::Copying,
                                TDestinationState::Checking, TDestinationState::Flushing, TDestinationState::Done,
                                TDestinationState::Stopped})
        state = std::max(state, width(Qt8(StateText(s))));
    for (const char* text : {texts::kStateSafeToRemove, texts::kFiguresPaused})
        state = std::max(state, width(Qt8(text)));
    size(kState, state);
    size(kProgress, width("100%") + 4 * metrics.averageCharWidth());
    // Byte counts as wide as they come: four digits and the widest unit.
    QString bytes = QString::fromStdString(texts::Bytes(1000 << 20));
    // Every digit becomes 0, so the sample's width rests on one fixed digit rather than on the
    // digits the formatter gives for 1000 << 20 (1,048,576,000 bytes).
    bytes.replace(QRegularExpression("\\d"), "0");
    size(kBytes, width(bytes + " / " + bytes));
    size(kSpeed, width(QString::fromStdString(texts::FormatArgs(texts::kBoardSpeed, {bytes.toStdString()}))));
    size(kOpen, width(Qt8(texts::kOpenFolder)));
    // With the Fixed resize mode set in the constructor, every row takes this height: the font's
    // height plus 8 pixels.
    table_->verticalHeader()->setDefaultSectionSize(metrics.height() + 8);
}

void TDestinationsView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // table_ is checked because the constructor sets the title and flags, which can send change
    // events, before it makes the table; font and style changes alter text widths, so the columns
    // are measured again.
    if (table_ && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        SizeColumns();
}

QString TDestinationsView::Text(int row, int column) const
{
    return model_->data(model_->index(row, column)).toString();
}

// addWidget moves the table into host's layout and makes host its parent; host must already have a
// layout.
void TDestinationsView::PlaceBoardIn(QWidget* host) { host->layout()->addWidget(table_); }

void TDestinationsView::TakeBoardBack() { layout()->addWidget(table_); }

void TDestinationsView::Clear()
{
    // Stopping the timer and dropping waiting facts keeps a previous run's last update off the
    // cleared board.
    pace_->stop();
    pending_.reset();
    model_->Clear();
}

void TDestinationsView::Show(const TRunProgress& progress)
{
    // The newest facts replace any still waiting. With three Shows inside one interval, the first
    // is shown at once and the third when the timer fires; the second is never shown.
    pending_ = progress;
    if (!pace_->isActive())
        Settle();
}

bool TDestinationsView::Pacing() const { return pace_->isActive(); }

void TDestinationsView::Settle()
{
    // With nothing waiting, the timer is not restarted, so the next Show goes straight through.
    if (!pending_)
        return;
    const TRunProgress progress = std::move(*pending_);
    pending_.reset();
    model_->Take(progress, NoteOf);
    pace_->start(); // the next facts wait their turn
}

} // namespace fanout::ui
