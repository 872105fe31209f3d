#include "HostList.h"

#include "Listing.h"
#include "PathNames.h"
#include "UserTexts.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace fanout {

namespace {

// The system folders a local expansion leaves out (the listing's attribute word) are left
// out here by the same word.
bool Listed(const std::string& name)
{
    const std::uint32_t excluded = ~static_cast<std::uint32_t>(faDirectory | faHidden) & 30u;
    return (AttributesFor(name, TEntryKind::Folder) & excluded) == 0;
}

// The subfolders of remote, by name, sorted; links and every other kind left out. Empty
// when the folder cannot be listed.
std::vector<std::string> SubfolderNames(sftp_session sftp, const std::string& remote)
{
    std::vector<std::string> names;
    sftp_dir dir = sftp_opendir(sftp, remote.c_str());
    if (!dir)
        return names;
    while (sftp_attributes attrs = sftp_readdir(sftp, dir)) {
        const std::string name = attrs->name ? attrs->name : "";
        const bool folder = attrs->type == SSH_FILEXFER_TYPE_DIRECTORY;
        sftp_attributes_free(attrs);
        if (folder && !IsDotOrDotDot(name.c_str()) && name.find('/') == std::string::npos && Listed(name))
            names.push_back(name);
    }
    sftp_closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void Expand(sftp_session sftp, const std::string& remote, const std::string& relative, int levels,
            const THostFolderFound& found)
{
    if (levels == 0)
        return;
    for (const std::string& name : SubfolderNames(sftp, remote)) {
        const std::string below = relative + name + "/";
        found(below);
        Expand(sftp, remote + "/" + name, below, levels < 0 ? levels : levels - 1, found);
    }
}

} // namespace

std::string ListHostSubfolders(const THostFolder& folder, const THostOptions& options, int levels,
                               const THostFolderFound& found)
{
    std::unique_ptr<THostSession> session;
    try {
        session = std::make_unique<THostSession>(folder, options);
    } catch (const THostError& e) {
        return e.what();
    }
    sftp_session sftp = static_cast<sftp_session>(session->Sftp());
    // Without its trailing slashes, which would have the server follow a link the name ends in.
    std::string named = folder.Path;
    while (named.size() > 1 && named.back() == '/')
        named.pop_back();
    if (named.empty())
        named = ".";
    sftp_attributes attrs = sftp_lstat(sftp, named.c_str());
    if (!attrs) {
        const int error = sftp_get_error(sftp);
        return SystemReason(error == SSH_FX_NO_SUCH_FILE || error == SSH_FX_NO_SUCH_PATH ? ENOENT
                            : error == SSH_FX_PERMISSION_DENIED                         ? EACCES
                                                                                        : EIO);
    }
    const auto type = attrs->type;
    sftp_attributes_free(attrs);
    if (type == SSH_FILEXFER_TYPE_SYMLINK)
        return texts::kReasonTargetIsLink;
    if (type != SSH_FILEXFER_TYPE_DIRECTORY)
        return texts::kReasonTargetNotFolder;
    // Names below are joined to the folder as written: a relative one stays relative to
    // the login folder, and the root "/" gives "//sub", which the server takes as "/sub".
    Expand(sftp, named, "", levels, found);
    return {};
}

std::string HostSubfolderName(const std::string& parent, const std::string& relative)
{
    std::string name = parent;
    const std::optional<THostFolder> folder = ParseHostFolder(parent);
    if (folder && folder->Url) {
        // "sftp://host" names the login folder, as "sftp://host/~" does; "sftp://host/" the root.
        if (name.find('/', 7) == std::string::npos)
            name += "/~";
        if (name.back() != '/')
            name += '/';
        return name + UrlEscapedPath(relative);
    }
    // "host:" is the login folder: "host:sub/" is below it.
    if (name.back() != '/' && name.back() != ':')
        name += '/';
    return name + relative;
}

} // namespace fanout
