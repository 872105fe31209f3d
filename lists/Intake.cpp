/*
 * Cleans command-line names and routes dropped, typed or command-line paths into the source and
 * destination lists, refusing drive roots with a notice. Local names are checked on the file
 * system; destination folders get a trailing slash, and host names are parsed instead of looked
 * at.
 */
#include "Intake.h"

#include "fanout/Files.h"
#include "fanout/Hosts.h"
#include "fanout/Texts.h"

#include <cerrno>
#include <string_view>

namespace fanout {

Path WithoutEmptyAndDotParts(const Path& path)
{
    Path out = path.starts_with('/') ? "/" : "";
    std::size_t start = 0;
    // start <= size visits the part after the last '/', empty for a trailing slash. Traced on
    // "a//b/./c/": parts a, "", b, ".", c, "" leave "a/b/c", and the trailing slash is put back.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == Path::npos)
            end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (!part.empty() && part != ".") {
            // A separator is added only after text, so the leading "/" of an absolute name is not
            // doubled.
            if (!out.empty() && out.back() != '/')
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    if (path.ends_with('/') && !out.ends_with('/'))
        out += '/';
    // A name of only empty and "." parts, such as "" or ".", becomes ".".
    return out.empty() ? Path(".") : out;
}

Path ListPathOf(const Path& name, const Path& here)
{
    // An absolute name, or an empty here, is taken as is; otherwise with here "/srv" the name
    // "x/./y" becomes "/srv/x/y".
    const bool relative = !name.starts_with('/') && !here.empty();
    return WithoutEmptyAndDotParts(relative ? here + "/" + name : name);
}

void DropOnSources(TFileList& list, const std::vector<Path>& paths, IUserPrompt& prompt)
{
    for (const Path& path : paths) {
        if (IsDriveRoot(path))
            prompt.Notice(texts::kDriveRefused);
        else
            list.Append(path);
    }
}

std::vector<Path> DropOnDestinations(TDirList& list, const std::vector<Path>& paths, bool withSubfolders,
                                     IUserPrompt& prompt)
{
    std::vector<Path> expand;
    for (const Path& path : paths) {
        if (IsDriveRoot(path)) {
            prompt.Notice(texts::kDriveRefused);
        } else if (IsFolder(path)) {
            if (withSubfolders)
                expand.push_back(WithTrailingSlash(path));
            else
                AddToDirList(list, WithTrailingSlash(path));
        }
    }
    return expand;
}

TNamedInput AddNamedSource(TFileList& list, const Path& name, IUserPrompt& prompt)
{
    if (IsDriveRoot(name)) {
        prompt.Notice(texts::kDriveRefused);
        return {false, true, 0};
    }
    if (IsFolder(name))
        return {AddSourceFolder(list, name, prompt), false, 0};
    if (NameTaken(name))
        return {AddToFileList(list, name), false, 0};
    // A lookup reporting 0 becomes ENOENT, so Error is set on every failure here.
    const int err = NameLookupError(name);
    return {false, false, err ? err : ENOENT};
}

TNamedFolder NamedDestination(const Path& name)
{
    // A folder on another computer is looked at when the run reaches it. Its login folder
    // written "host:" or "sftp://host" keeps no slash, which would name the root there.
    if (NamesHost(name)) {
        const std::optional<THostFolder> host = ParseHostFolder(name);
        // A host name that parses with an empty path is kept as written; a parsed path, or one
        // that does not parse, gets its slash.
        return {host && host->Path.empty() ? name : WithTrailingSlash(name), 0};
    }
    if (IsFolder(name))
        return {WithTrailingSlash(name), 0};
    const int err = NameLookupError(name);
    // A name that exists but is not a folder looks up without error, so ENOTDIR is reported, with
    // Folder left empty.
    return {{}, err == 0 ? ENOTDIR : err};
}

} // namespace fanout
