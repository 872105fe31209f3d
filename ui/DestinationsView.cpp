#include "DestinationsView.h"

#include "PathText.h"
#include "RunTexts.h"
#include "UserTexts.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace fanout::ui {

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
    tree_->setHeaderLabels({QString::fromUtf8(texts::kColumnDestination), QString::fromUtf8(texts::kColumnState),
                            QString::fromUtf8(texts::kColumnPercent)});
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(tree_);
    resize(520, 300);
}

void TDestinationsView::Clear() { tree_->clear(); }

void TDestinationsView::Show(const TRunProgress& progress)
{
    const int rows = static_cast<int>(progress.PerDestination.size());
    while (tree_->topLevelItemCount() > rows)
        delete tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1);
    while (tree_->topLevelItemCount() < rows) {
        auto* item = new QTreeWidgetItem(tree_);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (int row = 0; row < rows; ++row) {
        const TDestinationProgress& d = progress.PerDestination[static_cast<std::size_t>(row)];
        QTreeWidgetItem* item = tree_->topLevelItem(row);
        const QString shown = ShownPath(d.Destination);
        if (item->text(0) != shown) {
            item->setText(0, shown);
            item->setToolTip(0, shown);
        }
        item->setText(1, QString::fromUtf8(StateText(d.State)));
        item->setText(2, QString::number(DestinationPercent(progress, d)) + "%");
    }
}

} // namespace fanout::ui
