// The preview of a run, or of emptying now: per destination how many entries each outcome
// would get, then every entry in a table (its outcome in the user's language, in a colour
// of its own, its path, why or under which name), narrowed to one destination or to what
// would be replaced, removed or refused, and saved as the lines fanout-cli --dry-run prints.
// Both tables are models read by their views, with fixed row heights and column widths:
// a preview of 100,000 entries opens at once.
#pragma once

#include "fanout/Run.h"
#include "ReportBox.h"
#include "RunController.h"

#include <QAbstractTableModel>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QTableView;

namespace fanout::ui {

// The outcomes the preview tells apart, in the order their counts are shown.
inline constexpr std::array<TDryAction, 10> kPreviewActions = {
    TDryAction::Create, TDryAction::Replace, TDryAction::Remove,   TDryAction::Rename,    TDryAction::Skip,
    TDryAction::Ask,    TDryAction::Refuse,  TDryAction::Unchanged, TDryAction::SameFile, TDryAction::Keep};

// Every entry of the preview, or those the filter keeps.
class TPreviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { kDestination, kOutcome, kPath, kNote, kColumns };
    enum class TFilter { All, Replace, Remove, Refuse };

    explicit TPreviewModel(std::shared_ptr<const TPreview> preview, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Keeps the entries of destination (-1: every one) that filter lets through.
    void Narrow(int destination, TFilter filter);
    std::size_t Total() const { return total_; }

private:
    struct TRef {
        std::uint32_t Destination, Item;
    };
    std::shared_ptr<const TPreview> preview_;
    std::vector<TRef> shown_;
    std::size_t total_ = 0;
};

// Per destination, how many entries each outcome would get.
class TPreviewCounts : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TPreviewCounts(std::shared_ptr<const TPreview> preview, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The count of action in destination's row (0 for the first destination).
    std::size_t Count(int destination, TDryAction action) const;

private:
    std::shared_ptr<const TPreview> preview_;
    std::vector<TDryAction> columns_; // the outcomes that occur, after the destination
    std::vector<std::array<std::size_t, kPreviewActions.size()>> counts_;
};

// The word of an outcome in the language in use, and its colour.
QString OutcomeWord(TDryAction action);

class TPreviewBox : public TReportBox {
    Q_OBJECT
public:
    TPreviewBox(std::shared_ptr<const TPreview> preview, QWidget* parent = nullptr, TChooseFile chooseFile = {});
    QTableView* Counts() const { return counts_; }
    QTableView* Entries() const { return entries_; }
    QComboBox* DestinationChoice() const { return destination_; }
    QComboBox* Filter() const { return filter_; }
    QLabel* Shown() const { return shown_; }
    TPreviewModel& Model() const { return *model_; }
    TPreviewCounts& CountsModel() const { return *countsModel_; }

private:
    void Narrow();
    QTableView* counts_ = nullptr;
    QTableView* entries_ = nullptr;
    QComboBox* destination_ = nullptr;
    QComboBox* filter_ = nullptr;
    QLabel* shown_ = nullptr;
    TPreviewModel* model_ = nullptr;
    TPreviewCounts* countsModel_ = nullptr;
};

} // namespace fanout::ui
