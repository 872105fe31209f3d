/*
 * Shows a dry run's preview as a report box with two tables over one shared TPreview. The counts
 * table gives outcomes per destination; the entries table lists every planned item, narrowed by a
 * destination and an outcome filter. TPreviewCounts tallies each destination's items by action
 * once, at construction, and gives a column only to actions that occur. TPreviewModel keeps a list
 * of (destination, item) index pairs into the preview and rebuilds it on each Narrow. Picking a
 * counts row selects that destination in its combo box, and both combo boxes feed
 * TPreviewBox::Narrow, which resets the entries model and refreshes the shown-of-total line.
 */
#include "PreviewBox.h"

#include "PathText.h"
#include "fanout/Texts.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace fanout::ui {

namespace {

// Gives the action's position in kPreviewActions, or kPreviewActions.size() when it is not listed,
// so callers check that bound before indexing.
std::size_t IndexOf(TDryAction action)
{
    return static_cast<std::size_t>(std::find(kPreviewActions.begin(), kPreviewActions.end(), action) -
                                    kPreviewActions.begin());
}

// Red for what goes, amber for what is replaced, purple for what cannot be done, green for
// what is made: what a reader looks for first stands out.
QVariant ColourOf(TDryAction action)
{
    switch (action) {
    case TDryAction::Remove: return QBrush(QColor(0xb0, 0x00, 0x20));
    case TDryAction::Replace: return QBrush(QColor(0xa0, 0x5a, 0x00));
    case TDryAction::Refuse: return QBrush(QColor(0x80, 0x20, 0xa0));
    case TDryAction::Create: return QBrush(QColor(0x10, 0x70, 0x20));
    // Other actions get no brush and keep the view's default text colour.
    default: return {};
    }
}

QString DestinationName(const TDryRunDestination& dest)
{
    // An empty destination path is labelled with the sources text; any other is shown with a
    // trailing slash, as a folder.
    return dest.Destination.empty() ? QString::fromUtf8(texts::kPreviewSources)
                                    : ShownPath(WithTrailingSlash(dest.Destination));
}

bool Keeps(TPreviewModel::TFilter filter, TDryAction action)
{
    switch (filter) {
    case TPreviewModel::TFilter::All: return true;
    case TPreviewModel::TFilter::Replace: return action == TDryAction::Replace;
    case TPreviewModel::TFilter::Remove: return action == TDryAction::Remove;
    case TPreviewModel::TFilter::Refuse: return action == TDryAction::Refuse;
    }
    // A value outside the four filters keeps every item.
    return true;
}

// A table read, never edited, whose rows are one line high and whose columns do not
// measure their contents: its cost does not grow with its rows.
QTableView* FixedTable(QWidget* parent, const char* name)
{
    auto* table = new QTableView(parent);
    table->setObjectName(name);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Each row is one font line plus 6 pixels, so every row has the same height without its
    // contents being measured.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    // Columns are sized by the code below and by the user, never by measuring their cells.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setHighlightSections(false);
    return table;
}

// A column as wide as its head and the widest of texts, worked out once.
int WidthFor(const QTableView& table, const QString& head, const std::vector<QString>& texts)
{
    // The head gets 24 pixels of margin and each text 16. For example, a head 50 wide and a widest
    // text 80 wide give max(74, 96) = 96.
    int width = table.horizontalHeader()->fontMetrics().horizontalAdvance(head) + 24;
    for (const QString& text : texts)
        width = std::max(width, table.fontMetrics().horizontalAdvance(text) + 16);
    return width;
}

} // namespace

QString OutcomeWord(TDryAction action)
{
    switch (action) {
    case TDryAction::Remove: return QString::fromUtf8(texts::kDryRemove);
    case TDryAction::Keep: return QString::fromUtf8(texts::kDryKeep);
    case TDryAction::Create: return QString::fromUtf8(texts::kDryCreate);
    case TDryAction::Replace: return QString::fromUtf8(texts::kDryReplace);
    case TDryAction::Skip: return QString::fromUtf8(texts::kDrySkip);
    case TDryAction::Ask: return QString::fromUtf8(texts::kDryAsk);
    case TDryAction::Rename: return QString::fromUtf8(texts::kDryRename);
    case TDryAction::SameFile: return QString::fromUtf8(texts::kDrySameFile);
    case TDryAction::Refuse: return QString::fromUtf8(texts::kDryRefuse);
    case TDryAction::Unchanged: return QString::fromUtf8(texts::kDryUnchanged);
    }
    // Reached only for a value outside the enum, which gives an empty text.
    return {};
}

TPreviewModel::TPreviewModel(std::shared_ptr<const TPreview> preview, QObject* parent)
    : QAbstractTableModel(parent), preview_(std::move(preview))
{
    // total_ is the item count over all destinations, used to reserve room for the unfiltered
    // list.
    for (const TDryRunDestination& dest : preview_->Destinations)
        total_ += dest.Items.size();
    // The model starts with every destination and every item shown.
    Narrow(-1, TFilter::All);
}

int TPreviewModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TPreviewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TPreviewModel::data(const QModelIndex& index, int role) const
{
    // An index beyond the narrowed rows gives an empty value.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Each shown row maps through its index pair into the shared preview, so narrowing never
    // copies items.
    const TRef ref = shown_[static_cast<std::size_t>(index.row())];
    const TDryRunDestination& dest = preview_->Destinations[ref.Destination];
    const TDryRunItem& item = dest.Items[ref.Item];
    // Only the outcome column is coloured. Roles other than display and tooltip are empty, so a
    // tooltip repeats its cell's full text, which the middle elision may cut.
    if (role == Qt::ForegroundRole && index.column() == kOutcome)
        return ColourOf(item.Action);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case kDestination: return DestinationName(dest);
    case kOutcome: return OutcomeWord(item.Action);
    // A folder is shown with a trailing slash, which tells it apart from a file.
    case kPath: return ShownPath(item.Folder ? WithTrailingSlash(item.Item) : item.Item);
    case kNote:
        // A rename's note is the new name after an arrow; every other outcome shows the item's
        // reason.
        return item.Action == TDryAction::Rename ? QString::fromUtf8("→ ") + ShownPath(item.NewName)
                                                 : QString::fromStdString(item.Reason);
    }
    return {};
}

QVariant TPreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case kDestination: return QString::fromUtf8(texts::kPreviewColumnDestination);
    case kOutcome: return QString::fromUtf8(texts::kPreviewColumnOutcome);
    case kPath: return QString::fromUtf8(texts::kPreviewColumnPath);
    case kNote: return QString::fromUtf8(texts::kPreviewColumnNote);
    }
    return {};
}

void TPreviewModel::Narrow(int destination, TFilter filter)
{
    // The reset brackets the whole rebuild, so attached views drop their old rows at once rather
    // than one by one.
    beginResetModel();
    shown_.clear();
    const auto& dests = preview_->Destinations;
    const auto one = static_cast<std::size_t>(destination);
    // Any negative destination means all of them. A number past the list reserves nothing and,
    // since no d matches it, shows no rows.
    shown_.reserve(destination < 0 ? total_ : one < dests.size() ? dests[one].Items.size() : 0);
    for (std::size_t d = 0; d < dests.size(); ++d) {
        if (destination >= 0 && d != static_cast<std::size_t>(destination))
            continue;
        for (std::size_t i = 0; i < dests[d].Items.size(); ++i)
            if (Keeps(filter, dests[d].Items[i].Action))
                shown_.push_back({static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(i)});
    }
    endResetModel();
}

TPreviewCounts::TPreviewCounts(std::shared_ptr<const TPreview> preview, QObject* parent)
    : QAbstractTableModel(parent), preview_(std::move(preview))
{
    // seen marks each action that occurs in any destination, so only outcomes that are present get
    // a column.
    std::array<bool, kPreviewActions.size()> seen{};
    for (const TDryRunDestination& dest : preview_->Destinations) {
        // There is one row of counts per destination, in the preview's order, zeroed before
        // tallying.
        auto& counts = counts_.emplace_back();
        counts.fill(0);
        for (const TDryRunItem& item : dest.Items)
            if (const std::size_t at = IndexOf(item.Action); at < counts.size()) {
                ++counts[at];
                seen[at] = true;
            }
    }
    // Columns keep kPreviewActions' order. For example, with only Create and Remove items there
    // are those two columns, in that order.
    for (std::size_t a = 0; a < kPreviewActions.size(); ++a)
        if (seen[a])
            columns_.push_back(kPreviewActions[a]);
}

int TPreviewCounts::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(counts_.size());
}

int TPreviewCounts::columnCount(const QModelIndex& parent) const
{
    // Two fixed columns come first: the destination's name and its number of items of every kind.
    return parent.isValid() ? 0 : static_cast<int>(columns_.size()) + 2;
}

std::size_t TPreviewCounts::Count(int destination, TDryAction action) const
{
    const std::size_t at = IndexOf(action);
    // Zero for a destination out of range or an action that is not listed.
    return destination >= 0 && static_cast<std::size_t>(destination) < counts_.size() && at < kPreviewActions.size()
               ? counts_[static_cast<std::size_t>(destination)][at]
               : 0;
}

QVariant TPreviewCounts::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const std::size_t row = static_cast<std::size_t>(index.row());
    const int column = index.column();
    // Column 0 holds only text and a tooltip. The count columns are right-aligned, and each action
    // column takes its action's colour.
    if (column == 0)
        return role == Qt::DisplayRole || role == Qt::ToolTipRole ? DestinationName(preview_->Destinations[row])
                                                                  : QVariant();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // The all column counts every item, listed action or not, so it can exceed the sum of the
    // action columns.
    if (column == 1)
        return role == Qt::DisplayRole ? QVariant::fromValue(preview_->Destinations[row].Items.size()) : QVariant();
    // column - 2 indexes the actions that occur; the count itself is found by the action's
    // position in kPreviewActions, not by its column.
    const TDryAction action = columns_[static_cast<std::size_t>(column - 2)];
    if (role == Qt::ForegroundRole)
        return ColourOf(action);
    return role == Qt::DisplayRole ? QVariant::fromValue(counts_[row][IndexOf(action)]) : QVariant();
}

QVariant TPreviewCounts::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return QString::fromUtf8(texts::kPreviewColumnDestination);
    if (section == 1)
        return QString::fromUtf8(texts::kPreviewColumnAll);
    // Sections past the action columns get no header.
    return section - 2 < static_cast<int>(columns_.size()) ? OutcomeWord(columns_[static_cast<std::size_t>(section - 2)])
                                                           : QVariant();
}

TPreviewBox::TPreviewBox(std::shared_ptr<const TPreview> preview, QWidget* parent, TChooseFile chooseFile)
    : TReportBox(QMessageBox::Information, QString::fromStdString(preview->Head), {}, parent, std::move(chooseFile))
{
    setObjectName("PreviewBox");
    auto* body = new QWidget(this);
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    // The notes label is added only when the preview has notes, and as plain text, so any markup
    // in them is shown as written.
    if (!preview->Notes.empty()) {
        auto* notes = new QLabel(QString::fromStdString(preview->Notes), body);
        notes->setObjectName("PreviewNotes");
        notes->setTextFormat(Qt::PlainText);
        notes->setWordWrap(true);
        lines->addWidget(notes);
    }

    countsModel_ = new TPreviewCounts(preview, this);
    counts_ = FixedTable(body, "PreviewCounts");
    counts_->setModel(countsModel_);
    // One counts row at a time can be current, matching the destination combo box's single choice.
    counts_->setSelectionMode(QAbstractItemView::SingleSelection);
    std::vector<QString> names;
    for (const TDryRunDestination& dest : preview->Destinations)
        names.push_back(DestinationName(dest));
    // The destinations' column gets what the counts leave; each count is as wide as its head.
    counts_->horizontalHeader()->setStretchLastSection(false);
    counts_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Each count column fits its head or seven digits, whichever is wider.
    for (int c = 1; c < countsModel_->columnCount(); ++c)
        counts_->setColumnWidth(c, WidthFor(*counts_, countsModel_->headerData(c, Qt::Horizontal).toString(),
                                            {QStringLiteral("0000000")}));
    // The counts table shows at most six rows before it scrolls, and keeps room for one row even
    // when there are none. Its height adds the header, the rows, both frames and two pixels.
    const int rows = std::min<int>(countsModel_->rowCount(), 6);
    counts_->setMaximumHeight(counts_->horizontalHeader()->sizeHint().height() +
                              counts_->verticalHeader()->defaultSectionSize() * std::max(rows, 1) +
                              2 * counts_->frameWidth() + 2);
    lines->addWidget(counts_);

    auto* choices = new QHBoxLayout;
    auto* showLabel = new QLabel(QString::fromUtf8(texts::kPreviewShow), body);
    destination_ = new QComboBox(body);
    destination_->setObjectName("PreviewDestination");
    // Entry 0 means all destinations, so combo index n is destination n - 1, and the all entry
    // becomes -1 in Narrow.
    destination_->addItem(QString::fromUtf8(texts::kPreviewAllDestinations));
    for (const QString& name : names)
        destination_->addItem(name);
    filter_ = new QComboBox(body);
    filter_->setObjectName("PreviewFilter");
    // Narrow casts the filter box's index to TPreviewModel::TFilter, so these entries must stay in
    // the enum's order.
    for (const char* text : {texts::kPreviewFilterAll, texts::kPreviewFilterReplace, texts::kPreviewFilterRemove,
                             texts::kPreviewFilterRefuse})
        filter_->addItem(QString::fromUtf8(text));
    // The label's shortcut moves the focus to the filter box, which follows it in the row.
    showLabel->setBuddy(filter_);
    shown_ = new QLabel(body);
    shown_->setObjectName("PreviewShown");
    choices->addWidget(showLabel);
    choices->addWidget(filter_);
    // The destination box takes the row's spare width.
    choices->addWidget(destination_, 1);
    choices->addWidget(shown_);
    lines->addLayout(choices);

    model_ = new TPreviewModel(preview, this);
    entries_ = FixedTable(body, "PreviewEntries");
    entries_->setModel(model_);
    std::vector<QString> words;
    for (TDryAction action : kPreviewActions)
        words.push_back(OutcomeWord(action));
    // The destination column fits the widest name but is never wider than 260 pixels. The path
    // column starts at 420, and the note column takes the rest.
    entries_->setColumnWidth(TPreviewModel::kDestination,
                             std::min(WidthFor(*entries_, model_->headerData(0, Qt::Horizontal).toString(), names), 260));
    entries_->setColumnWidth(TPreviewModel::kOutcome,
                             WidthFor(*entries_, model_->headerData(1, Qt::Horizontal).toString(), words));
    entries_->setColumnWidth(TPreviewModel::kPath, 420);
    entries_->horizontalHeader()->setStretchLastSection(true);
    lines->addWidget(entries_, 1);

    // Choosing a counts row picks its combo entry (row + 1), and losing the current row goes back
    // to all destinations; that change in turn runs Narrow.
    connect(counts_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { destination_->setCurrentIndex(current.isValid() ? current.row() + 1 : 0); });
    connect(destination_, &QComboBox::currentIndexChanged, this, &TPreviewBox::Narrow);
    connect(filter_, &QComboBox::currentIndexChanged, this, &TPreviewBox::Narrow);
    // SetBody gets a function that returns the preview's lines; the lambda's copy of the shared
    // pointer keeps the preview alive as long as that function lives.
    SetBody(body, [preview] { return preview->Lines; });
    // Narrow runs once here, so the shown line and the destination column's visibility match the
    // initial choices.
    Narrow();
    // The box is at least 820 by 560, or larger when its contents already need more.
    resize(size().expandedTo(QSize(820, 560)));
}

void TPreviewBox::Narrow()
{
    // Combo index 0 (all) becomes -1, and the filter box's index is cast to the enum.
    model_->Narrow(destination_->currentIndex() - 1, static_cast<TPreviewModel::TFilter>(filter_->currentIndex()));
    // One destination chosen: its own column would say the same on every row.
    entries_->setColumnHidden(TPreviewModel::kDestination, destination_->currentIndex() > 0);
    // The shown line gives the narrowed row count against the model's total.
    shown_->setText(QString::fromStdString(texts::FormatArgs(
        texts::kPreviewShown, {std::to_string(model_->rowCount()), std::to_string(model_->Total())})));
}

} // namespace fanout::ui
