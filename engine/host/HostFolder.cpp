/*
 * Reads a destination name that points at a folder on another computer, in scp form or as an sftp
 * URL, into a THostFolder, and writes one back as text. ParseHostFolder first asks NamesHost
 * whether the name belongs to a host at all. It then hands a URL to ParseUrl or splits the scp
 * form itself; both forms use SplitUserHost, and the URL form also uses Unescape for its %XX
 * bytes. HostFolderText reverses the parse, escaping a URL's path again with UrlEscapedPath, and
 * HostShown gives the short form used in messages.
 */
#include "HostFolder.h"

#include <cctype>

namespace fanout {

namespace {

constexpr std::string_view kUrlScheme = "sftp://";

bool StartsWithUrl(std::string_view name)
{
    if (name.size() < kUrlScheme.size())
        return false;
    for (std::size_t i = 0; i < kUrlScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kUrlScheme[i])
            return false;
    return true;
}

// Sets the reason only when the caller asked for one and always gives nullopt, so each refusal is
// a single return.
std::optional<THostFolder> Refused(std::string* error, const char* why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX escapes of a URL's parts, as RFC 3986 writes bytes that are not plain.
bool Unescape(std::string_view in, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // A % needs two more bytes: in "a%4", i is 1 and i+2 is 3, which equals the size, so the
        // name is refused rather than read past its end.
        if (i + 2 >= in.size())
            return false;
        const int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        // Two hex digits make one byte: "%2F" gives 2*16+15 = 47, a slash, which SplitUserHost
        // then refuses inside a host.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Splits "[user@]host" at the last "@" (a user name may hold one, as scp reads it) and
// takes the brackets off an IPv6 address.
bool SplitUserHost(std::string_view in, THostFolder& folder)
{
    const std::size_t at = in.rfind('@');
    if (at != std::string_view::npos) {
        folder.User = std::string(in.substr(0, at));
        in.remove_prefix(at + 1);
        // An @ with nothing before it, as in "@lab", is refused; a name with no @ at all leaves
        // User empty.
        if (folder.User.empty())
            return false;
    }
    if (in.size() >= 2 && in.front() == '[' && in.back() == ']')
        in = in.substr(1, in.size() - 2);
    folder.Host = std::string(in);
    // Once the brackets are off, an empty host is refused, and so is any bracket or slash still
    // left in it.
    return !folder.Host.empty() && folder.Host.find_first_of("[]/") == std::string::npos;
}

std::optional<THostFolder> ParseUrl(std::string_view rest, std::string* error)
{
    THostFolder folder;
    folder.Url = true;
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The port follows the last colon outside brackets.
    const std::size_t close = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // In "[::1]:2222", close is 4 and colon is 5, so the port is "2222"; in "[::1]" the last colon
    // lies inside the brackets and no port is taken.
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
        const std::string_view port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
        // A colon with nothing after it ("host:/x") leaves Port at 0, so the config's port or 22
        // applies.
        if (!port.empty()) {
            long value = 0;
            for (const char c : port) {
                // Each digit is checked as it is added, so the value stops just above 65535
                // without overflowing; "70000" is refused at its fifth digit.
                if (!std::isdigit(static_cast<unsigned char>(c)) || (value = value * 10 + (c - '0')) > 65535)
                    return Refused(error, "port");
            }
            if (value == 0)
                return Refused(error, "port");
            folder.Port = static_cast<int>(value);
        }
    }
    std::string decoded;
    if (!Unescape(authority, decoded))
        return Refused(error, "escape");
    if (!SplitUserHost(decoded, folder))
        return Refused(error, "host");
    // "/~/x" and "/~" are the login folder's, as OpenSSH's sftp and curl read them; any
    // other path is absolute.
    if (!Unescape(path, decoded))
        return Refused(error, "escape");
    // "/~/docs" gives "docs", while "/~" and "/~/" give "", the login folder itself.
    if (decoded == "/~" || decoded.rfind("/~/", 0) == 0)
        folder.Path = decoded.size() > 3 ? decoded.substr(3) : "";
    else
        folder.Path = decoded;
    return folder;
}

} // namespace

bool NamesHost(std::string_view name)
{
    if (StartsWithUrl(name))
        return true;
    const std::size_t colon = name.find(':');
    // A name with no colon is a local path, and so is one starting with a colon (":x").
    if (colon == std::string_view::npos || colon == 0)
        return false;
    // A slash before the colon: a local path (rsync's rule). An IPv6 address's brackets
    // hold no slash, so its first colon decides the same way.
    return name.substr(0, colon).find('/') == std::string_view::npos;
}

std::optional<THostFolder> ParseHostFolder(std::string_view name, std::string* error)
{
    if (error)
        error->clear();
    if (StartsWithUrl(name))
        return ParseUrl(name.substr(kUrlScheme.size()), error);
    if (!NamesHost(name))
        return std::nullopt;
    // An IPv6 address in brackets holds colons of its own.
    std::size_t from = 0;
    const std::size_t open = name.find('[');
    // Only a bracket before the first colon opens an address, so "[::1]:x" skips to the ']' and
    // splits at the colon after it; a bracket later in the path is ignored.
    if (open != std::string_view::npos && open < name.find(':')) {
        const std::size_t close = name.find(']', open);
        if (close == std::string_view::npos)
            return Refused(error, "bracket");
        from = close;
    }
    const std::size_t colon = name.find(':', from);
    // "[::1]" has no colon after its ']', so it has no path part and is refused.
    if (colon == std::string_view::npos)
        return Refused(error, "bracket");
    // "host::module" is refused here.
    if (colon + 1 < name.size() && name[colon + 1] == ':')
        return Refused(error, "daemon"); // rsync's daemon form, not SSH
    THostFolder folder;
    if (!SplitUserHost(name.substr(0, colon), folder))
        return Refused(error, "host");
    folder.Path = std::string(name.substr(colon + 1));
    return folder;
}

std::string HostFolderText(const THostFolder& folder)
{
    // Only an IPv6 address puts a colon in Host, so its brackets are put back and the text parses
    // again the same way.
    const bool v6 = folder.Host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + folder.Host + "]" : folder.Host;
    const std::string user = folder.User.empty() ? "" : folder.User + "@";
    if (!folder.Url)
        return user + host + ":" + folder.Path;
    std::string text = std::string(kUrlScheme) + user + host;
    if (folder.Port)
        text += ":" + std::to_string(folder.Port);
    // A relative path is written under "/~": "docs" gives "/~/docs" and "" gives "/~", which
    // ParseUrl reads back to the same Path.
    const std::string path = folder.Path.empty() || folder.Path.front() != '/'
                                 ? "/~" + std::string(folder.Path.empty() ? "" : "/") + folder.Path
                                 : folder.Path;
    return text + UrlEscapedPath(path);
}

std::string UrlEscapedPath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        // Control bytes, space, DEL and above, and the URL delimiters %, ? and # are escaped, so a
        // space becomes "%20"; slashes stay as they are.
        if (b <= ' ' || b >= 0x7f || c == '%' || c == '?' || c == '#')
            text += {'%', kHex[b >> 4], kHex[b & 15]};
        else
            text += c;
    }
    return text;
}

std::string HostShown(const THostFolder& folder)
{
    std::string shown = folder.User.empty() ? folder.Host : folder.User + "@" + folder.Host;
    // Port 22 is the usual one, so it is left out of messages.
    if (folder.Port && folder.Port != 22)
        shown += ":" + std::to_string(folder.Port);
    return shown;
}

} // namespace fanout
