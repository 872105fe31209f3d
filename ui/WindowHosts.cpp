// The window's folders on other computers: the command that adds one by its dialog, and
// names pasted into the destination list.
#include "Unit1.h"

#include "fanout/Files.h"
#include "fanout/Hosts.h"
#include "fanout/Texts.h"
#include "HostDialog.h"
#include "Intake.h"
#include "PathText.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QShortcut>

namespace fanout::ui {

void TForm1::BuildHostControls()
{
    connect(ui_->BtnAddHostDest, &QPushButton::clicked, this, &TForm1::BtnAddHostDestClick);
    // Scoped to the destination list, Ctrl+V pastes destinations only while that list has the
    // focus.
    auto* paste = new QShortcut(QKeySequence::Paste, ui_->ListBox2, nullptr, nullptr, Qt::WidgetShortcut);
    paste->setObjectName("PasteDestinations");
    connect(paste, &QShortcut::activated, this, &TForm1::PasteDestinations);
}

void TForm1::BtnAddHostDestClick()
{
    THostDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::string name = dialog.Name();
    if (name.empty())
        return;
    // Stored with a trailing slash, as folders chosen in the folder picker are.
    AddToDirList(dirList_, WithTrailingSlash(name));
    SyncList(ui_->ListBox2, dirList_);
    ShowEmptyDestButton();
}

void TForm1::PasteDestinations()
{
    // During a run the lists are its inputs, so a paste then is ignored.
    if (inputsInactive_)
        return;
    // Each clipboard line is one destination; trimming below also skips lines of only spaces.
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::string refused;
    bool added = false;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const Path name = line.toStdString();
        std::string error;
        // A host name whose folder does not parse is refused with the general invalid-name text;
        // the parser's error is not shown.
        if (NamesHost(name) && !ParseHostFolder(name, &error)) {
            refused += (refused.empty() ? "" : "\n") + name + ": " + texts::kHostNameInvalid;
            continue;
        }
        const TNamedFolder named = NamedDestination(name);
        if (named.Error != 0) {
            refused += (refused.empty() ? "" : "\n") + name + ": " + SystemReason(named.Error);
            continue;
        }
        // AddToDirList comes first so it runs for every line; once any line is added, added stays
        // true.
        added = AddToDirList(dirList_, named.Folder) || added;
    }
    if (added) {
        SyncList(ui_->ListBox2, dirList_);
        ShowEmptyDestButton();
    }
    // The refused lines are reported together, one per line, after the accepted ones are listed.
    if (!refused.empty())
        ShowError(refused);
}

} // namespace fanout::ui
