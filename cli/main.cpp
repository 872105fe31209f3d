// fanout-cli: builds a job from the command line and runs it with the same core as the window.
#include "CopyRun.h"
#include "ListFile.h"
#include "Settings.h"
#include "SubfolderExpansion.h"
#include "TerminalPrompt.h"
#include "UserTexts.h"
#include "Version.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <optional>

using namespace fanout;

namespace {

enum TExit { kExitDone = 0, kExitFailures = 1, kExitNothingDone = 2 };

struct TOptions {
    std::vector<std::string> Sources;
    std::vector<std::string> Destinations;
    std::string Policy;
    bool EmptyFirst = false;
    bool EmptyNow = false;
    bool Yes = false;
    std::string Progress = "auto";
    std::vector<std::string> FileLists;
    std::vector<std::string> DirLists;
    bool Subfolders = false;
    std::optional<int> Levels;
    std::string SaveFileList;
    std::string SaveDirList;
    bool ListsOnly = false;
};

const std::map<std::string, TSameFilePolicy> kPolicies = {
    {"overwrite", sfOverwrite}, {"skip", sfSkip}, {"ask", sfAsk}, {"rename", sfRename}};

void InputError(const std::string& what) { std::cerr << "fanout-cli: " << what << '\n'; }

// Builds both lists under the list rules. False on an input error (already reported).
bool BuildLists(const TOptions& options, TFileList& sources, TDirList& dests, IUserPrompt& prompt,
                bool& dirsMissing)
{
    for (const std::string& source : options.Sources) {
        if (IsDriveRoot(source)) {
            prompt.Notice(texts::kDriveRefused);
        } else if (IsFolder(source)) {
            AddSourceFolder(sources, source, prompt);
        } else if (NameTaken(source)) {
            AddToFileList(sources, source);
        } else {
            InputError(DisplayPath(source) + ": " + SystemReason(ENOENT));
            return false;
        }
    }
    for (const std::string& dest : options.Destinations) {
        if (!IsFolder(dest)) {
            InputError(DisplayPath(dest) + ": " + (NameTaken(dest) ? SystemReason(ENOTDIR) : SystemReason(ENOENT)));
            return false;
        }
        Path folder = WithTrailingSlash(dest);
        if (options.Subfolders)
            IndexDisk(dests, folder);
        else if (options.Levels)
            IndexDisk2(dests, folder, *options.Levels);
        else
            AddToDirList(dests, folder);
    }
    try {
        for (const std::string& file : options.FileLists)
            ImportFileList(sources, file);
        for (const std::string& file : options.DirLists) {
            bool missing = false;
            ImportDirList(dests, file, prompt, {}, &missing);
            dirsMissing = dirsMissing || missing;
        }
    } catch (const TFileError& e) {
        InputError(e.what());
        return false;
    }
    return true;
}

bool SaveLists(const TOptions& options, const TFileList& sources, const TDirList& dests, IUserPrompt& prompt)
{
    try {
        if (!options.SaveFileList.empty())
            ExportList(sources, texts::kFileListEmpty, prompt, [&] { return std::optional<Path>(options.SaveFileList); });
        if (!options.SaveDirList.empty())
            ExportList(dests, texts::kDirListEmpty, prompt, [&] { return std::optional<Path>(options.SaveDirList); });
    } catch (const TFileError& e) {
        InputError(e.what());
        return false;
    }
    return true;
}

int Run(const TOptions& options)
{
    cli::TTerminalPrompt prompt;
    TFileList sources;
    TDirList dests;
    bool dirsMissing = false;
    if (!BuildLists(options, sources, dests, prompt, dirsMissing))
        return kExitNothingDone;
    if (!SaveLists(options, sources, dests, prompt))
        return kExitNothingDone;
    if (options.ListsOnly)
        return dirsMissing ? kExitFailures : kExitDone;

    auto withMissing = [&](int code) { return code == kExitDone && dirsMissing ? kExitFailures : code; };
    if (options.EmptyNow) {
        if (dests.empty()) {
            InputError("--empty-now needs at least one destination (--to or --dir-list)");
            return kExitNothingDone;
        }
        if (!options.Yes && !prompt.ConfirmWarning(texts::kEmptyWarning))
            return kExitNothingDone;
        return withMissing(EmptyDestinations(dests.Items(), prompt).empty() ? kExitDone : kExitFailures);
    }

    TCopyJob job;
    job.Sources = sources.Items();
    job.Destinations = dests.Items();
    job.Policy = options.Policy.empty() ? LoadSettings() : kPolicies.at(options.Policy);
    job.EmptyFirst = options.EmptyFirst;
    // The same warning the window's check box gives; it only matters when there is something to copy.
    if (job.EmptyFirst && !job.Sources.empty() && !job.Destinations.empty() && !options.Yes &&
        !prompt.ConfirmWarning(texts::kEmptyWarning))
        return kExitNothingDone;

    const std::map<std::string, cli::TProgressMode> modes = {
        {"auto", cli::TProgressMode::Auto}, {"plain", cli::TProgressMode::Plain}, {"none", cli::TProgressMode::None}};
    cli::TTerminalDisplay display(modes.at(options.Progress));
    switch (RunCopy(job, prompt, display).Status) {
    case TRunStatus::Done: return withMissing(kExitDone);
    case TRunStatus::Failures:
    case TRunStatus::Aborted: return kExitFailures;
    case TRunStatus::NothingToCopy:
    case TRunStatus::Refused: break;
    }
    return kExitNothingDone;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Copies every SOURCE (file or folder) into each destination folder.", "fanout-cli"};
    app.set_version_flag("--version", FANOUT_PRODUCT_VERSION);
    TOptions o;
    app.add_option("SOURCE", o.Sources, "files and folders to copy");
    app.add_option("-t,--to", o.Destinations, "a destination folder; repeat for more (added with a trailing /)")
        ->allow_extra_args(false);
    app.add_option("-p,--policy", o.Policy, "when a file of the same name exists: overwrite | skip | ask | rename "
                                            "(default: the window's saved choice, else rename)")
        ->check(CLI::IsMember({"overwrite", "skip", "ask", "rename"}));
    app.add_flag("-e,--empty-first", o.EmptyFirst, "empty each destination before copying into it");
    app.add_flag("--empty-now", o.EmptyNow, "only empty the destinations; copy nothing");
    app.add_flag("-y,--yes", o.Yes, "answer the emptying warning with Yes");
    app.add_option("--progress", o.Progress, "auto | plain | none (auto: a live bar when stderr is a terminal)")
        ->check(CLI::IsMember({"auto", "plain", "none"}));
    app.add_option("-F,--file-list", o.FileLists, "add sources from a list file (existing files and folders)")
        ->allow_extra_args(false);
    app.add_option("-D,--dir-list", o.DirLists, "add destinations from a list file")->allow_extra_args(false);
    auto* sub = app.add_flag("-s,--subfolders", o.Subfolders, "add each --to folder with all its subfolders");
    app.add_option("-l,--levels", o.Levels, "add each --to folder with N levels of subfolders (0: the folder alone)")
        ->check(CLI::NonNegativeNumber)
        ->excludes(sub);
    app.add_option("--save-file-list", o.SaveFileList, "write the source list as built to FILE");
    app.add_option("--save-dir-list", o.SaveDirList, "write the destination list as built (after expansion) to FILE");
    app.add_flag("--lists-only", o.ListsOnly, "build the lists (and write the --save-* files) and stop");
    app.footer("Exit status: 0 all done; 1 the run ended but items failed; 2 nothing was touched.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : kExitNothingDone;
    }
    return Run(o);
}
