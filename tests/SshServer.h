// A real OpenSSH server for the host tests: sshd on a free loopback port, with a host key
// and an authorized key made here, in a fresh folder, as root or as another user; its log
// says what it did (which login it accepted). Where sshd cannot start, Reason says why,
// for the test to skip with.
#pragma once

#include "TestSupport.h"

#include <string>
#include <sys/types.h>

namespace fanout::test {

class TSshServer {
public:
    // runAs: the user the server runs as and logs in (-1: whoever runs the test).
    explicit TSshServer(uid_t runAs = static_cast<uid_t>(-1));
    ~TSshServer();
    TSshServer(const TSshServer&) = delete;
    TSshServer& operator=(const TSshServer&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Reason() const { return reason_; }
    int Port() const { return port_; }
    const std::string& User() const { return user_; }
    // Files for the client: the authorized key, a key the server does not know, an empty
    // known_hosts, and a client config (empty until written).
    std::string Key() const { return dir_ / "userkey"; }
    std::string OtherKey() const { return dir_ / "otherkey"; }
    std::string KnownHosts() const { return dir_ / "known_hosts"; }
    std::string ClientConfig() const { return dir_ / "ssh_config"; }
    // The host key's fingerprint as ssh-keygen shows it ("SHA256:...").
    std::string Fingerprint() const;
    // The known_hosts line of this server, as ssh would add it.
    std::string KnownHostsLine() const;
    // The known_hosts line of this server with another key (as if it had changed).
    std::string ChangedKnownHostsLine() const;
    std::string Log() const;
    // A folder the server's user may write (for destinations), under the fixture's folder.
    std::string Writable(const std::string& name) const;
    // Ends the server and every session it serves at once (a connection dropped mid-run).
    void Kill();

private:
    TTempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    uid_t uid_;
    std::string user_;
    std::string reason_;
};

// The tests' own unprivileged user, for a server run as another user than root: made here
// as root when missing (useradd: fanout-test, a home folder, an account open to key logins,
// "*" in the password field, where useradd's "!" would make sshd refuse it as locked), and
// opened when found locked; the same user on every later run. -1 with reason set where
// that cannot be (not root, no useradd).
uid_t TestUser(std::string* reason = nullptr);
inline constexpr const char* kTestUser = "fanout-test";

// The user a test's server runs as: the test's own, or (other) the tests' unprivileged
// user, which needs root. -1 with reason set where that cannot be.
uid_t ServerUser(bool other, std::string* reason = nullptr);

// The output of a shell command (its status in *status when given).
std::string CommandOutput(const std::string& command, int* status = nullptr);

} // namespace fanout::test
