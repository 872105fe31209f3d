// Removable drives in fanout-cli: --drives adds them as destinations, --watch copies to each
// drive as it is plugged in until a stop signal, --power-off powers each off after.
#pragma once

#include "fanout/Run.h"
#include "PathList.h"
#include "StopSignals.h"
#include "TerminalDisplay.h"

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}
class QCoreApplication;

namespace fanout::cli {

struct TDriveOptions {
    bool Drives = false;
    bool Watch = false;
    bool PowerOff = false;
    bool Any() const { return Drives || Watch || PowerOff; }
};

// Adds --drives, --watch and --power-off to app, filling options.
void AddDriveOptions(CLI::App& app, TDriveOptions& options);

// What is wrong with the drive options beside the others (--watch takes no --to, --dir-list,
// --empty-now or --dry-run; --power-off needs --watch); empty when nothing is.
std::string DriveOptionsError(const TDriveOptions& options, bool destinationsGiven, bool emptyNow, bool dryRun);

// The Qt application the drive layer needs, made only when a drive option is given; numbers
// keep the C form (Qt sets the user's locale for every category).
class TDriveSession {
public:
    TDriveSession();
    ~TDriveSession();

private:
    std::unique_ptr<QCoreApplication> app_;
};

// --drives: every offered drive, mounted, appended to dests (in a dry run only the mounted
// ones: a preview mounts nothing). False when UDisks2 is not running (said on stderr).
// A drive that could not be mounted is said and left out, setting leftOut.
bool AddDrives(const std::vector<std::string>& sources, bool mount, TDirList& dests, bool& leftOut);

// --watch: copies job (its destinations aside) to each drive plugged in, each on a thread of
// its own, flushed, unmounted and then powered off (powerOff) or ejected; with takePresent the
// drives there at the start too. One line (or JSON row) per drive as it starts, ends or fails.
// Runs until stopSignals asks to stop; drives in progress then stop. Returns the exit status:
// 0 every drive done, 1 one failed or was stopped, 2 UDisks2 is not running.
int WatchDrives(const TCopyJob& job, bool takePresent, bool powerOff, TProgressMode mode, IUserPrompt& prompt,
                const TStopSignals& stopSignals);

} // namespace fanout::cli
