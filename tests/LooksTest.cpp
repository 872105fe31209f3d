// Requests a copy spares on a share, and the cases each spared one must still catch. In a
// folder the walk made, a copy that replaces looks at its name first only where a copy of
// the run's own could be found under it (two names that fold together on a file system that
// folds case: README then readme); the new partial file's owner and bits are taken as its
// create left them with the kernel, not asked of the server again.
#include "CopyRun.h"
#include "Fd.h"
#include "PartialFile.h"
#include "PlacedHere.h"
#include "PolicyCopy.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

constexpr unsigned long kNfs = 0x6969;

// A share as the engine sees it (statfs says NFS: files in flight, named partial files),
// counting the looks at each name (lstat by name) and the fstats of files it creates.
struct TCountingShare : ISysCalls {
    explicit TCountingShare(std::string dest) : Dest(std::move(dest)) {}
    std::string Dest; // the destination: looks in folders below it are counted
    std::mutex Lock;
    std::map<std::string, int> Looks;
    std::set<int> Created;
    std::atomic<int> CreatedStats{0};
    int FStatFs(int fd, struct statfs* fs) override
    {
        const int r = ISysCalls::FStatFs(fd, fs);
        if (r == 0)
            fs->f_type = static_cast<decltype(fs->f_type)>(kNfs);
        return r;
    }
    int FStatAt(int dirFd, const char* path, struct stat* st, int flags) override
    {
        if (Below(dirFd)) {
            std::lock_guard hold(Lock);
            ++Looks[path];
        }
        return ISysCalls::FStatAt(dirFd, path, st, flags);
    }
    int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
    {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        const int fd = ISysCalls::OpenAt(dirFd, path, flags, mode);
        if (fd >= 0 && (flags & O_CREAT)) {
            std::lock_guard hold(Lock);
            Created.insert(fd);
        }
        return fd;
    }
    int Close(int fd) override
    {
        {
            std::lock_guard hold(Lock);
            Created.erase(fd);
        }
        return ISysCalls::Close(fd);
    }
    int FStat(int fd, struct stat* st) override
    {
        {
            std::lock_guard hold(Lock);
            if (Created.count(fd))
                ++CreatedStats;
        }
        return ISysCalls::FStat(fd, st);
    }
    bool Below(int dirFd) const
    {
        char path[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dirFd)).c_str(), path, sizeof path - 1);
        return n > 0 && std::string(path, static_cast<std::size_t>(n)).rfind(Dest + "/", 0) == 0;
    }
    int LooksAt(const std::string& name)
    {
        std::lock_guard hold(Lock);
        return Looks[name];
    }
};

TRunResult Overwrite(const Path& src, const Path& dest)
{
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    return RunCopy({{src}, {dest}, sfOverwrite, false}, prompt, display);
}

TEntryJob Job(const std::string& name)
{
    TEntryJob job;
    job.Name = name;
    job.Source.Name = job.Name.c_str();
    return job;
}

} // namespace

TEST(Looks, NamesFoldPlainlyOnlyWhereEveryCaseRuleAgrees)
{
    for (const char* plain : {"README", "a.txt", "File 2.tar.gz", "报告.docx", "第一章（草稿）.txt", "１２３",
                              "x-y_z", "中文 名"})
        EXPECT_TRUE(FoldsPlainly(plain)) << plain;
    for (const char* other : {"Äpfel", "über.txt", "\xE2\x84\xAA", /* the Kelvin sign */ "ｆｕｌｌ", "かな",
                              "한글", "LONGFI~1.TXT", "trailing.", "trailing ", "\xC3", "\xE4\xB8", "\xF0\x80\x80\x80",
                              "\xF0\x84\xB8\x80" /* 一 spelled in four bytes */})
        EXPECT_FALSE(FoldsPlainly(other)) << other;
}

TEST(Looks, NamesThatMayBeOneShareAKey)
{
    EXPECT_EQ(FoldKey("README.txt"), FoldKey("readme.TXT"));
    EXPECT_NE(FoldKey("readme.txt"), FoldKey("readme.md"));
    EXPECT_EQ(FoldKey("Übersicht.pdf"), FoldKey("übersicht.pdf"));
    EXPECT_EQ(FoldKey("\xC3\x9C" "bersicht.pdf"), FoldKey("U\xCC\x88" "bersicht.pdf")) << "composed or not";
    EXPECT_NE(FoldKey("报告.docx"), FoldKey("总结.docx")) << "characters without case are kept";
    EXPECT_EQ(FoldKey("报告.docx"), "报告.docx");
    for (const char* any : {"\xE2\x84\xAA", "\xEF\xAC\x81le", "\xC5\xBF", "\xC4\xB1", "\xC3", "\xC0\xAE"})
        EXPECT_EQ(FoldKey(any), "") << any;
}

TEST(Looks, APlacedNameMayHoldOnlyNamesThatFoldToIt)
{
    TPlacedHere placed;
    EXPECT_FALSE(placed.MayHoldOurs("readme"));
    placed.Add("README", {1, 2});
    EXPECT_TRUE(placed.MayHoldOurs("readme"));
    EXPECT_TRUE(placed.MayHoldOurs("ReadMe"));
    EXPECT_FALSE(placed.MayHoldOurs("readme.txt"));
    EXPECT_TRUE(placed.MayHoldOurs("ä")) << "a name that does not fold plainly is always looked at";
    placed.Add("Ä", {1, 3});
    EXPECT_TRUE(placed.MayHoldOurs("readme.txt")) << "after a name that does not fold plainly, every name";
}

TEST(Looks, EntriesWrittenAtOnceAreCutWhereNamesFoldTogether)
{
    std::vector<TEntryJob> jobs;
    for (const char* name : {"README", "b.txt", "readme", "c", "Ö", "d", "\xE2\x84\xAA", "e", "B.TXT", "o\xCC\x88"})
        jobs.push_back(Job(name));
    const std::vector<std::vector<TEntryJob>> runs = RunsApart(std::move(jobs));
    std::vector<std::vector<std::string>> names;
    for (const std::vector<TEntryJob>& run : runs) {
        names.emplace_back();
        for (const TEntryJob& job : run) {
            names.back().push_back(job.Name);
            EXPECT_EQ(job.Source.Name, job.Name.c_str()) << "the source's name is its own";
        }
    }
    // Ö and o with a combining diaeresis may be one name (a share that normalizes); the
    // Kelvin sign may be k, or anything else: it goes alone.
    EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"README", "b.txt"},
                                                            {"readme", "c", "Ö", "d"},
                                                            {"\xE2\x84\xAA"},
                                                            {"e", "B.TXT", "o\xCC\x88"}}));
    EXPECT_EQ(RunsApart({}).size(), 0u);
}

// On a share, into a folder the walk made, overwrite looks at no name whose folding no
// other name of the folder shares, and asks for no created file's stat; names that fold
// together are looked at, each of them, whether written one after another (the second
// folder: more files than are written at once) or at once.
TEST(Looks, OverwriteIntoAFreshFolderLooksOnlyWhereNamesFoldTogether)
{
    TTempDir t;
    MakeDirs(t / "src/few");
    MakeDirs(t / "src/many");
    for (int i = 0; i < 10; ++i)
        WriteFile(t / ("src/few/f" + std::to_string(i)), std::string(static_cast<std::size_t>(i), 'x'));
    WriteFile(t / "src/few/README", "upper");
    WriteFile(t / "src/few/readme", "lower");
    for (int i = 0; i < 300; ++i)
        WriteFile(t / ("src/many/g" + std::to_string(i)), "g");
    WriteFile(t / "src/many/Late", "upper");
    WriteFile(t / "src/many/g0-", "g");
    WriteFile(t / "src/many/late", "lower");
    MakeDirs(t / "d");
    TCountingShare share(t / "d");
    TRunResult r;
    {
        ScopedCalls scoped(&share);
        r = Overwrite(t / "src", t / "d");
    }
    ASSERT_EQ(r.Status, TRunStatus::Done) << (r.Failures.empty() ? "" : r.Failures[0].Reason);
    EXPECT_EQ(share.CreatedStats.load(), 0) << "no created file's stat is asked of the share again";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(share.LooksAt("f" + std::to_string(i)), 0) << "f" << i;
    EXPECT_EQ(share.LooksAt("g7"), 0);
    EXPECT_GE(share.LooksAt("README") + share.LooksAt("readme"), 1) << "the pair is looked at";
    EXPECT_GE(share.LooksAt("late"), 1) << "the second of a pair, written after the first was placed";
    // Here, on a file system that does not fold, both of each pair are copied.
    EXPECT_EQ(ReadFile(t / "d/src/few/README"), "upper");
    EXPECT_EQ(ReadFile(t / "d/src/few/readme"), "lower");
    EXPECT_EQ(ReadFile(t / "d/src/many/late"), "lower");
}

// What the spared look was for: on a file system that folds case, a copy written without
// looking would replace the run's own copy under the other spelling. With files in
// flight (the stick taken for a share), README and readme, Late and late (far apart in
// their folder) are still refused as one name, never merged in silence.
TEST(Looks, OnAStickThatFoldsCaseThePairIsStillRefusedWithFilesInFlight)
{
    TTempDir t;
    const std::string image = t / "stick.img", mnt = t / "stick";
    MakeDirs(mnt);
    if (::access("/dev/fuse", F_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse";
    if (std::system(("truncate -s 64M " + image + " && PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.vfat -F 32 " + image +
                     " >/dev/null 2>&1 && fusefat -o rw+ " + image + " " + mnt + " >/dev/null 2>&1")
                        .c_str()) != 0)
        GTEST_SKIP() << "mkfs.vfat or fusefat missing or refused";
    struct TUnmount {
        std::string At;
        ~TUnmount()
        {
            [[maybe_unused]] const int r =
                std::system(("fusermount -u " + At + " >/dev/null 2>&1 || umount -l " + At).c_str());
        }
    } unmount{mnt};
    MakeDirs(t / "src/many");
    WriteFile(t / "src/README", "upper");
    WriteFile(t / "src/readme", "lower");
    WriteFile(t / "src/many/Late", "upper");
    for (int i = 0; i < 150; ++i)
        WriteFile(t / ("src/many/g" + std::to_string(i)), "g");
    WriteFile(t / "src/many/late", "lower");
    TCountingShare share(mnt + "/d");
    TRunResult r;
    {
        ScopedCalls scoped(&share);
        MakeDirs(mnt + "/d");
        r = Overwrite(t / "src", mnt + "/d");
    }
    std::set<std::string> refused;
    for (const TFailure& f : r.Failures) {
        refused.insert(f.Item);
        EXPECT_EQ(f.Reason, tx::kReasonNameCollision) << f.Item;
    }
    EXPECT_EQ(refused, (std::set<std::string>{mnt + "/d/src/readme", mnt + "/d/src/many/late"}));
    EXPECT_EQ(ReadFile(mnt + "/d/src/README"), "upper");
    EXPECT_EQ(ReadFile(mnt + "/d/src/many/Late"), "upper");
    EXPECT_EQ(ReadFile(mnt + "/d/src/many/g149"), "g");
}
