// The compact list of a run's destinations the user can open beside the window: each
// destination with its state and how far it is through its part of the run.
#pragma once

#include "RunFacts.h"

#include <QDialog>

class QTreeWidget;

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

private:
    QTreeWidget* tree_ = nullptr;
};

} // namespace fanout::ui
