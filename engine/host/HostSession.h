// One connection to a host, made as ssh makes it, and its SFTP channel.
//
// Through libssh (Debian libssh-dev) rather than libssh2: libssh reads ~/.ssh/config itself
// (Host aliases, HostName, User, Port, IdentityFile, and ProxyJump, which it runs as
// `ssh -W` through the jump host), checks and appends ~/.ssh/known_hosts in OpenSSH's format
// (hashed names included), tries ssh-agent and the key files as ssh does
// (ssh_userauth_publickey_auto), and reads files with requests in flight
// (sftp_async_read). libssh2 has known_hosts and the agent too, but no config parser and no
// ProxyJump, which every user of ~/.ssh/config would meet at once.
//
// A session is used by one thread at a time (libssh's rule); several files in flight to one
// host are several sessions.
#pragma once

#include "HostFolder.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace fanout {

// A host not yet in known_hosts, as the user is asked about it.
struct THostKeyQuestion {
    std::string Host;        // as shown in messages ("user@host:port")
    std::string KeyType;     // as known_hosts names it ("ssh-ed25519")
    std::string Fingerprint; // as ssh shows it ("SHA256:...")
};

struct THostOptions {
    // Adds the key of a host not yet in known_hosts, as `ssh -o StrictHostKeyChecking=accept-new`
    // does; a changed key is refused all the same.
    bool AcceptNewHosts = false;
    // Where a new host is trusted: whether it is added to known_hosts (a dry run trusts it
    // for its own connections only, and writes nothing).
    bool RecordNewHosts = true;
    std::string ConfigFile;  // empty: ~/.ssh/config (and /etc/ssh/ssh_config)
    std::string KnownHosts;  // empty: ~/.ssh/known_hosts
    std::string Identity;    // a key file tried before the configured ones; empty: none
    bool UseAgent = true;    // try ssh-agent (SSH_AUTH_SOCK) first
    long TimeoutSeconds = 15; // connecting, and each request after
    // Files of a folder the walk made on a host written at once, each over a connection of
    // its own (libssh 0.10 waits for each write's answer, so requests in flight come from
    // several connections); 1: one at a time.
    std::size_t FilesInFlight = 8;
    // Asks for a secret (a key's passphrase, a password) once, when the user is there to
    // type it; nullopt: not asked or declined. What it returns is wiped after use and
    // never written or logged.
    std::function<std::optional<std::string>(const std::string& prompt, bool echo)> AskSecret;
    // Told that the secret just given for prompt was refused, so that it is not given
    // again (a connection asks for a password or passphrase up to three times, as ssh asks).
    std::function<void(const std::string& prompt)> SecretRefused;
    // Asks whether to trust a host not yet in known_hosts (AcceptNewHosts unset); yes adds it
    // as AcceptNewHosts would. Never asked about a changed key, which is always refused.
    // Called from the run's worker threads.
    std::function<bool(const THostKeyQuestion&)> TrustNewHost;
};

// The connections made for files in flight (beyond each destination's own), in all the
// hosts of a process: a host takes up to what it asks for, from what is left, and gives
// them back when it is done. So 100 hosts hold at most kHelperConnectionsInAll helpers
// (and as many threads while a batch is written), not 100 x FilesInFlight.
inline constexpr std::size_t kHelperConnectionsInAll = 256;
std::size_t TakeHelperConnections(std::size_t wanted);
void GiveBackHelperConnections(std::size_t count);

// A host that could not be reached or used: its reason, one sentence for the user.
class THostError : public std::runtime_error {
public:
    enum TKind { Unreachable, UnknownHost, KeyChanged, KnownHostsFailed, LoginRefused, NoSftp, Dropped };
    THostError(TKind kind, const std::string& reason) : std::runtime_error(reason), Kind(kind) {}
    TKind Kind;
};

class THostSession {
public:
    // Connects, checks the host's key against known_hosts (an unknown host is refused with
    // its fingerprint unless AcceptNewHosts or TrustNewHost says yes; a changed key is refused before anything is
    // sent), logs in and starts SFTP. Throws THostError.
    THostSession(const THostFolder& folder, const THostOptions& options);
    ~THostSession();
    THostSession(const THostSession&) = delete;
    THostSession& operator=(const THostSession&) = delete;

    // libssh's handles (ssh_session, sftp_session), for the SFTP layer.
    void* Ssh() const;
    void* Sftp() const;
    // The host's key fingerprint, as ssh shows it ("SHA256:...").
    const std::string& Fingerprint() const { return fingerprint_; }
    // Whether this connection added the host to known_hosts.
    bool AddedHost() const { return added_; }
    // The host as shown in messages.
    const std::string& Shown() const { return shown_; }
    // libssh's last error on the session, for a reason.
    std::string LastError() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    std::string fingerprint_;
    std::string shown_;
    bool added_ = false;
};

} // namespace fanout
