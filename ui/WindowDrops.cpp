// Paths that come from outside the window's dialogs: drops from the file manager, the
// command line, and another Fanout started meanwhile.
#include "Unit1.h"

#include "DropIntake.h"
#include "fanout/Texts.h"
#include "Intake.h"
#include "PathText.h"
#include "ui_Unit1.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace fanout::ui {

namespace {

Path CurrentFolder()
{
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? Path(cwd.get()) : Path();
}

} // namespace

std::vector<Path> CommandLinePaths(const std::vector<std::string>& names)
{
    const Path here = CurrentFolder();
    std::vector<Path> paths;
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        if (name.starts_with("file://")) {
            if (auto path = LocalPathOfUrl(QUrl::fromEncoded(QByteArray::fromStdString(name))))
                paths.push_back(ListPathOf(*path));
            continue;
        }
        paths.push_back(ListPathOf(name, here));
    }
    return paths;
}

void TForm1::AddCommandLineSources(const std::vector<std::string>& names)
{
    const std::vector<Path> paths = CommandLinePaths(names);
    if (!paths.empty())
        DropOnFileList(paths);
}

void TForm1::AddHandedOver(const std::vector<Path>& paths)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    if (paths.empty())
        return;
    if (inputsInactive_) {
        // The lists are the run's inputs: what comes meanwhile is added once it has ended.
        handedOver_.insert(handedOver_.end(), paths.begin(), paths.end());
        return;
    }
    DropOnFileList(paths);
}

bool TForm1::FileListWndProc(QEvent* event)
{
    return TakeDrop(event, [this](const std::vector<Path>& paths) { DropOnFileList(paths); });
}

bool TForm1::DirListWndProc(QEvent* event)
{
    return TakeDrop(event, [this](const std::vector<Path>& paths) { DropOnDirList(paths); });
}

void TForm1::DropOnFileList(const std::vector<Path>& paths)
{
    DropOnSources(fileList_, paths, prompt_);
    SyncList(ui_->ListBox1, fileList_);
}

void TForm1::DropOnDirList(const std::vector<Path>& paths)
{
    if (paths.empty())
        return;
    // Only folders can be destinations: the rest is named and left out, before any question.
    std::vector<Path> folders;
    std::string notFolders;
    for (const Path& path : paths) {
        if (IsFolder(path))
            folders.push_back(path);
        else
            notFolders += "\n" + DisplayPath(path);
    }
    struct TTold {
        IUserPrompt& Prompt;
        const std::string& Names;
        ~TTold()
        {
            if (!Names.empty())
                Prompt.Notice(texts::Format(texts::kDropNotFolders, Names.substr(1)));
        }
    } told{prompt_, notFolders};
    if (folders.empty())
        return;
    // Cancel (Esc) leaves the list as it was.
    bool withSubfolders = false;
    if (auto* asks = dynamic_cast<IWindowPrompt*>(&prompt_)) {
        const std::optional<bool> answer = asks->AskYesNoCancel(texts::kAskSubfolders);
        if (!answer)
            return;
        withSubfolders = *answer;
    } else {
        withSubfolders = prompt_.AskYesNo(texts::kAskSubfolders);
    }
    std::vector<Path> expand = DropOnDestinations(dirList_, folders, withSubfolders, prompt_);
    SyncList(ui_->ListBox2, dirList_);
    ExpandFolders(std::move(expand), -1);
    ShowEmptyDestButton();
}

} // namespace fanout::ui
