// A destination folder on another computer, named as scp and rsync name one
// (`[user@]host:path`, a relative path being from the login folder) or as a URL
// (`sftp://[user@]host[:port]/path`). A name with a slash before its first colon is a
// local one (`./a:b`), as rsync decides, so any local folder can still be named.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fanout {

struct THostFolder {
    std::string User; // empty: from ~/.ssh/config, else the local user
    std::string Host; // as written (an alias of ~/.ssh/config, a name or an address)
    int Port = 0;     // 0: from ~/.ssh/config, else 22
    // The folder on the host: absolute, or relative to the login folder ("" is that folder).
    std::string Path;
    bool Url = false; // written as sftp://

    bool operator==(const THostFolder&) const = default;
};

// What a destination's name says: a host folder, a local path (nullopt), or a name that
// looks like a host folder but cannot be one (error set, nullopt returned): an empty host,
// a bad port, a bracket left open, a bad %-escape.
std::optional<THostFolder> ParseHostFolder(std::string_view name, std::string* error = nullptr);

// Whether the name is a host folder's (well formed or not): such a name is never a local path.
bool NamesHost(std::string_view name);

// The folder written back in the form it was read (a URL as a URL), so that a list file
// saved again keeps its lines.
std::string HostFolderText(const THostFolder& folder);

// A path as a URL writes it: bytes a URL cannot hold plainly %-escaped, so that the text
// reads back the same.
std::string UrlEscapedPath(const std::string& path);

// The host as ssh shows it in messages: [user@]host[:port].
std::string HostShown(const THostFolder& folder);

} // namespace fanout
