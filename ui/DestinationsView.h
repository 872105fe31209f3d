// The board of a run's destinations, in the window where it has room and in a window of
// its own beside it otherwise: one row each, with its state (a failed one says why), a
// bar of how far it is through its part of the run, its bytes, its speed, and "Open",
// which shows it in the file manager. The bars are painted, not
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
    // Puts the board into host (a widget with a layout of its own), for a window with room
    // for it; TakeBoardBack brings it back into this one.
    void PlaceBoardIn(QWidget* host);
    void TakeBoardBack();
    // What is shown beside a destination (a drive's label and size), if anything.
    std::function<QString(const Path&)> NoteOf;
    // Opens a destination in the file manager; by default the desktop's handler of folders.
    std::function<void(const Path&)> OpenFolder;

    enum TColumn { kDestination, kState, kProgress, kBytes, kSpeed, kOpen };

private:
    void Clicked(QTreeWidgetItem* item, int column);
    void FitStateColumn();
    QTreeWidget* tree_ = nullptr;
    std::map<Path, double> lastSpeed_; // of each destination while it was copying
};

} // namespace fanout::ui
