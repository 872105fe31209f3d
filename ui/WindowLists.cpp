// The two lists' commands: adding, removing and clearing entries, subfolders added on the
// worker, list files, and the destinations' emptying (first, or now).
#include "Unit1.h"

#include "fanout/Files.h"
#include "fanout/Run.h"
#include "fanout/Texts.h"
#include "Intake.h"
#include "ListFile.h"
#include "PathText.h"
#include "SubfolderExpansion.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"
#include "Unit2.h"

#include <QCursor>
#include <QListWidget>
#include <QMenu>
#include <QTimer>

#include <unordered_set>

namespace fanout::ui {

namespace {

// The row of the selected entry, or -1 when nothing is selected. The current row is not
// the selection: a list that gets the focus by Tab has a current row and nothing selected.
int SelectedRow(const QListWidget* box)
{
    const QList<QListWidgetItem*> selected = box->selectedItems();
    return selected.isEmpty() ? -1 : box->row(selected.first());
}

// The empty-now warning counts at most this many items in all, and names this many folders.
constexpr std::uint64_t kEmptyCountLimit = 100'000;
constexpr std::size_t kEmptyFoldersNamed = 10;

// The warning before the empty-now command: the folders (each once, however often it is
// listed) with what each holds, the items in all, then the warning every emptying gets.
std::string EmptyNowWarning(const std::vector<Path>& destinations)
{
    const TKeepSet keep = KeepSetOf(destinations);
    TEmptyCounter counter(keep); // each name counted once, under the destination that empties it
    TKeepSet seen;
    std::uint64_t total = 0;
    bool complete = true;
    std::string lines;
    std::size_t named = 0, unnamed = 0;
    auto items = [](std::uint64_t n, bool whole) {
        return whole ? std::to_string(n) : texts::Format(texts::kCountAtLeast, std::to_string(n));
    };
    for (const Path& dest : destinations) {
        if (auto id = IdentityOf(dest); id && !seen.insert(*id).second)
            continue;
        TEmptyCount count{0, false, 0};
        if (total < kEmptyCountLimit)
            count = NamesHost(dest) ? CountHostToEmpty(dest, destinations, {}, kEmptyCountLimit - total)
                                    : counter.Count(dest, kEmptyCountLimit - total);
        total += count.Items;
        complete = complete && count.Complete;
        if (named == kEmptyFoldersNamed) {
            ++unnamed;
            continue;
        }
        ++named;
        const std::string shown = DisplayPath(WithTrailingSlash(dest)); // as the list shows it
        lines += (count.Error ? texts::Format(texts::kEmptyNowUnreadable, shown)
                              : texts::Format(texts::kEmptyNowLine, shown, items(count.Items, count.Complete))) +
                 "\n";
    }
    std::string text = texts::Format(texts::kEmptyNowHead, items(total, complete)) + "\n" + lines;
    if (unnamed)
        text += texts::Format(texts::kEmptyNowMoreFolders, static_cast<int>(unnamed)) + "\n";
    return text + EmptyWarningText(destinations);
}

} // namespace

template <class F> void TForm1::WithFileErrors(F&& command)
{
    try {
        command();
    } catch (const TFileError& e) {
        ShowError(e.what());
    }
}

void TForm1::SyncList(QListWidget* box, const TPathList& list)
{
    // Lists mostly grow at the end; rebuild only when they changed otherwise.
    int shown = box->count();
    bool prefixSame = static_cast<std::size_t>(shown) <= list.size();
    if (prefixSame && shown > 0) {
        auto bytes = box->item(shown - 1)->data(Qt::UserRole).toByteArray();
        prefixSame = list[static_cast<std::size_t>(shown - 1)] == bytes.toStdString();
    }
    if (!prefixSame) {
        box->clear();
        shown = 0;
    }
    // Folders read alike in both lists: with a "/" at the end, however they were added.
    const bool allFolders = box == ui_->ListBox2;
    // A long list (an import of thousands) is shown a slice at a time, so that the window
    // keeps answering; the next slice goes on from where the box has got to.
    const std::size_t end = std::min(list.size(), static_cast<std::size_t>(shown) + kListSlice);
    if (end < list.size())
        QTimer::singleShot(0, this, [this, box] { SyncList(box, box == ui_->ListBox1 ? fileList_ : dirList_); });
    for (std::size_t i = static_cast<std::size_t>(shown); i < end; ++i) {
        const Path& path = list[i];
        const bool slash = !path.ends_with('/') && (allFolders || IsFolder(path));
        QString text = ShownPath(slash ? path + "/" : path);
        if (auto note = destinationNotes_.find(path); allFolders && note != destinationNotes_.end())
            text += "    " + note->second;
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, QByteArray::fromStdString(path));
        box->addItem(item);
    }
    ShowCounts();
}

void TForm1::ShowCounts()
{
    ui_->LabelSourceCount->setText(
        QString::fromStdString(texts::Format(texts::kCountSources, std::to_string(fileList_.size()))));
    ui_->LabelDestCount->setText(
        QString::fromStdString(texts::Format(texts::kCountDestinations, std::to_string(DistinctDestinations()))));
}

std::size_t TForm1::DistinctDestinations()
{
    // A folder named twice (through a link, "a//b/") is one folder, as the run takes it.
    // Each name is looked up once: the list grows by thousands while subfolders are added.
    std::unordered_set<TFileId, TFileIdHash> folders;
    std::size_t unknown = 0;
    for (const Path& path : dirList_.Items()) {
        auto [known, fresh] = destinationIds_.try_emplace(path);
        if (fresh)
            known->second = IdentityOf(path);
        if (known->second)
            folders.insert(*known->second);
        else
            ++unknown; // not there (yet): counted by its name
    }
    return folders.size() + unknown;
}

void TForm1::ShowEmptyDestButton()
{
    if (ui_->BtnEmptyDestFolder->isHidden())
        ui_->BtnEmptyDestFolder->show();
    if (emptyNowUsed_)
        ui_->BtnEmptyDestFolder->setEnabled(false);
}

void TForm1::IndexDisk(const Path& folder) { ExpandFolders({folder}, -1); }

void TForm1::IndexDisk2(const Path& folder, int levels) { ExpandFolders({folder}, levels); }

// Subfolders are listed on the worker; the window shows the list growing meanwhile.
void TForm1::ExpandFolders(std::vector<Path> folders, int levels)
{
    if (!folders.empty())
        controller_->StartExpansion(dirList_, std::move(folders), levels);
}

void TForm1::ExpansionGrew(const TDirList& list)
{
    dirList_ = list;
    SyncList(ui_->ListBox2, dirList_);
    ui_->ListBox2->scrollToBottom();
}

void TForm1::ExpansionDone(const TDirList& list)
{
    dirList_ = list;
    SyncList(ui_->ListBox2, dirList_);
    ShowEmptyDestButton();
}

// ---------------------------------------------------------------- source list commands

void TForm1::Button1Click()
{
    for (const Path& file : dialogs_.ChooseFiles(this))
        AddToFileList(fileList_, file);
    SyncList(ui_->ListBox1, fileList_);
}

void TForm1::Button5Click()
{
    if (auto folder = dialogs_.ChooseFolder(this)) {
        AddSourceFolder(fileList_, *folder, prompt_);
        SyncList(ui_->ListBox1, fileList_);
    }
}

void TForm1::Button2Click()
{
    if (RemoveAt(fileList_, SelectedRow(ui_->ListBox1)))
        SyncList(ui_->ListBox1, fileList_);
}

void TForm1::Button6Click()
{
    ClearList(fileList_);
    SyncList(ui_->ListBox1, fileList_);
}

void TForm1::ListBox1KeyDown(int key)
{
    if (key == Qt::Key_Delete)
        Button2Click();
    else if (key == Qt::Key_Insert)
        Button1Click();
}

// ---------------------------------------------------------------- destination list commands

void TForm1::Button4Click()
{
    if (RemoveAt(dirList_, SelectedRow(ui_->ListBox2)))
        SyncList(ui_->ListBox2, dirList_);
    if (dirList_.empty())
        ui_->BtnEmptyDestFolder->hide();
}

void TForm1::Button7Click()
{
    ClearList(dirList_);
    SyncList(ui_->ListBox2, dirList_);
    ui_->BtnEmptyDestFolder->hide();
}

void TForm1::ListBox2KeyDown(int key)
{
    if (key == Qt::Key_Delete)
        Button4Click();
    else if (key == Qt::Key_Insert)
        Button3Click();
}

void TForm1::Button3Click()
{
    if (!dialogs_.ShowFolderPicker(*form2_))
        return;
    const Path path = form2_->SelectedPath();
    if (!IsFolder(path))
        return;
    const Path folder = WithTrailingSlash(path);
    Ui::TForm2* picker = form2_->Form();
    if (picker->CheckBox1->isChecked()) {
        IndexDisk(folder);
    } else if (picker->CheckBox2->isChecked()) {
        bool ok = false;
        const QString text = picker->ComboBox1->currentText();
        const int levels = text.toInt(&ok, 10);
        if (!ok) {
            ShowError(texts::Format(texts::kNotInteger, text.toStdString()));
            return;
        }
        IndexDisk2(folder, levels);
    } else {
        AddToDirList(dirList_, folder);
        SyncList(ui_->ListBox2, dirList_);
        ShowEmptyDestButton();
    }
}

// ---------------------------------------------------------------- list files

void TForm1::BtnSaveFileListClick()
{
    WithFileErrors([this] {
        ExportList(fileList_, texts::kFileListEmpty, prompt_, [this] { return dialogs_.ChooseListToSave(this, "file.lst"); });
    });
}

void TForm1::BtnSaveDirLstClick()
{
    WithFileErrors([this] {
        ExportList(dirList_, texts::kDirListEmpty, prompt_, [this] { return dialogs_.ChooseListToSave(this, "dir.lst"); });
    });
}

void TForm1::BtnImpFileListClick()
{
    auto file = dialogs_.ChooseListToOpen(this);
    if (!file)
        return;
    controller_->StartImport(fileList_, *file);
}

void TForm1::ImportDone()
{
    fileList_ = controller_->TakeImported();
    SyncList(ui_->ListBox1, fileList_);
}

void TForm1::BtnImpDirLstClick()
{
    auto file = dialogs_.ChooseListToOpen(this);
    if (!file)
        return;
    WithFileErrors([&] {
        ImportDirList(dirList_, *file, prompt_, [this] {
            SyncList(ui_->ListBox2, dirList_);
            ShowEmptyDestButton();
        });
    });
    SyncList(ui_->ListBox2, dirList_);
}


// ---------------------------------------------------------------- emptying

void TForm1::CheckBox1Click(bool checked)
{
    if (checked && !prompt_.ConfirmWarning(EmptyWarningText(dirList_.Items())))
        ui_->CheckBox1->setChecked(false);
}

void TForm1::BtnEmptyDestFolderMouseDown() { popupMenu1_->popup(QCursor::pos()); }

void TForm1::N1Click()
{
    if (controller_->Running())
        return;
    // First what would go, touching nothing; the warning comes once the preview is closed.
    emptyAfterPreview_ = true;
    controller_->StartEmptyPreview(dirList_.Items());
}

std::string TForm1::EmptyingWarning() const { return EmptyNowWarning(dirList_.Items()); }

void TForm1::EmptyNowConfirmed()
{
    if (controller_->Running())
        return;
    if (!prompt_.ConfirmWarning(EmptyingWarning()))
        return;
    ui_->CheckBox1->setChecked(false);
    emptyNowUsed_ = true;
    ui_->BtnEmptyDestFolder->setEnabled(false);
    controller_->StartEmpty(dirList_.Items());
}

} // namespace fanout::ui
