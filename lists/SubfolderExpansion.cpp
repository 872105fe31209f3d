/*
 * Adds a folder and the folders below it to a destination list. IndexDisk (no depth limit) and
 * IndexDisk2 (a level limit) send a folder on another computer to IndexHost, which lists it over
 * SFTP through ListHostSubfolders. A local folder's device is read first, and then Expand walks
 * down depth first, leaving out mount points. A local folder whose device cannot be read is added
 * alone. MountsLeftOutNotice turns the mount points gathered on the way into a message.
 */
#include "SubfolderExpansion.h"

#include "fanout/Files.h"
#include "fanout/Texts.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace fanout {

namespace {

// The device of a folder, or nothing when it cannot be looked at.
bool DeviceOf(const Path& folder, dev_t& dev)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return false;
    dev = st.st_dev;
    return true;
}

// Whether child (not followed) is the root of another mount than its parent's on parentDev.
bool MountedHere(const Path& child, dev_t parentDev)
{
    // If the open fails, the child is not treated as a mount root and the caller expands it like
    // any other folder.
    TFd fd(::open(child.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    return fd && ::fstat(fd.Get(), &st) == 0 && IsMountRoot(fd.Get(), st, parentDev);
}

// levels < 0 on entry means "no limit".
void Expand(TDirList& list, const Path& folder, dev_t dev, long long levels, bool limited, const TAddedHook& added,
            std::vector<Path>* mountsLeftOut)
{
    // The hook fires only when the folder was really appended. A folder that is already listed is
    // not added again, but its subfolders are still walked.
    if (AddToDirList(list, folder) && added)
        added();
    // levels is the depth still allowed. With IndexDisk2 and levels 1, the folder is added, each
    // child is called with 0, and the children are added without being listed. IndexDisk passes -1
    // with limited false, so levels only falls further and is never checked.
    if (limited && levels == 0)
        return;
    // Mask 18: plain and hidden entries; system folders are left out with all below them.
    TListing listing = ListEntries(folder, faDirectory | faHidden);
    for (const TDirEntry& entry : listing.Entries) {
        if (entry.Kind != TEntryKind::Folder)
            continue;
        // This relies on folder ending in "/". For example, "/data/" and "a" give "/data/a/",
        // which in turn ends in "/" for the next level.
        const Path child = folder + entry.Name + "/";
        // dev stays the starting folder's device all the way down, so a mount root at any depth is
        // recorded, not added and not entered.
        if (MountedHere(child, dev)) {
            if (mountsLeftOut)
                mountsLeftOut->push_back(child);
            continue;
        }
        Expand(list, child, dev, levels - 1, limited, added, mountsLeftOut);
    }
}

} // namespace

std::string MountsLeftOutNotice(const std::vector<Path>& mounts)
{
    if (mounts.empty())
        return {};
    std::string text = texts::kMountsLeftOut;
    // Each mount point goes on its own line below the notice text, in display form.
    for (const Path& mount : mounts)
        text += "\n" + DisplayPath(mount);
    return text;
}

std::string IndexHost(TDirList& list, const Path& folder, int levels, const THostOptions& options,
                      const TAddedHook& added)
{
    const std::optional<THostFolder> host = ParseHostFolder(folder);
    // The folder is added before parsing is checked, so a name ParseHostFolder rejects is still
    // listed, and an empty reason is returned.
    if (AddToDirList(list, folder) && added)
        added();
    // A levels value of 0 adds the folder alone. A negative value is passed on to
    // ListHostSubfolders (IndexDisk passes -1).
    if (!host || levels == 0)
        return {};
    // The reason ListHostSubfolders returns becomes the result, and each relative folder it
    // reports is added under the host folder's own spelling.
    return ListHostSubfolders(*host, options, levels, [&](const std::string& relative) {
        if (AddToDirList(list, HostSubfolderName(folder, relative)) && added)
            added();
    });
}

void IndexDisk(TDirList& list, const Path& folder, const TAddedHook& added, std::vector<Path>* mountsLeftOut)
{
    if (NamesHost(folder)) {
        // The reason for a failed listing is dropped here, so IndexDisk gives the caller no
        // message for a host it could not list.
        IndexHost(list, folder, -1, THostOptions{}, added);
        return;
    }
    dev_t dev = 0;
    // A local folder whose device cannot be read is still listed, but nothing below it is visited.
    if (!DeviceOf(folder, dev)) {
        if (AddToDirList(list, folder) && added)
            added();
        return;
    }
    Expand(list, folder, dev, -1, false, added, mountsLeftOut);
}

void IndexDisk2(TDirList& list, const Path& folder, int levels, const TAddedHook& added,
                std::vector<Path>* mountsLeftOut)
{
    // Unlike IndexHost, a negative level here means add nothing, not "no limit".
    if (levels < 0)
        return;
    if (NamesHost(folder)) {
        IndexHost(list, folder, levels, THostOptions{}, added);
        return;
    }
    dev_t dev = 0;
    if (!DeviceOf(folder, dev)) {
        if (AddToDirList(list, folder) && added)
            added();
        return;
    }
    Expand(list, folder, dev, levels, true, added, mountsLeftOut);
}

} // namespace fanout
