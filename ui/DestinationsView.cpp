#include "DestinationsView.h"

#include "PathText.h"
#include "RunTexts.h"
#include "UserTexts.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QDesktopServices>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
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
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = index.data(Qt::UserRole).toInt();
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.state = option.state | QStyle::State_Horizontal;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index).expandedTo(QSize(110, 0));
    }
};

// The destination column: paths are told apart by their ends, so they are cut in the middle.
class TMiddleElided : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

} // namespace

TDestinationsView::TDestinationsView(QWidget* parent) : QDialog(parent)
{
    setObjectName("DestinationsView");
    setWindowTitle(QString::fromUtf8(texts::kDestinationsTitle));
    // Beside the window, not in front of every other program; it does not block the window.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("DestinationsTree");
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setCursor(Qt::ArrowCursor); // in the window, among inputs that show the busy one
    tree_->setHeaderLabels({QString::fromUtf8(texts::kColumnDestination), QString::fromUtf8(texts::kColumnState),
                            QString::fromUtf8(texts::kColumnPercent), QString::fromUtf8(texts::kColumnBytes),
                            QString::fromUtf8(texts::kColumnSpeed), QString()});
    tree_->setItemDelegateForColumn(kProgress, new TBarDelegate(tree_));
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(kDestination, QHeaderView::Stretch);
    for (int column : {kProgress, kBytes, kSpeed, kOpen})
        tree_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // The state as wide as its longest word and a short reason; a longer reason is cut,
    // whole in its tip, so that the destinations keep their room.
    tree_->header()->setSectionResizeMode(kState, QHeaderView::Interactive);
    tree_->setItemDelegateForColumn(kDestination, new TMiddleElided(tree_));
    OpenFolder = [](const Path& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))); };
    connect(tree_, &QTreeWidget::itemClicked, this, &TDestinationsView::Clicked);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { Clicked(item, kOpen); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(tree_);
    resize(760, 320);
}

void TDestinationsView::PlaceBoardIn(QWidget* host)
{
    host->layout()->addWidget(tree_);
}

void TDestinationsView::TakeBoardBack()
{
    layout()->addWidget(tree_);
}

void TDestinationsView::FitStateColumn()
{
    const QFontMetrics metrics = tree_->fontMetrics();
    int widest = metrics.horizontalAdvance(tree_->headerItem()->text(kState));
    for (TDestinationState state : {TDestinationState::Waiting, TDestinationState::Emptying, TDestinationState::Copying,
                                    TDestinationState::Checking, TDestinationState::Flushing, TDestinationState::Done,
                                    TDestinationState::Stopped})
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(StateText(state))));
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(texts::kStateSafeToRemove)));
    const int wanted = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(texts::kStateFailed) +
                                                                  QString::fromUtf8(texts::kStateWhy)) +
                                            8 * metrics.averageCharWidth()) +
                       2 * tree_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    if (tree_->header()->sectionSize(kState) != wanted)
        tree_->header()->resizeSection(kState, wanted);
}

void TDestinationsView::Clear()
{
    tree_->clear();
    lastSpeed_.clear();
}

void TDestinationsView::Clicked(QTreeWidgetItem* item, int column)
{
    if (column == kOpen && item && OpenFolder)
        OpenFolder(item->data(kDestination, Qt::UserRole).toByteArray().toStdString());
}

void TDestinationsView::Show(const TRunProgress& progress)
{
    const int rows = static_cast<int>(progress.PerDestination.size());
    while (tree_->topLevelItemCount() > rows)
        delete tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1);
    while (tree_->topLevelItemCount() < rows) {
        auto* item = new QTreeWidgetItem(tree_);
        for (int column : {kProgress, kBytes, kSpeed})
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(kOpen, QString::fromUtf8(texts::kOpenFolder));
        item->setToolTip(kOpen, QString::fromUtf8(texts::kOpenFolderTip));
        QFont link = item->font(kOpen);
        link.setUnderline(true);
        item->setFont(kOpen, link);
        item->setForeground(kOpen, tree_->palette().link());
    }
    FitStateColumn();
    const std::uint64_t each = rows > 0 ? progress.BytesTotal / static_cast<std::uint64_t>(rows) : 0;
    for (int row = 0; row < rows; ++row) {
        const TDestinationProgress& d = progress.PerDestination[static_cast<std::size_t>(row)];
        QTreeWidgetItem* item = tree_->topLevelItem(row);
        // A drive by its label and size first, then where it is mounted.
        QString shown = ShownPath(d.Destination);
        if (const QString note = NoteOf ? NoteOf(d.Destination) : QString(); !note.isEmpty())
            shown = note + "  " + shown;
        if (item->text(kDestination) != shown) {
            item->setText(kDestination, shown);
            item->setToolTip(kDestination, shown);
            item->setData(kDestination, Qt::UserRole, QByteArray::fromStdString(d.Destination));
        }
        QString state = QString::fromUtf8(d.SafeToRemove ? texts::kStateSafeToRemove : StateText(d.State));
        if (d.State == TDestinationState::Failed && !d.FirstFailure.empty()) {
            // Why, in a word: the first failure's reason, all of them in the tip.
            const std::string& line = d.FirstFailure;
            const std::size_t colon = line.rfind(": ");
            state += QString::fromUtf8(texts::kStateWhy) +
                     QString::fromStdString(colon == std::string::npos ? line : line.substr(colon + 2));
            item->setToolTip(kState, QString::fromStdString(texts::FormatArgs(
                                         texts::kStateFailuresTip, {std::to_string(d.Failures), line})));
        } else {
            item->setToolTip(kState, QString());
        }
        item->setText(kState, state);
        const int percent = DestinationPercent(progress, d);
        item->setText(kProgress, QString::number(percent) + "%");
        item->setData(kProgress, Qt::UserRole, percent);
        item->setText(kBytes, QString::fromStdString(texts::Bytes(d.BytesDone) + " / " + texts::Bytes(each)));
        // Its average while it copies (the run's seconds leave pauses out), kept once it is over.
        double& speed = lastSpeed_[d.Destination];
        if (d.State == TDestinationState::Copying && progress.Seconds >= 0.5)
            speed = static_cast<double>(d.BytesDone) / progress.Seconds;
        item->setText(kSpeed, speed > 0 ? QString::fromStdString(texts::FormatArgs(
                                              texts::kBoardSpeed, {texts::Bytes(static_cast<std::uint64_t>(speed))}))
                                        : QString());
    }
}

} // namespace fanout::ui
