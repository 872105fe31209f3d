// The board of a run's destinations, in the window where it has room and in a window of
// its own beside it otherwise: one row each, with its state (a failed one says why), a
// bar of how far it is through its part of the run, its bytes, its speed, and "Open",
// which shows it in the file manager.
// A thousand rows stay light: the figures live in a table model that tells the view only
// the rows whose text changed, at most kIntervalMs apart, and every column but the
// destination's has a width worked out once from the font, so no change measures a column.
#pragma once

#include "fanout/Run.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <array>
#include <functional>

class QTableView;
class QTimer;

namespace fanout::ui {

class TDestinationsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { kDestination, kState, kProgress, kBytes, kSpeed, kOpen, kColumns };
    // The progress column's percent, and the destination column's path (its bytes).
    static constexpr int kPercentRole = Qt::UserRole;
    static constexpr int kPathRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The rows of progress, in list order; dataChanged once for each run of rows whose
    // text changed, rows inserted or removed where their number changed. noteOf gives what
    // is shown before a destination (a drive's label and size).
    void Take(const TRunProgress& progress, const std::function<QString(const Path&)>& noteOf);
    void Clear();
    Path DestinationAt(int row) const;

private:
    struct TRow {
        Path Destination;
        std::array<QString, kColumns> Text;
        QString StateTip;
        int Percent = 0;
        double Speed = 0; // its average while it copied, kept once it is over
        bool operator==(const TRow&) const = default;
    };
    std::vector<TRow> rows_;
};

class TDestinationsView : public QDialog {
    Q_OBJECT
public:
    using TColumn = TDestinationsModel::TColumn;
    static constexpr TColumn kDestination = TDestinationsModel::kDestination, kState = TDestinationsModel::kState,
                             kProgress = TDestinationsModel::kProgress, kBytes = TDestinationsModel::kBytes,
                             kSpeed = TDestinationsModel::kSpeed, kOpen = TDestinationsModel::kOpen;
    // At most this often the board shows new facts (ten times a second).
    static constexpr int kIntervalMs = 100;

    explicit TDestinationsView(QWidget* parent = nullptr);
    QTableView* Table() const { return table_; }
    TDestinationsModel& Model() const { return *model_; }
    // The text of a cell as the board shows it (before eliding).
    QString Text(int row, int column) const;
    // Shows the destinations of progress, one row each, in list order: at once when the
    // board has shown nothing for kIntervalMs, else the latest facts once that has passed.
    void Show(const TRunProgress& progress);
    // Shows facts still waiting for their turn now (a run's last).
    void Settle();
    // Whether new facts would wait for their turn now.
    bool Pacing() const;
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

protected:
    void changeEvent(QEvent* event) override;

private:
    // Every column but the destination's as wide as its header and its widest text.
    void SizeColumns();
    QTableView* table_ = nullptr;
    TDestinationsModel* model_ = nullptr;
    QTimer* pace_ = nullptr;
    std::optional<TRunProgress> pending_;
};

} // namespace fanout::ui
