#include "SshServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace fanout::test {

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// A loopback port free now (the kernel picks it).
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

} // namespace

std::string CommandOutput(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

uid_t ServerUser(bool other, std::string* reason)
{
    if (!other)
        return getuid();
    if (getuid() != 0) {
        if (reason)
            *reason = "a server as another user needs root";
        return static_cast<uid_t>(-1);
    }
    return TestUser(reason);
}

uid_t TestUser(std::string* reason)
{
    auto refused = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return static_cast<uid_t>(-1);
    };
    if (getuid() != 0)
        return refused("making the tests' own user needs root");
    // Tests running at once may each find it missing: useradd refuses all but one of them
    // (the name taken, or the password file locked meanwhile), so each tries a few times
    // and takes the user whoever made it.
    for (int tries = 0; !getpwnam(kTestUser) && tries < 50; ++tries) {
        int status = -1;
        CommandOutput(std::string("useradd --create-home --shell /bin/sh --comment 'Fanout tests' ") + kTestUser +
                          " 2>&1",
                      &status);
        if (status == 127)
            return refused("useradd is missing (Debian passwd)");
        if (status != 0 && !getpwnam(kTestUser))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const passwd* pw = getpwnam(kTestUser);
    if (!pw)
        return refused(std::string("useradd could not make user ") + kTestUser);
    const uid_t uid = pw->pw_uid;
    // An account locked for logins ("!" first, useradd's default) is opened for keys only.
    const spwd* sp = getspnam(kTestUser);
    if (sp && sp->sp_pwdp && sp->sp_pwdp[0] == '!') {
        int status = -1;
        CommandOutput(std::string("usermod -p '*' ") + kTestUser + " 2>&1", &status);
        if (status != 0)
            return refused(std::string("usermod could not open user ") + kTestUser + " to key logins");
    }
    return uid;
}

TSshServer::TSshServer(uid_t runAs) : uid_(runAs == static_cast<uid_t>(-1) ? getuid() : runAs)
{
    if (access(kSshd, X_OK) != 0) {
        reason_ = "sshd is not installed (Debian openssh-server)";
        return;
    }
    const passwd* pw = getpwuid(uid_);
    if (!pw) {
        reason_ = "no user " + std::to_string(uid_);
        return;
    }
    user_ = pw->pw_name;
    const gid_t gid = pw->pw_gid;
    int status = 0;
    for (const char* key : {"hostkey", "otherhost", "userkey", "otherkey"})
        CommandOutput("ssh-keygen -q -t ed25519 -N '' -C fanout-test -f " + (dir_ / key) + " 2>&1", &status);
    if (status != 0) {
        reason_ = "ssh-keygen failed (Debian openssh-client)";
        return;
    }
    CommandOutput("cp " + (dir_ / "userkey.pub") + " " + (dir_ / "authorized_keys"));
    WriteFile(KnownHosts(), "");
    WriteFile(ClientConfig(), "");
    port_ = FreePort();
    // sshd refuses a host key others may read; the rest its user reads.
    chmod(dir_.Path().c_str(), 0755);
    if (uid_ != getuid()) {
        for (const char* file : {"hostkey", "authorized_keys"})
            if (chown((dir_ / file).c_str(), uid_, gid) != 0) {
                reason_ = "cannot give the server's files to user " + user_;
                return;
            }
    }
    const bool root = uid_ == 0;
    WriteFile(dir_ / "sshd_config", "ListenAddress 127.0.0.1\n"
                                    "HostKey " + (dir_ / "hostkey") + "\n"
                                    "AuthorizedKeysFile " + (dir_ / "authorized_keys") + "\n"
                                    "PidFile none\n"
                                    "UsePAM no\n"
                                    "StrictModes no\n"
                                    "PubkeyAuthentication yes\n"
                                    "PasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\n" +
                                    std::string(root ? "PermitRootLogin prohibit-password\n" : "") +
                                    "Subsystem sftp internal-sftp\n"
                                    "LogLevel VERBOSE\n");
    // Root's sshd wants its privilege separation folder; another user's runs without.
    if (getuid() == 0)
        mkdir("/run/sshd", 0755);
    const std::string log = dir_ / "sshd.log";
    WriteFile(log, "");
    if (uid_ != getuid() && chown(log.c_str(), uid_, gid) != 0) {
        reason_ = "cannot give the server's log to user " + user_;
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        if (uid_ != getuid() && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid_) != 0))
            _exit(126);
        // The server goes with the test, however the test ends (the setting survives the
        // exec, not a change of user: so it is set after that), and holds none of the test's
        // output open, which the test runner waits on; it logs to its file.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        const std::string port = std::to_string(port_);
        const std::string config = dir_ / "sshd_config";
        execl(kSshd, kSshd, "-D", "-f", config.c_str(), "-p", port.c_str(), "-E", log.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Until it listens, or is gone (a setup that cannot work here).
    for (int tries = 0; tries < 500; ++tries) {
        int wstatus = 0;
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
            pid_ = -1;
            reason_ = "sshd did not start: " + ReadFile(log);
            return;
        }
        if (Accepts(port_))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Kill();
    reason_ = "sshd did not listen on its port";
}

TSshServer::~TSshServer() { Kill(); }

void TSshServer::Kill()
{
    if (pid_ <= 0)
        return;
    // Each session's process first (sshd puts each in a session of its own): those whose
    // parent is the server.
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* e = readdir(proc)) {
            const pid_t child = static_cast<pid_t>(std::atoi(e->d_name));
            if (child <= 0)
                continue;
            // Read with read(2): a process that ends meanwhile makes the read fail, which
            // a stream would throw out of this destructor's call.
            std::string stat;
            const int fd = open(("/proc/" + std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                char buf[1024];
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0)
                    stat.assign(buf, static_cast<std::size_t>(n));
                close(fd);
            }
            const std::size_t close = stat.rfind(')');
            int ppid = 0;
            if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 &&
                ppid == pid_)
            {
                // Its process group too: newer servers hand the connection to a child of
                // the session's process, in the group sshd made for it.
                kill(-child, SIGKILL);
                kill(child, SIGKILL);
            }
        }
        closedir(proc);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string TSshServer::Fingerprint() const
{
    const std::string line = CommandOutput("ssh-keygen -l -E sha256 -f " + (dir_ / "hostkey.pub"));
    const std::size_t from = line.find(' ') + 1;
    return line.substr(from, line.find(' ', from) - from);
}

std::string TSshServer::KnownHostsLine() const
{
    std::string key = ReadFile(dir_ / "hostkey.pub");
    key = key.substr(0, key.rfind(' ')); // the comment off
    return "[127.0.0.1]:" + std::to_string(port_) + " " + key + "\n";
}

std::string TSshServer::ChangedKnownHostsLine() const
{
    std::string key = ReadFile(dir_ / "otherhost.pub");
    key = key.substr(0, key.rfind(' ')); // the comment off
    return "[127.0.0.1]:" + std::to_string(port_) + " " + key + "\n";
}

std::string TSshServer::Log() const { return ReadFile(dir_ / "sshd.log"); }

std::string TSshServer::Writable(const std::string& name) const
{
    const std::string path = dir_ / name;
    MakeDirs(path);
    if (uid_ != getuid() && chown(path.c_str(), uid_, static_cast<gid_t>(-1)) != 0)
        ADD_FAILURE() << "chown " << path;
    return path;
}

} // namespace fanout::test
