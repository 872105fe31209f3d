#include "Lists.h"

#include "fanout/Hosts.h"
#include "fanout/Texts.h"
#include "Intake.h"
#include "ListFile.h"
#include "SubfolderExpansion.h"

#include <string>

namespace fanout::cli {

namespace {

// Builds both lists under the list rules. False on an input error (already reported).
// Names stay as typed: the report speaks of them in the user's own spelling, and two
// spellings of one folder are merged, and named, when the run starts.
// inputsLeftOut is set when an input was refused or missing and so left out with a
// notice: a root source, or list-file entries that no longer exist.
bool BuildLists(const TOptions& options, TFileList& sources, TDirList& dests, IUserPrompt& prompt,
                bool& inputsLeftOut)
{
    for (const std::string& source : options.Sources) {
        const TNamedInput taken = AddNamedSource(sources, source, prompt);
        if (taken.Error != 0) {
            InputError(DisplayPath(source) + ": " + SystemReason(taken.Error));
            return false;
        }
        inputsLeftOut = inputsLeftOut || taken.Refused;
    }
    std::vector<Path> mountsLeftOut;
    for (const std::string& dest : options.Destinations) {
        const TNamedFolder named = NamedDestination(dest);
        if (named.Error != 0) {
            InputError(DisplayPath(dest) + ": " + SystemReason(named.Error));
            return false;
        }
        const Path& folder = named.Folder;
        if (NamesHost(folder) && (options.Subfolders || (options.Levels && *options.Levels >= 0))) {
            // Listed over SFTP; a host that cannot be listed stays in the list alone, and
            // the run says why it fails there.
            THostOptions hosts;
            hosts.AcceptNewHosts = options.AcceptNewHosts;
            const std::string reason = IndexHost(dests, folder, options.Subfolders ? -1 : *options.Levels, hosts);
            if (!reason.empty())
                prompt.Notice(DisplayPath(folder) + ": " + reason);
        } else if (options.Subfolders)
            IndexDisk(dests, folder, {}, &mountsLeftOut);
        else if (options.Levels)
            IndexDisk2(dests, folder, *options.Levels, {}, &mountsLeftOut);
        else
            AddToDirList(dests, folder);
    }
    if (!mountsLeftOut.empty())
        prompt.Notice(MountsLeftOutNotice(mountsLeftOut));
    try {
        for (const std::string& file : options.FileLists) {
            bool missing = false;
            ImportFileList(sources, file, prompt, &missing);
            inputsLeftOut = inputsLeftOut || missing;
        }
        for (const std::string& file : options.DirLists) {
            bool missing = false;
            ImportDirList(dests, file, prompt, {}, &missing);
            inputsLeftOut = inputsLeftOut || missing;
        }
    } catch (const TFileError& e) {
        InputError(e.what());
        return false;
    }
    return true;
}

} // namespace

bool MakeLists(const TOptions& options, TLists& lists, IUserPrompt& prompt, std::optional<TDriveSession>& drives)
{
    if (!BuildLists(options, lists.Sources, lists.Dests, prompt, lists.LeftOut))
        return false;
    if (!options.Drive.Any())
        return true;
    const std::string wrong = DriveOptionsError(options.Drive, !lists.Dests.empty(), options.EmptyNow, options.DryRun);
    if (!wrong.empty()) {
        InputError(wrong);
        return false;
    }
    drives.emplace();
    return !options.Drive.Drives || options.Drive.Watch ||
           AddDrives(options.Sources, !options.DryRun, lists.Dests, lists.LeftOut);
}

bool SaveLists(const TOptions& options, const TLists& lists, IUserPrompt& prompt)
{
    try {
        if (!options.SaveFileList.empty())
            ExportList(lists.Sources, texts::kFileListEmpty, prompt, [&] { return std::optional<Path>(options.SaveFileList); });
        if (!options.SaveDirList.empty())
            ExportList(lists.Dests, texts::kDirListEmpty, prompt, [&] { return std::optional<Path>(options.SaveDirList); });
    } catch (const TFileError& e) {
        InputError(e.what());
        return false;
    }
    return true;
}

} // namespace fanout::cli
