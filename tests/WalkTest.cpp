// The walkers on open folders: a folder swapped for a link or another folder while a run
// works is never a way out of the tree, any depth works with few descriptors, emptying
// stays on its own mount, stale partial files are cleared, a stop leaves nothing half
// written, and odd source names land under the folder they name.
#include "CopyRun.h"
#include "Emptying.h"
#include "Fd.h"
#include "FolderTree.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

// Every partial file left anywhere below root.
std::vector<std::string> PartialsBelow(const std::string& root)
{
    std::vector<std::string> found;
    std::string cmd = "find '" + root + "' -name '.fanout-partial-*' 2>/dev/null";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p))
            found.emplace_back(line);
        ::pclose(p);
    }
    return found;
}

TRunResult Copy(const std::vector<std::string>& sources, const std::vector<std::string>& dests, TSameFilePolicy policy,
                const std::atomic<bool>* stop = nullptr, TReadSharing share = TReadSharing::WhereItHelps)
{
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    TCopyJob job{sources, dests, policy, false, stop};
    job.ShareReads = share;
    return RunCopy(job, prompt, display);
}

bool ListsFailure(const TRunResult& r, const std::string& item, const std::string& reasonPart)
{
    for (const TFailure& f : r.Failures)
        if (f.Item == item && f.Reason.find(reasonPart) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(Walk, DestinationFolderSwappedForALinkMidCopyIsNeverWrittenThrough)
{
    TTempDir t;
    MakeDirs(t / "src/sub");
    for (int i = 0; i < 40; ++i)
        WriteFile(t / "src/sub/f" + std::to_string(i), "x");
    MakeDirs(t / "outside");
    MakeDirs(t / "d");
    // After the first file lands in d/src/sub, the folder is moved away and a link to an
    // outside folder takes its name.
    struct Swapper : ISysCalls {
        std::string sub, outside;
        int creates = 0;
        int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
        {
            if (CreatesFile(flags) && ++creates == 2) {
                ::rename(sub.c_str(), (sub + "-moved").c_str());
                EXPECT_EQ(::symlink(outside.c_str(), sub.c_str()), 0) << "setup: the swap";
            }
            return ISysCalls::OpenAt(dirFd, path, flags, mode);
        }
    } swapper;
    swapper.sub = t / "d/src/sub";
    swapper.outside = t / "outside";
    {
        ScopedCalls scoped(&swapper);
        Copy({t / "src"}, {t / "d"}, sfOverwrite);
    }
    EXPECT_TRUE(Names(t / "outside").empty()) << "nothing may land where the link points";
    EXPECT_EQ(Names(t / "d/src/sub-moved").size(), 40u) << "the walk keeps writing into the folder it opened";
}

TEST(Walk, SourceFolderSwappedAfterPlanningIsAFailureNotAWayOut)
{
    struct Row {
        const char* name;
        bool asLink; // a link to the outside folder, or the outside folder itself moved in
    };
    for (Row row : {Row{"link", true}, Row{"folder", false}}) {
        TTempDir t;
        MakeDirs(t / "src/sub");
        WriteFile(t / "src/sub/mine", "m");
        MakeDirs(t / "outside");
        WriteFile(t / "outside/secret", "s");
        MakeDirs(t / "d");
        struct Swapper : ISysCalls {
            std::string sub, outside;
            bool asLink = false;
            int opens = 0;
            int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
            {
                // The plan opens "sub" once; the swap comes before the copy opens it.
                if (dirFd != AT_FDCWD && std::string(path) == "sub" && (flags & O_DIRECTORY) && ++opens == 2) {
                    ::rename(sub.c_str(), (sub + "-old").c_str());
                    if (asLink)
                        EXPECT_EQ(::symlink(outside.c_str(), sub.c_str()), 0) << "setup: the swap";
                    else
                        ::rename(outside.c_str(), sub.c_str());
                }
                return ISysCalls::OpenAt(dirFd, path, flags, mode);
            }
        } swapper;
        swapper.sub = t / "src/sub";
        swapper.outside = t / "outside";
        swapper.asLink = row.asLink;
        TRunResult r;
        {
            ScopedCalls scoped(&swapper);
            r = Copy({t / "src"}, {t / "d"}, sfOverwrite);
        }
        EXPECT_EQ(r.Status, TRunStatus::Failures) << row.name;
        EXPECT_TRUE(ListsFailure(r, t / "src/sub", tx::kReasonChanged)) << row.name;
        EXPECT_FALSE(Exists(t / "d/src/sub/secret")) << row.name;
    }
}

namespace {

// Makes root/d/d/.../d, depth levels, through descriptors (the path is far past PATH_MAX).
void MakeDeepTree(const std::string& root, int depth)
{
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        ::mkdirat(fd, "d", 0755);
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(::write(leaf, "deep", 4), 4) << "setup: the deepest file";
    ::close(leaf);
    ::close(fd);
}

// How deep root/d/d/... goes, and whether the last level holds "leaf" with "deep".
int DepthOf(const std::string& root, bool& leafOk)
{
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    int depth = 0;
    for (;;) {
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0)
            break;
        ::close(fd);
        fd = next;
        ++depth;
    }
    char buf[8] = {};
    int leaf = ::openat(fd, "leaf", O_RDONLY);
    leafOk = leaf >= 0 && ::read(leaf, buf, sizeof buf) == 4 && std::string(buf) == "deep";
    if (leaf >= 0)
        ::close(leaf);
    ::close(fd);
    return depth;
}

} // namespace

TEST(Walk, HundredThousandLevelsCopyAndEmptyWithFewDescriptors)
{
    // Sanitizer builds, a hundred times slower, take a shallower tree (FANOUT_TEST_DEPTH).
    const char* depthSetting = std::getenv("FANOUT_TEST_DEPTH");
    const int kDepth = depthSetting ? std::atoi(depthSetting) : 100000;
    TTempDir base;
    // On a tmpfs where the machine allows it: the disk's journal makes 300,000 folder
    // creations and removals slow, and speed is not what this test is about.
    struct TUnmount {
        std::string at;
        bool mounted = false;
        ~TUnmount()
        {
            if (mounted)
                ::umount2(at.c_str(), MNT_DETACH);
        }
    } fs{base / "fs"};
    MakeDirs(fs.at);
    fs.mounted = ::mount("tmpfs", fs.at.c_str(), "tmpfs", 0, "size=2g") == 0;
    struct TSub {
        std::string root;
        std::string operator/(const std::string& rel) const { return root + "/" + rel; }
        const std::string& Path() const { return root; }
    } t{fs.at};
    MakeDirs(t / "src");
    MakeDirs(t / "d");
    MakeDeepTree(t / "src", kDepth);
    // In a child, so the descriptor limit binds the walk and nothing else.
    pid_t child = ::fork();
    if (child == 0) {
        struct rlimit lim {256, 256};
        ::setrlimit(RLIMIT_NOFILE, &lim);
        TRunResult r = Copy({t / "src"}, {t / "d"}, sfOverwrite);
        if (r.Status != TRunStatus::Done)
            ::_exit(10);
        bool leafOk = false;
        if (DepthOf(t / "d/src", leafOk) != kDepth || !leafOk)
            ::_exit(11);
        TScriptedPrompt prompt;
        TRunContext run(prompt);
        EmptyFolder(t / "d", {}, run);
        ::_exit(run.Failures.empty() ? 0 : 12);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: copy failed, 11: copy incomplete, 12: emptying failed";
    EXPECT_TRUE(Names(t / "d").empty());
}

// Many destinations each keep only as many folders open as the limit allows them.
TEST(Walk, ManyDeepDestinationsStayWithinTheDescriptorLimit)
{
    TTempDir t;
    MakeDirs(t / "src");
    MakeDeepTree(t / "src", 30);
    std::vector<std::string> dests;
    for (int i = 0; i < 60; ++i) {
        dests.push_back(t / ("d" + std::to_string(i)));
        MakeDirs(dests.back());
    }
    pid_t child = ::fork();
    if (child == 0) {
        struct rlimit lim {512, 512};
        ::setrlimit(RLIMIT_NOFILE, &lim);
        TRunResult r = Copy({t / "src"}, dests, sfOverwrite);
        for (const auto& f : r.Failures)
            std::fprintf(stderr, "%s: %s\n", f.Item.c_str(), f.Reason.c_str());
        ::_exit(r.Status == TRunStatus::Done && r.Failures.empty() ? 0 : 10);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy failed within 512 descriptors";
    bool leafOk = false;
    EXPECT_EQ(DepthOf(dests.back() + "/src", leafOk), 30);
    EXPECT_TRUE(leafOk);
}

TEST(Walk, EmptyingLeavesAMountInsideAloneAndListsIt)
{
    TTempDir t;
    MakeDirs(t / "outside");
    WriteFile(t / "outside/precious", "p");
    MakeDirs(t / "d/mnt");
    WriteFile(t / "d/other", "o");
    if (::mount((t / "outside").c_str(), (t / "d/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here (" << std::strerror(errno) << ")";
    TScriptedPrompt prompt;
    TRunContext run(prompt);
    EmptyFolder(t / "d", {}, run);
    ::umount2((t / "d/mnt").c_str(), MNT_DETACH);
    EXPECT_EQ(ReadFile(t / "outside/precious"), "p");
    EXPECT_FALSE(Exists(t / "d/other"));
    ASSERT_EQ(run.Failures.size(), 1u);
    EXPECT_EQ(run.Failures[0].Item, t / "d/mnt");
    EXPECT_EQ(run.Failures[0].Reason, tx::kReasonMountPoint);
}

TEST(Walk, CopyDoesNotWriteIntoAMountPointInTheDestination)
{
    TTempDir t;
    MakeDirs(t / "src");
    WriteFile(t / "src/f", "new");
    MakeDirs(t / "outside");
    WriteFile(t / "outside/f", "old");
    MakeDirs(t / "d/src");
    if (::mount((t / "outside").c_str(), (t / "d/src").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here (" << std::strerror(errno) << ")";
    TRunResult r = Copy({t / "src"}, {t / "d"}, sfOverwrite);
    ::umount2((t / "d/src").c_str(), MNT_DETACH);
    EXPECT_EQ(ReadFile(t / "outside/f"), "old");
    EXPECT_TRUE(ListsFailure(r, t / "d/src", tx::kReasonMountPoint));
}

namespace {

std::string HostName()
{
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

std::string OwnStartTime()
{
    std::string stat = ReadFile("/proc/self/stat");
    std::size_t at = stat.rfind(')');
    int field = 2;
    for (++at; at < stat.size() && field < 22; ++at)
        if (stat[at] == ' ')
            ++field;
    return stat.substr(at, stat.find(' ', at) - at);
}

} // namespace

// Only a partial file this program made is ever removed: a stale name and the mark. A
// user's own file that only looks like one stays, and a source so named is content.
TEST(Walk, StalePartialFilesAreRemovedLiveOnesAndLookAlikesAreLeft)
{
    TTempDir t;
    MakeDirs(t / "src/sub");
    WriteFile(t / "src/sub/real", "r");
    const std::string host = HostName();
    const std::string dead = std::string(kPartialPrefix) + host + "-999999999-12345-0";
    const std::string unmarked = std::string(kPartialPrefix) + host + "-999999999-12345-1";
    const std::string live = std::string(kPartialPrefix) + host + "-" + std::to_string(::getpid()) + "-" + OwnStartTime() + "-7";
    const std::string foreign = std::string(kPartialPrefix) + "another-host-1-2-3";
    const std::string odd = std::string(kPartialPrefix) + "not-our-form";
    const std::string own = std::string(kPartialPrefix) + host + "-999999999-12345-2";
    WriteFile(t / "src/sub/" + own, "a user's own file");
    MakeDirs(t / "d/src/sub");
    for (const std::string& name : {dead, unmarked, live, foreign, odd})
        WriteFile(t / "d/src/sub/" + name, "partial");
    for (const std::string& name : {dead, live, foreign, odd})
        if (!MarkAsPartial(t / "d/src/sub/" + name))
            GTEST_SKIP() << "the file system here keeps no user attributes";
    TRunResult r = Copy({t / "src"}, {t / "d"}, sfOverwrite);
    EXPECT_EQ(r.Status, TRunStatus::Done);
    EXPECT_FALSE(Exists(t / "d/src/sub/" + dead)) << "stale: its process is gone, and it is marked";
    EXPECT_EQ(ReadFile(t / "d/src/sub/" + unmarked), "partial") << "no mark: not provably ours";
    EXPECT_TRUE(Exists(t / "d/src/sub/" + live)) << "a live run's file stays";
    EXPECT_TRUE(Exists(t / "d/src/sub/" + foreign)) << "another host's file stays";
    EXPECT_TRUE(Exists(t / "d/src/sub/" + odd));
    EXPECT_EQ(ReadFile(t / "d/src/sub/real"), "r");
    EXPECT_EQ(ReadFile(t / "src/sub/" + own), "a user's own file") << "a source is only read";
    EXPECT_EQ(ReadFile(t / "d/src/sub/" + own), "a user's own file") << "and copied like any other file";

    // A second run leaves the user's file alone too, though it now lies in a destination.
    Copy({t / "src"}, {t / "d"}, sfSkip);
    EXPECT_EQ(ReadFile(t / "d/src/sub/" + own), "a user's own file");
    EXPECT_EQ(ReadFile(t / "d/src/sub/" + unmarked), "partial");
}

// Where the file system keeps no marks (FAT, many FUSE file systems), a file with a stale
// partial name may be a partial file a killed run left or a user's own: it is left, and the
// run lists it so the user can decide.
TEST(Walk, WithoutMarksAStalePartialNameIsLeftAndListed)
{
    struct NoMarks : ISysCalls {
        ssize_t FGetXattr(int, const char*, void*, size_t) override
        {
            errno = ENOTSUP;
            return -1;
        }
        int FSetXattr(int, const char*, const void*, size_t, int) override
        {
            errno = ENOTSUP;
            return -1;
        }
    } noMarks;
    TTempDir t;
    MakeDirs(t / "src");
    MakeDirs(t / "d/src");
    WriteFile(t / "src/f", "f");
    const std::string stale = std::string(kPartialPrefix) + HostName() + "-999999999-12345-0";
    const std::string live = std::string(kPartialPrefix) + HostName() + "-" + std::to_string(::getpid()) + "-" + OwnStartTime() + "-7";
    for (const std::string& name : {stale, live}) {
        WriteFile(t / "d/" + name, "top");
        WriteFile(t / "d/src/" + name, "below");
    }
    ScopedCalls scoped(&noMarks);
    TRunResult r = Copy({t / "src"}, {t / "d"}, sfOverwrite);
    EXPECT_EQ(r.Status, TRunStatus::Done);
    EXPECT_EQ(ReadFile(t / "d/" + stale), "top");
    EXPECT_EQ(ReadFile(t / "d/src/" + stale), "below");
    EXPECT_EQ(r.PartialsLeft, (std::vector<std::string>{t / "d/" + stale, t / "d/src/" + stale}))
        << "a live run's file is no leftover";
}

// The mark is on a partial file while it is one, and on no copy once placed, whichever way
// it was placed; a source's mark is never copied either.
TEST(Walk, PartialFilesAreMarkedAndCopiesAreNot)
{
    TTempDir t;
    MakeDirs(t / "d");
    {
        TFd dir(::open(t.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        TPartialFile partial;
        ASSERT_EQ(partial.Create(dir.Get(), 0600), 0);
        if (!HasPartialMark(t / partial.Name()))
            GTEST_SKIP() << "the file system here keeps no user attributes";
        char value[256] = {};
        EXPECT_EQ(::getxattr((t / partial.Name()).c_str(), kPartialMark, value, sizeof value - 1),
                  static_cast<ssize_t>(partial.Name().size()));
        EXPECT_EQ(partial.Name(), value);
        EXPECT_TRUE(IsStalePartial(dir.Get(), partial.Name().c_str()) == false) << "its process runs";
        partial.Unmark();
        EXPECT_FALSE(HasPartialMark(t / partial.Name()));
    }
    WriteFile(t / "new", "new");
    WriteFile(t / "replaced", "new");
    WriteFile(t / "d/replaced", "old");
    ASSERT_TRUE(MarkAsPartial(t / "new"));
    EXPECT_EQ(Copy({t / "new", t / "replaced"}, {t / "d"}, sfOverwrite).Status, TRunStatus::Done);
    for (const char* name : {"d/new", "d/replaced"}) {
        EXPECT_EQ(ReadFile(t / name), "new") << name;
        EXPECT_FALSE(HasPartialMark(t / name)) << name;
    }
}

TEST(Walk, StopAtRandomMomentsLeavesNoPartialAndWholeFiles)
{
    std::mt19937 random(20261216);
    for (int round = 0; round < 25; ++round) {
        TTempDir t;
        MakeDirs(t / "src/a/b");
        // Files each destination copies itself, and large ones read once for all.
        const std::string content(round % 2 ? 300000 : (3 << 20), 'z');
        for (int i = 0; i < 6; ++i) {
            WriteFile(t / "src/f" + std::to_string(i), content);
            WriteFile(t / "src/a/b/g" + std::to_string(i), content);
        }
        // Three destinations on one disk: two workers, one walking for two of them.
        for (const char* d : {"d1", "d2", "d3"})
            MakeDirs(t / d);
        std::atomic<bool> stop{false};
        // The stop arrives between two chunks of data at a random place in the run.
        struct Stopper : ISysCalls {
            std::atomic<bool>* stop;
            std::atomic<int> left{0}; // counted down by every worker
            ssize_t CopyFileRange(int i, off_t* io, int o, off_t* oo, size_t n) override
            {
                if (--left == 0)
                    stop->store(true);
                return ISysCalls::CopyFileRange(i, io, o, oo, std::min<size_t>(n, 65536));
            }
            ssize_t PRead(int fd, void* b, size_t n, off_t at) override
            {
                if (--left == 0)
                    stop->store(true);
                return ISysCalls::PRead(fd, b, n, at);
            }
        } stopper;
        stopper.stop = &stop;
        stopper.left.store(std::uniform_int_distribution<int>(1, round % 2 ? 150 : 12)(random)); // 12 large files, one read each
        TRunResult r;
        {
            ScopedCalls scoped(&stopper);
            r = Copy({t / "src"}, {t / "d1", t / "d2", t / "d3"}, sfOverwrite, &stop,
                     round % 2 ? TReadSharing::Never : TReadSharing::Always);
        }
        ASSERT_EQ(r.Status, TRunStatus::Stopped) << "round " << round;
        EXPECT_FALSE(r.StoppedAt.empty());
        EXPECT_TRUE(PartialsBelow(t.Path()).empty()) << "round " << round;
        for (const char* d : {"d1", "d2", "d3"})
            for (int i = 0; i < 6; ++i)
                for (const std::string& f : {t / d + "/src/f" + std::to_string(i), t / d + "/src/a/b/g" + std::to_string(i)})
                    if (Exists(f)) {
                        EXPECT_EQ(ReadFile(f).size(), content.size()) << f;
                    }
    }
}

TEST(Walk, AnExceptionThroughACopyRemovesItsPartialFile)
{
    TTempDir t;
    WriteFile(t / "src", std::string(100000, 'q'));
    struct Thrower : ISysCalls {
        ssize_t CopyFileRange(int, off_t*, int, off_t*, size_t) override { throw std::bad_alloc(); }
    } thrower;
    {
        ScopedCalls scoped(&thrower);
        EXPECT_THROW(CopyOneFile(t / "src", t / "dst", false), std::bad_alloc);
    }
    EXPECT_EQ(Names(t.Path()), std::vector<std::string>{"src"});
}

TEST(Walk, DotAndDotDotSourcesAreCopiedUnderTheFolderTheyName)
{
    struct Row {
        const char* listed; // relative to the fixture
        const char* landsAs;
    };
    for (Row row : {Row{"a/src/..", "a"}, Row{"a/src/.", "src"}, Row{"a/src/../src/./", "src"}}) {
        TTempDir t;
        MakeDirs(t / "a/src");
        WriteFile(t / "a/src/f", "f");
        MakeDirs(t / "top/d");
        WriteFile(t / "top/f", "keep");
        TRunResult r = Copy({t / row.listed}, {t / "top/d"}, sfOverwrite);
        EXPECT_EQ(r.Status, TRunStatus::Done) << row.listed;
        EXPECT_EQ(Names(t / "top/d"), std::vector<std::string>{row.landsAs}) << row.listed;
        EXPECT_EQ(ReadFile(t / "top/f"), "keep") << row.listed;
    }
}

TEST(Walk, FullDiskStopsThatDestinationWithOneCountAndTheOthersGoOn)
{
    TTempDir t;
    MakeDirs(t / "src");
    for (int i = 0; i < 30; ++i)
        WriteFile(t / "src/f" + std::to_string(i), std::string(20000, 'y'));
    MakeDirs(t / "small");
    MakeDirs(t / "big");
    if (::mount("tmpfs", (t / "small").c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    // The space check sees it coming; going on anyway meets the full disk.
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    prompt.ExpectPart(TPromptKind::Confirm, DisplayPath(t / "small"), true);
    TRecordingDisplay display;
    TRunResult r = RunCopy({{t / "src"}, {t / "small", t / "big"}, sfOverwrite, false}, prompt, display);
    ::umount2((t / "small").c_str(), MNT_DETACH);
    EXPECT_EQ(Names(t / "big/src").size(), 30u);
    ASSERT_LE(r.Failures.size(), 2u) << "one failed file and one line for the rest, not one per file";
    EXPECT_NE(r.Failures.back().Reason.find("项未复制"), std::string::npos) << r.Failures.back().Reason;
}
