#include "HostIdentity.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cctype>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace fanout {

namespace {

// The path without empty and "." parts and without the trailing slash; "" (the login
// folder) for "", ".", "~" and "./".
std::string PlainPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        std::string part = path.substr(from, to - from);
        if (!part.empty() && part != "." && !(parts.empty() && from == 0 && part == "~"))
            parts.push_back(std::move(part));
        from = to + 1;
    }
    std::string plain = !path.empty() && path.front() == '/' ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        plain += (i ? "/" : "") + parts[i];
    return plain;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string HostFolderKey(const THostFolder& folder, const THostOptions& options)
{
    std::string host = folder.Host, user = folder.User;
    unsigned int port = folder.Port > 0 ? static_cast<unsigned int>(folder.Port) : 22;
    // What the connection would be: the same options as a session's, config applied.
    if (ssh_session s = ssh_new()) {
        const int quiet = SSH_LOG_NOLOG;
        ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
        ssh_options_set(s, SSH_OPTIONS_HOST, folder.Host.c_str());
        if (!folder.User.empty())
            ssh_options_set(s, SSH_OPTIONS_USER, folder.User.c_str());
        if (folder.Port)
            ssh_options_set(s, SSH_OPTIONS_PORT, &port);
        if (ssh_options_parse_config(s, options.ConfigFile.empty() ? nullptr : options.ConfigFile.c_str()) == 0) {
            char* value = nullptr;
            if (ssh_options_get(s, SSH_OPTIONS_HOST, &value) == SSH_OK && value) {
                host = value;
                ssh_string_free_char(value);
            }
            value = nullptr;
            if (ssh_options_get(s, SSH_OPTIONS_USER, &value) == SSH_OK && value) {
                user = value;
                ssh_string_free_char(value);
            }
            ssh_options_get_port(s, &port);
        }
        ssh_free(s);
    }
    if (user.empty()) // neither the name nor the config says: the local user, as ssh takes
        if (const passwd* pw = getpwuid(getuid()))
            user = pw->pw_name;
    // Host names are not case-sensitive; paths are. The parts are kept apart by bytes no
    // host or user name holds.
    return user + '\n' + Lower(host) + '\n' + std::to_string(port) + '\n' + PlainPath(folder.Path);
}

} // namespace fanout
