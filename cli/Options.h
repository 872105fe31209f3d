// fanout-cli's command line: the options it takes, their help lines (which the manual page
// follows) and what their values mean.
#pragma once

#include "DriveCommands.h"
#include "fanout/Run.h"
#include "TerminalDisplay.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Formatter;
} // namespace CLI

namespace fanout::cli {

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
    bool Sync = false;
    bool DryRun = false;
    TDriveOptions Drive;
    bool SkipIdentical = false;
    bool AcceptNewHosts = false;
    bool Verify = false;
    bool VerifyOnly = false;
    std::string Checksums;
};

// Help lines in the usual form, "-t, --to DIR".
std::shared_ptr<CLI::Formatter> HelpFormat();

// Every option and the positional sources of app, filling options; the footer with the exit
// statuses.
void AddOptions(CLI::App& app, TOptions& options);

TProgressMode ProgressMode(const std::string& name);

// The policy --policy names; without one, the window's saved choice.
TSameFilePolicy PolicyOf(const std::string& name);

// An input error, said on stderr as fanout-cli's.
void InputError(const std::string& what);

} // namespace fanout::cli
