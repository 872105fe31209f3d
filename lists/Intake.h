// How names typed, dropped or handed over on a command line enter the two lists. The
// window and the CLI take their inputs through these rules, so a name means the same in
// both.
#pragma once

#include "PathList.h"

#include <string>
#include <vector>

namespace fanout {

// "a//b/./c/" → "a/b/c/": what a shell or a user may add to a name and a drop never has.
// ".." stays, since a link may stand before it.
Path WithoutEmptyAndDotParts(const Path& path);

// A name given on a command line as it enters a list: relative names are taken from here
// when here is given (the window's own folder means nothing to the user), and cleaned of
// empty and "." parts.
Path ListPathOf(const Path& name, const Path& here = {});

// Dropped or handed-over items onto the source list: each taken whole, as delivered (no
// "/" added to folders, no duplicate check); the root is refused with the drive notice.
void DropOnSources(TFileList& list, const std::vector<Path>& paths, IUserPrompt& prompt);

// Dropped items onto the destination list: the root is refused with the drive notice,
// files are passed over without a word, and each folder gets its "/". Without subfolders
// the folders are added now; with them they are returned, for the caller to expand.
std::vector<Path> DropOnDestinations(TDirList& list, const std::vector<Path>& paths, bool withSubfolders,
                                     IUserPrompt& prompt);

// A source named on a command line: the root is refused with the drive notice (false,
// refused set), a folder gets its "/", a name not there is an error (false, with its
// errno). Duplicates are left out, as everywhere but drops.
struct TNamedInput {
    bool Added = false;
    bool Refused = false;
    int Error = 0;
};
TNamedInput AddNamedSource(TFileList& list, const Path& name, IUserPrompt& prompt);

// A destination named on a command line: the folder with its "/" (a host's login folder,
// "host:" or "sftp://host", as written), or the errno of why it is not one (ENOTDIR for a file).
struct TNamedFolder {
    Path Folder;
    int Error = 0;
};
TNamedFolder NamedDestination(const Path& name);

} // namespace fanout
