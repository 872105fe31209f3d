#include "SubfolderExpansion.h"

namespace fanout {

namespace {

// levels < 0 on entry means "no limit".
void Expand(TDirList& list, const Path& folder, long long levels, bool limited, const TAddedHook& added)
{
    if (AddToDirList(list, folder) && added)
        added();
    if (limited && levels == 0)
        return;
    // Mask 18: plain and hidden entries; system folders are left out with all below them.
    TListing listing = ListEntries(folder, faDirectory | faHidden);
    for (const TDirEntry& entry : listing.Entries)
        if (entry.Kind == TEntryKind::Folder)
            Expand(list, folder + entry.Name + "/", levels - 1, limited, added);
}

} // namespace

void IndexDisk(TDirList& list, const Path& folder, const TAddedHook& added) { Expand(list, folder, -1, false, added); }

void IndexDisk2(TDirList& list, const Path& folder, int levels, const TAddedHook& added)
{
    if (levels < 0)
        return;
    Expand(list, folder, levels, true, added);
}

} // namespace fanout
