// The board of a run's destinations the user can open beside the window: one row each,
// with its state, a bar of how far it is through its part of the run, its bytes, its
// speed, and "Open", which shows it in the file manager. The bars are painted, not
// widgets, so a hundred rows stay smooth.
#pragma once

#include "RunFacts.h"

#include <QDialog>

#include <functional>
#include <map>

class QTreeWidget;
class QTreeWidgetItem;

namespace fanout::ui {

class TDestinationsView : public QDialog {
    Q_OBJECT
public:
    explicit TDestinationsView(QWidget* parent = nullptr);
    QTreeWidget* Tree() const { return tree_; }
    // Shows the destinations of progress, one row each, in list order.
    void Show(const TRunProgress& progress);
    // A new run: no rows until its first facts.
    void Clear();
    // Opens a destination in the file manager; by default the desktop's handler of folders.
    std::function<void(const Path&)> OpenFolder;

    enum TColumn { kDestination, kState, kProgress, kBytes, kSpeed, kOpen };

private:
    void Clicked(QTreeWidgetItem* item, int column);
    QTreeWidget* tree_ = nullptr;
    std::map<Path, double> lastSpeed_; // of each destination while it was copying
};

} // namespace fanout::ui
