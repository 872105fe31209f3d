// Shares: several files in flight at once. Where a destination says it is a network file
// system (or answers as slowly as one), the files of the folders the walk made there are
// written several at once, of several folders; the rows still come in the walk's order, each
// copy is whole, and a stop while several are in flight leaves only whole copies, each
// reported, and no partial file.
#include "CopyRun.h"
#include "Fd.h"
#include "FileCopy.h"
#include "InFlight.h"
#include "MountKind.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <sys/sysmacros.h>
#include <thread>

using namespace fanout;
using namespace fanout::test;

namespace {

constexpr unsigned long kNfs = 0x6969, kFuse = 0x65735546;

// A share as the engine sees it: statfs names its type (and may answer slowly), writes
// take a while, and unnamed files may be refused (as on every share), so partial files
// get names. Counts the writes in progress at once.
struct TShare : ISysCalls {
    unsigned long Type = kNfs;
    std::chrono::microseconds StatFsTakes{0};
    std::chrono::microseconds LookupTakes{0};
    std::string MountInfo; // where set, the mount table the run reads
    bool Named = false;
    std::atomic<int> Now{0}, Most{0}, Writes{0};
    int StopAtWrite = 0; // raises *Stop as this write begins
    std::atomic<bool>* Stop = nullptr;

    int FStatFs(int fd, struct statfs* fs) override
    {
        std::this_thread::sleep_for(StatFsTakes);
        const int r = ISysCalls::FStatFs(fd, fs);
        if (r == 0)
            fs->f_type = static_cast<decltype(fs->f_type)>(Type);
        return r;
    }
    int FStatAt(int dirFd, const char* path, struct stat* st, int flags) override
    {
        std::this_thread::sleep_for(LookupTakes);
        return ISysCalls::FStatAt(dirFd, path, st, flags);
    }
    int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
    {
        if (!MountInfo.empty() && std::string(path) == "/proc/self/mountinfo")
            return ISysCalls::OpenAt(AT_FDCWD, MountInfo.c_str(), flags, mode);
        if (Named && (flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return ISysCalls::OpenAt(dirFd, path, flags, mode);
    }
    std::mutex Lock;
    std::map<std::string, int> InFolder; // writes in progress, by the folder written
    std::size_t MostFolders = 0;

    template <class F> ssize_t Writing(int fd, F&& write)
    {
        if (Stop && ++Writes == StopAtWrite)
            Stop->store(true);
        const int now = ++Now;
        int most = Most.load();
        while (now > most && !Most.compare_exchange_weak(most, now)) {
        }
        const std::string folder = FolderOf(fd);
        {
            std::lock_guard hold(Lock);
            ++InFolder[folder];
            MostFolders = std::max(MostFolders, InFolder.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const ssize_t r = write();
        {
            std::lock_guard hold(Lock);
            if (--InFolder[folder] == 0)
                InFolder.erase(folder);
        }
        --Now;
        return r;
    }
    // The folder of the file open as fd (an unnamed one too: "dir/#123 (deleted)").
    static std::string FolderOf(int fd)
    {
        char path[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        const std::string named = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
        return named.substr(0, named.rfind('/'));
    }
    ssize_t PWrite(int fd, const void* b, size_t n, off_t at) override
    {
        return Writing(fd, [&] { return ISysCalls::PWrite(fd, b, n, at); });
    }
    ssize_t CopyFileRange(int in, off_t* inAt, int out, off_t* outAt, size_t n) override
    {
        return Writing(out, [&] { return ISysCalls::CopyFileRange(in, inAt, out, outAt, n); });
    }
};

// The modification time of path, as its stat gives it.
struct timespec MTimeOf(const Path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim;
}

// A source tree: files at its top (written one by one: the destination's own folder is
// not one the walk made) and in two folders below, a link among them.
void MakeSource(const Path& src)
{
    MakeDirs(src);
    WriteFile(src + "/top.txt", "top");
    for (const char* folder : {"/a", "/a/b"}) {
        MakeDirs(src + folder);
        for (int i = 0; i < 30; ++i)
            WriteFile(src + folder + "/f" + std::to_string(100 + i), std::string(static_cast<std::size_t>(i * 37), 'x'));
    }
    ASSERT_EQ(::symlink("f100", (src + "/a/link").c_str()), 0);
}

// A link's text, or a file's content.
std::string Content(const Path& path)
{
    char text[4096];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    return n >= 0 ? "link to " + std::string(text, static_cast<std::size_t>(n)) : ReadFile(path);
}

// Whether copy holds what src holds (names, file contents, link texts), folder by folder.
bool SameTree(const Path& src, const Path& copy)
{
    if (Names(src) != Names(copy))
        return false;
    for (const std::string& name : Names(src)) {
        const Path a = src + "/" + name, b = copy + "/" + name;
        if (IsFolder(a) ? !(IsFolder(b) && SameTree(a, b)) : Content(a) != Content(b))
            return false;
    }
    return true;
}

// The names below root that are partial files.
std::vector<std::string> PartialsBelow(const Path& root)
{
    std::vector<std::string> found;
    for (const std::string& folder : {root, root + "/a", root + "/a/b"})
        for (const std::string& name : Names(folder))
            if (IsPartialName(name.c_str()))
                found.push_back(folder + "/" + name);
    return found;
}

} // namespace

TEST(InFlight, ASlowFileSystemIsWrittenSeveralFilesAtOnce)
{
    using std::chrono::microseconds;
    struct TCase {
        unsigned long Type;
        const char* Mount; // the mount table's type of the folder's mount ("": as it is)
        microseconds StatFsTakes, LookupTakes;
        std::size_t Expected;
    } cases[] = {
        {kNfs, "", microseconds(0), microseconds(0), kFilesInFlight},
        {kFuse, "fuse.sshfs", microseconds(0), microseconds(0), kFilesInFlight}, // answers quickly from a cache
        {kFuse, "fuse.rclone", microseconds(0), microseconds(0), kFilesInFlight},
        {kFuse, "fuseblk", microseconds(2000), microseconds(2000), 1},      // a stick's NTFS on a busy machine
        {kFuse, "fuse.fusefat", microseconds(2000), microseconds(2000), 1},
        {kFuse, "fuse.unheard-of", microseconds(2000), microseconds(2000), kFilesInFlight}, // slow to every request
        {kFuse, "fuse.unheard-of", microseconds(0), microseconds(2000), kFilesInFlight},    // statfs from a cache
        {kFuse, "fuse.unheard-of", microseconds(0), microseconds(0), 1},                    // a local daemon
        {0xEF53, "", microseconds(2000), microseconds(2000), 1}, // ext4 on a busy disk
    };
    TTempDir t;
    TFd dir(::open(t.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    ASSERT_EQ(::fstat(dir.Get(), &st), 0);
    for (const TCase& c : cases) {
        TShare share;
        share.Type = c.Type;
        share.StatFsTakes = c.StatFsTakes;
        share.LookupTakes = c.LookupTakes;
        if (*c.Mount) {
            share.MountInfo = t / "mountinfo";
            WriteFile(share.MountInfo, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 " + std::to_string(major(st.st_dev)) +
                                           ":" + std::to_string(minor(st.st_dev)) + " / /mnt rw shared:5 - " + c.Mount +
                                           " server:/ rw\n");
        }
        ScopedCalls scoped(&share);
        EXPECT_EQ(FilesInFlightFor(dir.Get()), c.Expected) << "type " << std::hex << c.Type << " " << c.Mount;
    }
}

TEST(InFlight, TheMountTableNamesTheTypeOfADevicesMount)
{
    const std::string table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                              "61 22 0:52 / /home/u/server\\040share rw,nosuid - fuse.sshfs u@host:/srv rw\n"
                              "62 22 0:53 / /media/u/STICK rw - fuseblk /dev/sdb1 rw\n";
    EXPECT_EQ(MountTypeIn(table, makedev(8, 1)), "ext4");
    EXPECT_EQ(MountTypeIn(table, makedev(0, 52)), "fuse.sshfs");
    EXPECT_EQ(MountTypeIn(table, makedev(0, 53)), "fuseblk");
    EXPECT_EQ(MountTypeIn(table, makedev(0, 54)), "");
}

TEST(InFlight, RowsKeepTheWalksOrderWhileSeveralFilesAreWritten)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named partial files" : "unnamed partial files");
        TTempDir t;
        MakeSource(t / "src");
        MakeDirs(t / "one");
        MakeDirs(t / "many");
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        // One by one first: the rows to expect, named as for the other destination.
        TEntryRows oneByOne;
        {
            TShare local;
            local.Type = 0x01021994; // tmpfs
            local.Named = named;
            ScopedCalls scoped(&local);
            ASSERT_EQ(RunCopy({{t / "src"}, {t / "one"}, sfRename, false}, prompt, oneByOne).Status, TRunStatus::Done);
            EXPECT_EQ(local.Most.load(), 1);
        }
        TEntryRows atOnce;
        TShare share;
        share.Named = named;
        {
            ScopedCalls scoped(&share);
            ASSERT_EQ(RunCopy({{t / "src"}, {t / "many"}, sfRename, false}, prompt, atOnce).Status, TRunStatus::Done);
        }
        EXPECT_GT(share.Most.load(), 1) << "files of one folder were written at once";
        EXPECT_GT(share.MostFolders, 1u) << "files of two folders were written at once";
        // A folder gets its source's times after its content, however late that comes.
        for (const char* folder : {"/a", "/a/b"}) {
            const struct timespec src = MTimeOf(t / "src" + folder), copy = MTimeOf(t / "many/src" + folder);
            EXPECT_TRUE(src.tv_sec == copy.tv_sec && src.tv_nsec == copy.tv_nsec) << folder << "'s time";
        }
        ASSERT_EQ(oneByOne.Rows.size(), 1u);
        for (std::string& row : oneByOne.Rows[0])
            row.replace(row.find(t / "one"), (t / "one").size(), t / "many");
        EXPECT_EQ(atOnce.Rows, oneByOne.Rows);
        EXPECT_TRUE(SameTree(t / "src", t / "many/src"));
        EXPECT_EQ(PartialsBelow(t / "many/src"), std::vector<std::string>{});
        // Again: every name is taken now, and the numbered names are found one by one,
        // in the walk's order, as a run one file at a time finds them.
        TEntryRows again, againOne;
        {
            ScopedCalls scoped(&share);
            ASSERT_EQ(RunCopy({{t / "src"}, {t / "many"}, sfRename, false}, prompt, again).Status, TRunStatus::Done);
        }
        ASSERT_EQ(RunCopy({{t / "src"}, {t / "one"}, sfRename, false}, prompt, againOne).Status, TRunStatus::Done);
        ASSERT_EQ(againOne.Rows.size(), 1u);
        for (std::string& row : againOne.Rows[0])
            row.replace(row.find(t / "one"), (t / "one").size(), t / "many");
        EXPECT_EQ(again.Rows, againOne.Rows);
    }
}

// Many folders made while files are in flight, more than are held at once: each is still
// reported after the files before it and gets its source's times after its content.
TEST(InFlight, ManyFoldersBehindFilesInFlightKeepTheirOrderAndTimes)
{
    TTempDir t;
    for (const char* top : {"/a", "/b"}) {
        MakeDirs(t / "src" + top);
        for (int i = 0; i < 20; ++i)
            WriteFile(t / "src" + top + "/f" + std::to_string(10 + i), std::string(100, 'x'));
        Path deep = t / "src" + top;
        for (int i = 0; i < 50; ++i) {
            MakeDirs(t / "src" + top + "/e" + std::to_string(10 + i));
            deep += "/n";
            MakeDirs(deep);
        }
    }
    MakeDirs(t / "one");
    MakeDirs(t / "many");
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TEntryRows oneByOne, atOnce;
    {
        TShare local;
        local.Type = 0x01021994; // tmpfs
        ScopedCalls scoped(&local);
        ASSERT_EQ(RunCopy({{t / "src"}, {t / "one"}, sfOverwrite, false}, prompt, oneByOne).Status, TRunStatus::Done);
    }
    TShare share;
    {
        ScopedCalls scoped(&share);
        ASSERT_EQ(RunCopy({{t / "src"}, {t / "many"}, sfOverwrite, false}, prompt, atOnce).Status, TRunStatus::Done);
    }
    ASSERT_EQ(oneByOne.Rows.size(), 1u);
    for (std::string& row : oneByOne.Rows[0])
        row.replace(row.find(t / "one"), (t / "one").size(), t / "many");
    EXPECT_EQ(atOnce.Rows, oneByOne.Rows);
    EXPECT_TRUE(SameTree(t / "src", t / "many/src"));
    for (const char* folder : {"/a", "/b", "/a/e10", "/b/e59", "/a/n", "/b/n/n/n"}) {
        const struct timespec src = MTimeOf(t / "src" + folder), copy = MTimeOf(t / "many/src" + folder);
        EXPECT_TRUE(src.tv_sec == copy.tv_sec && src.tv_nsec == copy.tv_nsec) << folder << "'s time";
    }
}

TEST(InFlight, AStopWhileSeveralAreInFlightLeavesWholeCopiesEachReported)
{
    TTempDir t;
    MakeSource(t / "src");
    MakeDirs(t / "d");
    std::atomic<bool> stop{false};
    TShare share;
    share.Named = true;
    share.Stop = &stop;
    share.StopAtWrite = 12;
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TEntryRows rows;
    TRunResult r;
    {
        ScopedCalls scoped(&share);
        r = RunCopy({{t / "src"}, {t / "d"}, sfOverwrite, false, &stop}, prompt, rows);
    }
    EXPECT_EQ(r.Status, TRunStatus::Stopped);
    EXPECT_EQ(PartialsBelow(t / "d/src"), std::vector<std::string>{});
    std::size_t files = 0;
    for (const char* folder : {"", "/a", "/a/b"})
        for (const std::string& name : Names(t / "d/src" + folder)) {
            const Path copy = t / "d/src" + folder + "/" + name;
            const Path source = t / "src" + folder + "/" + name;
            if (IsFolder(copy))
                continue;
            ++files;
            EXPECT_EQ(Content(copy), Content(source)) << copy << " is whole";
            EXPECT_NE(std::find(rows.Rows.at(0).begin(), rows.Rows.at(0).end(), "0 " + copy), rows.Rows.at(0).end())
                << copy << " is reported";
        }
    EXPECT_GT(files, 0u);
    EXPECT_LT(files, 62u) << "the stop came before the end";
}

// A share that fills up, or is cut off, while several files are in flight: that
// destination stops (full) or fails file by file with the reason (cut off), never
// hangs, leaves no partial file, and the other destination is copied whole.
TEST(InFlight, AShareThatFillsOrIsCutOffFailsThatDestinationAlone)
{
    struct TFailing : TShare {
        Path Under;
        int Error = 0;
        std::atomic<int> Seen{0};
        bool OnShare(int fd) const
        {
            char link[4096] = {};
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            return ::readlink(proc.c_str(), link, sizeof link - 1) > 0 && std::string(link).rfind(Under + "/", 0) == 0;
        }
        int FStatFs(int fd, struct statfs* fs) override
        {
            const int r = ISysCalls::FStatFs(fd, fs);
            if (r == 0 && OnShare(fd))
                fs->f_type = kNfs;
            return r;
        }
        ssize_t PWrite(int fd, const void* b, size_t n, off_t at) override
        {
            if (OnShare(fd) && ++Seen > 5) {
                errno = Error;
                return -1;
            }
            return TShare::PWrite(fd, b, n, at);
        }
        ssize_t CopyFileRange(int, off_t*, int, off_t*, size_t) override
        {
            errno = EXDEV; // as between two file systems: the data goes by PWrite
            return -1;
        }
    };
    for (int error : {ENOSPC, ENOTCONN}) {
        SCOPED_TRACE(error == ENOSPC ? "full" : "cut off");
        TTempDir t;
        MakeSource(t / "src");
        MakeDirs(t / "share");
        MakeDirs(t / "local");
        TFailing calls;
        calls.Named = true;
        calls.Under = t / "share";
        calls.Error = error;
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TEntryRows rows;
        TRunResult r;
        {
            ScopedCalls scoped(&calls);
            r = RunCopy({{t / "src"}, {t / "share", t / "local"}, sfOverwrite, false}, prompt, rows);
        }
        EXPECT_EQ(r.Status, TRunStatus::Failures);
        EXPECT_TRUE(SameTree(t / "src", t / "local/src"));
        EXPECT_EQ(PartialsBelow(t / "share/src"), std::vector<std::string>{});
        ASSERT_FALSE(r.Failures.empty());
        bool named = false;
        for (const TFailure& f : r.Failures) {
            EXPECT_EQ(f.Item.rfind(t / "share", 0), 0u) << f.Item << " fails on the share alone";
            named = named || f.Error == error;
        }
        EXPECT_TRUE(named) << "the reason is given";
        for (const char* folder : {"/a", "/a/b"})
            for (const std::string& name : Names(t / "share/src" + folder)) {
                const Path copy = t / "share/src" + folder + "/" + name;
                if (!IsFolder(copy)) {
                    EXPECT_EQ(Content(copy), Content(t / "src" + folder + "/" + name)) << copy << " is whole";
                }
            }
    }
}

// A copy's times are set through its descriptor before it is placed; only where a rename
// may take them away (a FUSE daemon that may be fusefat's) are they set by name after it,
// a request more per file that a share's daemon (sshfs renames as POSIX does) is spared.
TEST(InFlight, TimesAreSetByNameAfterPlacingOnlyWhereARenameMayResetThem)
{
    struct TCountTimes : TShare {
        std::atomic<int> ByName{0};
        int UtimeNsAt(int dirFd, const char* path, const struct timespec times[2], int flags) override
        {
            ++ByName;
            return TShare::UtimeNsAt(dirFd, path, times, flags);
        }
    };
    for (const char* mount : {"fuse.sshfs", "fuse.fusefat"}) {
        SCOPED_TRACE(mount);
        TTempDir t;
        MakeDirs(t / "src");
        for (const char* f : {"a", "b", "c"})
            WriteFile(t / ("src/" + std::string(f)), f);
        MakeDirs(t / "d");
        struct stat st {};
        ASSERT_EQ(::stat((t / "d").c_str(), &st), 0);
        TCountTimes share;
        share.Type = kFuse;
        share.Named = true; // partial files by name, renamed into place
        share.MountInfo = t / "mountinfo";
        WriteFile(share.MountInfo, "40 22 " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                                       " / /mnt rw - " + mount + " server:/ rw\n");
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        TRunResult result;
        {
            ScopedCalls scoped(&share);
            result = RunCopy({{t / "src"}, {t / "d"}, sfOverwrite, false}, prompt, display);
        }
        EXPECT_EQ(result.Status, TRunStatus::Done);
        EXPECT_EQ(share.ByName.load(), std::string(mount) == "fuse.sshfs" ? 0 : 3);
        for (const char* f : {"a", "b", "c"}) {
            struct stat copy {}, source {};
            ::stat((t / ("d/src/" + std::string(f))).c_str(), &copy);
            ::stat((t / ("src/" + std::string(f))).c_str(), &source);
            EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec) << f;
        }
    }
}

// Several destinations on one share mount share its files in flight: a helper free while
// one walk makes its folders or waits for its oldest writes for another, so some thread
// writes into both. Each copy is whole and no partial file is left. The source is local
// (quick to read), so each destination has a walk of its own.
TEST(InFlight, DestinationsOnOneMountShareItsFilesInFlight)
{
    struct TWriters : TShare {
        std::mutex Seen;
        std::map<std::thread::id, std::set<std::string>> Into; // the destinations each thread wrote into
        Path Top;
        int FStatFs(int fd, struct statfs* fs) override
        {
            char path[4096];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
            const bool source = n > 0 && std::string(path, static_cast<std::size_t>(n)).rfind(Top + "src", 0) == 0;
            return source ? ISysCalls::FStatFs(fd, fs) : TShare::FStatFs(fd, fs);
        }
        void Saw(int fd)
        {
            const std::string folder = FolderOf(fd);
            if (folder.rfind(Top, 0) != 0)
                return;
            std::lock_guard hold(Seen);
            Into[std::this_thread::get_id()].insert(folder.substr(Top.size(), folder.find('/', Top.size()) - Top.size()));
        }
        ssize_t PWrite(int fd, const void* b, size_t n, off_t at) override { return Saw(fd), TShare::PWrite(fd, b, n, at); }
        ssize_t CopyFileRange(int in, off_t* inAt, int out, off_t* outAt, size_t n) override
        {
            return Saw(out), TShare::CopyFileRange(in, inAt, out, outAt, n);
        }
    };
    TTempDir t;
    MakeSource(t / "src");
    MakeDirs(t / "x");
    MakeDirs(t / "y");
    TWriters share;
    share.Named = true;
    share.Top = t / "";
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TEntryRows rows;
    {
        ScopedCalls scoped(&share);
        ASSERT_EQ(RunCopy({{t / "src"}, {t / "x", t / "y"}, sfOverwrite, false}, prompt, rows).Status, TRunStatus::Done);
    }
    const bool both = std::any_of(share.Into.begin(), share.Into.end(), [](const auto& seen) { return seen.second.size() == 2; });
    EXPECT_TRUE(both) << "no thread wrote into both destinations";
    for (const char* dest : {"x", "y"}) {
        EXPECT_TRUE(SameTree(t / "src", t / dest + "/src")) << dest;
        EXPECT_EQ(PartialsBelow(t / dest + "/src"), std::vector<std::string>{}) << dest;
    }
}
