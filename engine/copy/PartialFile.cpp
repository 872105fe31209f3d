#include "PartialFile.h"

#include "Identity.h"
#include "Listing.h"
#include "SysCalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fanout {

namespace {

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat),
// or 0 when it cannot be read.
unsigned long long ProcessStartTime(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    TFd fd(Sys().OpenAt(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0));
    if (!fd)
        return 0;
    char buf[1024];
    const ssize_t n = Sys().Read(fd.Get(), buf, sizeof buf - 1);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    // The command name may hold spaces and parentheses: count fields after the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return 0;
    int field = 2;
    for (++p; *p && field < 22; ++p)
        if (*p == ' ')
            ++field;
    return std::strtoull(p, nullptr, 10);
}

const std::string& HostName()
{
    static const std::string host = [] {
        char buf[256] = {};
        if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0])
            return std::string("localhost");
        std::string h = buf;
        for (char& c : h)
            if (c == '/')
                c = '_';
        return h;
    }();
    return host;
}

struct TSelf {
    long Pid;
    unsigned long long Start;
};

std::atomic<long> g_pid{0};
std::atomic<unsigned long long> g_start{0};

// The process's id and start time, read once and again in a child after a fork: the child
// is another process with its own partial files.
TSelf Self()
{
    static const bool watched = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
        return true;
    }();
    (void)watched;
    long pid = g_pid.load();
    if (pid == 0) {
        pid = static_cast<long>(::getpid());
        g_start.store(ProcessStartTime(pid));
        g_pid.store(pid);
    }
    return {pid, g_start.load()};
}

std::atomic<unsigned long> g_counter{0};

// Splits "<prefix><host>-<pid>-<start>-<n>" from the right, as host names hold dashes.
bool ParsePartialName(const char* name, std::string& host, long& pid, unsigned long long& start)
{
    if (!IsPartialName(name))
        return false;
    std::string rest = name + std::strlen(kPartialPrefix);
    unsigned long long fields[3];
    for (int i = 2; i >= 0; --i) {
        auto dash = rest.rfind('-');
        if (dash == std::string::npos || dash + 1 == rest.size())
            return false;
        const std::string digits = rest.substr(dash + 1);
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        fields[i] = std::strtoull(digits.c_str(), nullptr, 10);
        rest.resize(dash);
    }
    host = rest;
    pid = static_cast<long>(fields[0]);
    start = fields[1];
    return !host.empty() && pid > 0;
}

} // namespace

std::string NewPartialName()
{
    TSelf self = Self();
    char tail[96];
    std::snprintf(tail, sizeof tail, "-%ld-%llu-%lu", self.Pid, self.Start, g_counter.fetch_add(1));
    return kPartialPrefix + HostName() + tail;
}

bool IsPartialName(const char* name) { return std::strncmp(name, kPartialPrefix, std::strlen(kPartialPrefix)) == 0; }

bool IsStalePartialName(const char* name)
{
    std::string host;
    long pid = 0;
    unsigned long long start = 0;
    if (!ParsePartialName(name, host, pid, start) || host != HostName() || start == 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
        unsigned long long now = ProcessStartTime(pid);
        return now != 0 && now != start; // the id was reused by a newer process
    }
    return errno == ESRCH;
}

namespace {

// Marks the open file fd as the partial file called name. Whether it took.
bool Mark(int fd, const std::string& name)
{
    return Sys().FSetXattr(fd, kPartialMark, name.data(), name.size(), 0) == 0;
}

// Whether name in dirFd is a regular file carrying the mark of that name; id is then what
// was looked at, so that only that file is removed.
enum class TMark { Marked, NotMarked, CannotTell };

TMark MarkOf(int dirFd, const char* name, TFileId& id)
{
    // Looked at before it is opened: opening a device can already do something.
    struct stat st {};
    if (Sys().FStatAt(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return TMark::NotMarked;
    TFd fd(Sys().OpenAt(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!fd || Sys().FStat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return TMark::NotMarked;
    const std::size_t length = std::strlen(name);
    std::string value(length + 1, '\0');
    const ssize_t got = Sys().FGetXattr(fd.Get(), kPartialMark, value.data(), value.size());
    if (got < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
        return TMark::CannotTell;
    if (got != static_cast<ssize_t>(length) || value.compare(0, length, name) != 0)
        return TMark::NotMarked;
    id = {st.st_dev, st.st_ino};
    return TMark::Marked;
}

bool MarkedPartial(int dirFd, const char* name, TFileId& id) { return MarkOf(dirFd, name, id) == TMark::Marked; }

} // namespace

bool IsStalePartial(int dirFd, const char* name)
{
    TFileId id;
    return IsStalePartialName(name) && MarkedPartial(dirFd, name, id);
}

std::vector<TStalePartial> FindStalePartials(int dirFd, std::vector<std::string>* cannotTell)
{
    std::vector<std::string> names;
    ReadFolderNames(dirFd, names);
    std::sort(names.begin(), names.end());
    std::vector<TStalePartial> found;
    for (const std::string& name : names) {
        TFileId id;
        if (!IsStalePartialName(name.c_str()))
            continue;
        const TMark mark = MarkOf(dirFd, name.c_str(), id);
        if (mark == TMark::CannotTell && cannotTell)
            cannotTell->push_back(name);
        if (mark == TMark::Marked)
            found.push_back({name, id});
    }
    return found;
}

int RemoveStalePartials(int dirFd, std::vector<std::string>* cannotTell)
{
    int removed = 0;
    for (const TStalePartial& stale : FindStalePartials(dirFd, cannotTell)) {
        struct stat st {};
        if (Sys().FStatAt(dirFd, stale.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || IdOf(st) != stale.Id)
            continue; // replaced since it was looked at
        if (Sys().UnlinkAt(dirFd, stale.Name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

TPartialFile::TPartialFile(TPartialFile&& other) noexcept
    : dirFd_(other.dirFd_), name_(std::move(other.name_)), fd_(std::move(other.fd_)), unnamed_(other.unnamed_),
      marked_(other.marked_), marksRefused_(other.marksRefused_)
{
    other.name_.clear();
    other.unnamed_ = false;
    other.marked_ = false;
}

int TPartialFile::Create(int dirFd, mode_t mode, bool mark)
{
    dirFd_ = dirFd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NewPartialName();
        int fd = Sys().OpenAt(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            fd_.Reset(fd);
            marked_ = mark && Mark(fd, name);
            marksRefused_ = mark && !marked_ && (errno == ENOTSUP || errno == EOPNOTSUPP);
            name_ = std::move(name);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int TPartialFile::CreateLink(int dirFd, const char* linkText)
{
    dirFd_ = dirFd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NewPartialName();
        if (Sys().SymlinkAt(linkText, dirFd, name.c_str()) == 0) {
            name_ = std::move(name);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int TPartialFile::CreateUnnamed(int dirFd, mode_t mode)
{
    dirFd_ = dirFd;
    int fd = Sys().OpenAt(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    fd_.Reset(fd);
    unnamed_ = true;
    return 0;
}

namespace {

// Kernels before 6.10 let only privileged processes link a descriptor itself
// (AT_EMPTY_PATH); through the file's own entry in /proc anyone may. Once refused, the
// /proc way is the only one tried.
std::atomic<bool> g_emptyPathRefused{false};

int LinkDescriptor(int fd, int dirFd, const char* name)
{
    if (!g_emptyPathRefused.load(std::memory_order_relaxed)) {
        if (Sys().LinkAt(fd, "", dirFd, name, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return errno;
        g_emptyPathRefused.store(true, std::memory_order_relaxed);
    }
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    return Sys().LinkAt(AT_FDCWD, own.c_str(), dirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

} // namespace

int TPartialFile::LinkAs(const char* name)
{
    if (int err = LinkDescriptor(fd_.Get(), dirFd_, name))
        return err;
    Committed();
    return 0;
}

int TPartialFile::GiveName()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NewPartialName();
        marked_ = Mark(fd_.Get(), name); // before the name appears, so it is never unmarked
        const int err = LinkDescriptor(fd_.Get(), dirFd_, name.c_str());
        if (err == 0) {
            name_ = std::move(name);
            unnamed_ = false;
            return 0;
        }
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

bool TPartialFile::UnnamedWorkIn(int dirFd)
{
    TPartialFile probe;
    return probe.CreateUnnamed(dirFd, 0600) == 0 && probe.GiveName() == 0;
}

void TPartialFile::Unmark()
{
    if (marked_ && fd_) {
        int saved = errno;
        Sys().FRemoveXattr(fd_.Get(), kPartialMark);
        errno = saved;
    }
    marked_ = false;
}

void TPartialFile::Discard()
{
    fd_.Reset();
    unnamed_ = false;
    marked_ = false;
    if (!name_.empty()) {
        int saved = errno;
        Sys().UnlinkAt(dirFd_, name_.c_str(), 0);
        errno = saved;
        name_.clear();
    }
}

} // namespace fanout
