// Files that are already the same are left alone: a target with the source's size and
// modification time, as finely as the destination's file system keeps times, is
// "unchanged" under every policy, and a second identical run writes nothing at all.
#include "CopyRun.h"
#include "Decisions.h"
#include "DryRun.h"
#include "SysCalls.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace fanout;
using namespace fanout::test;

namespace {

struct timespec At(long long sec, long nsec) { return {static_cast<time_t>(sec), nsec}; }

// Counts every call that would change a destination.
struct CountWrites : ISysCalls {
    std::atomic<int> calls{0};
    int OpenAt(int dir, const char* path, int flags, mode_t mode) override
    {
        if (CreatesFile(flags) || (flags & (O_WRONLY | O_RDWR)))
            ++calls;
        return ISysCalls::OpenAt(dir, path, flags, mode);
    }
    ssize_t Write(int fd, const void* b, size_t n) override { return ++calls, ISysCalls::Write(fd, b, n); }
    ssize_t PWrite(int fd, const void* b, size_t n, off_t at) override { return ++calls, ISysCalls::PWrite(fd, b, n, at); }
    ssize_t CopyFileRange(int i, off_t* io, int o, off_t* oo, size_t n) override
    {
        return ++calls, ISysCalls::CopyFileRange(i, io, o, oo, n);
    }
    // A folder that is there already is entered after a mkdir that makes nothing (EEXIST).
    int MkDirAt(int dir, const char* path, mode_t mode) override
    {
        const int made = ISysCalls::MkDirAt(dir, path, mode);
        if (made == 0)
            ++calls;
        return made;
    }
    int RenameAt(int a, const char* b, int c, const char* d, unsigned f) override
    {
        return ++calls, ISysCalls::RenameAt(a, b, c, d, f);
    }
    int LinkAt(int a, const char* b, int c, const char* d, int f) override { return ++calls, ISysCalls::LinkAt(a, b, c, d, f); }
    int UnlinkAt(int dir, const char* path, int f) override { return ++calls, ISysCalls::UnlinkAt(dir, path, f); }
    int FutimeNs(int fd, const struct timespec t[2]) override { return ++calls, ISysCalls::FutimeNs(fd, t); }
    int UtimeNsAt(int dir, const char* p, const struct timespec t[2], int f) override
    {
        return ++calls, ISysCalls::UtimeNsAt(dir, p, t, f);
    }
    int FChmod(int fd, mode_t m) override { return ++calls, ISysCalls::FChmod(fd, m); }
    int FChown(int fd, uid_t u, gid_t g) override { return ++calls, ISysCalls::FChown(fd, u, g); }
};

TRunResult CopyAll(const std::vector<std::string>& sources, const std::vector<std::string>& dests, TSameFilePolicy policy,
               bool skipIdentical)
{
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    TCopyJob job{sources, dests, policy, false};
    job.SkipIdentical = skipIdentical;
    return RunCopy(job, prompt, display);
}

void SetTime(const std::string& path, struct timespec mtime)
{
    const struct timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

} // namespace

// Times compared as finely as each file system keeps them.
TEST(SkipIdentical, TimesComparedToTheFileSystemsPrecision)
{
    struct Row {
        unsigned long fsType;
        off_t sourceSize, targetSize;
        struct timespec source, target;
        bool same;
    };
    const unsigned long kFat = 0x4d44, kExfat = 0x2011BAB0, kNtfs = 0x7366746e, kTmpfs = 0x01021994,
                        kFuse = 0x65735546;
    const Row rows[] = {
        {kTmpfs, 5, 5, At(100, 5), At(100, 5), true},
        {kTmpfs, 5, 5, At(100, 5), At(100, 6), false},
        {kTmpfs, 5, 6, At(100, 5), At(100, 5), false},
        {kFat, 5, 5, At(101, 999999999), At(100, 0), true}, // FAT keeps even seconds
        {kFat, 5, 5, At(102, 0), At(100, 0), false},
        {kFat, 5, 4, At(100, 0), At(100, 0), false},
        {kExfat, 1, 1, At(100, 19999999), At(100, 10000000), true}, // 10 ms
        {kExfat, 1, 1, At(100, 20000000), At(100, 10000000), false},
        {kNtfs, 1, 1, At(100, 199), At(100, 100), true}, // 100 ns
        {kNtfs, 1, 1, At(100, 200), At(100, 100), false},
        {kFuse, 1, 1, At(100, 7), At(100, 7), true},
        {kFuse, 1, 1, At(101, 500), At(100, 0), true}, // a FAT stick through FUSE
        {kFuse, 1, 1, At(101, 500), At(101, 0), true},  // exfat-fuse keeps whole seconds
        {kFuse, 1, 1, At(101, 25000000), At(101, 20000000), true}, // exFAT's 10 ms
        {kFuse, 1, 1, At(101, 500), At(100, 1), false},
        {kFuse, 1, 1, At(101, 500), At(101, 400), false},
        {kTmpfs, 1, 1, At(-1, 999999999), At(-1, 999999999), true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SameSizeAndTime(row.sourceSize, row.source, row.targetSize, row.target, TimeKeepingOf(row.fsType)),
                  row.same)
            << std::hex << row.fsType << std::dec << " " << row.source.tv_sec << "." << row.source.tv_nsec << " vs "
            << row.target.tv_sec << "." << row.target.tv_nsec;
}

// What is left alone is decided before the policy: never the source itself, never what
// this run placed, only a regular file for a file and a symbolic link for a link.
TEST(SkipIdentical, OnlyAnOtherFileOrLinkOfTheSourcesKindIsLeftAlone)
{
    const TTargetKind file = TTargetKind::File, link = TTargetKind::Link;
    EXPECT_TRUE(LeftUnchanged(true, file, {TTargetKind::File, 0644, false, false}, true));
    EXPECT_FALSE(LeftUnchanged(false, file, {TTargetKind::File, 0644, false, false}, true)) << "the option is off";
    EXPECT_FALSE(LeftUnchanged(true, file, {TTargetKind::File, 0644, false, false}, false)) << "not the same";
    EXPECT_FALSE(LeftUnchanged(true, file, {TTargetKind::File, 0644, true, false}, true)) << "the source itself";
    EXPECT_FALSE(LeftUnchanged(true, file, {TTargetKind::File, 0644, false, true}, true)) << "placed by this run";
    EXPECT_FALSE(LeftUnchanged(true, file, {TTargetKind::Link, 0777, false, false}, true));
    EXPECT_FALSE(LeftUnchanged(true, file, {TTargetKind::Folder, 0755, false, false}, true));
    EXPECT_TRUE(LeftUnchanged(true, link, {TTargetKind::Link, 0777, false, false}, true)) << "the same link text";
    EXPECT_FALSE(LeftUnchanged(true, link, {TTargetKind::Link, 0777, false, false}, false)) << "another text";
    EXPECT_FALSE(LeftUnchanged(false, link, {TTargetKind::Link, 0777, false, false}, true)) << "the option is off";
    EXPECT_FALSE(LeftUnchanged(true, link, {TTargetKind::Link, 0777, true, false}, true)) << "the source itself";
    EXPECT_FALSE(LeftUnchanged(true, link, {TTargetKind::Link, 0777, false, true}, true)) << "placed by this run";
    EXPECT_FALSE(LeftUnchanged(true, link, {TTargetKind::File, 0644, false, false}, true)) << "a file for a link";
    EXPECT_FALSE(LeftUnchanged(true, TTargetKind::Folder, {TTargetKind::Folder, 0755, false, false}, true));
}

// A symbolic link whose target text is the source link's is the same already: left as
// it is under every policy (not replaced, not asked about, no link_1 beside it), by the
// run and in its preview alike; a link with another text is the policy's.
TEST(SkipIdentical, AnIdenticalLinkIsLeftAsItIs)
{
    struct Row {
        TSameFilePolicy policy;
        TEntryOutcome other;       // what becomes of the link whose text differs
        TDryAction otherPreviewed; // and what the preview says of it
    };
    const Row rows[] = {
        {sfRename, TEntryOutcome::Renamed, TDryAction::Rename},
        {sfOverwrite, TEntryOutcome::Replaced, TDryAction::Replace},
        {sfSkip, TEntryOutcome::Skipped, TDryAction::Skip},
        {sfAsk, TEntryOutcome::Replaced, TDryAction::Ask},
    };
    for (const Row& row : rows) {
        TTempDir t;
        MakeDirs(t / "src");
        MakeLink("../shared/notes.txt", t / "src/same");
        MakeLink("other", t / "src/moved");
        MakeDirs(t / "d/src");
        MakeLink("../shared/notes.txt", t / "d/src/same");
        MakeLink("before", t / "d/src/moved");
        struct stat before {};
        ASSERT_EQ(::lstat((t / "d/src/same").c_str(), &before), 0);

        TCopyJob job{{t / "src"}, {t / "d"}, row.policy, false};
        job.SkipIdentical = true;
        const TDryRun dry = DryRun(BuildPlan(job.Sources), job);
        ASSERT_EQ(dry.Destinations.size(), 1u);
        std::vector<std::pair<TDryAction, std::string>> previewed;
        for (const TDryRunItem& item : dry.Destinations[0].Items)
            if (!item.Folder)
                previewed.emplace_back(item.Action, LastNameOf(item.Item));
        EXPECT_EQ(previewed, (std::vector<std::pair<TDryAction, std::string>>{{row.otherPreviewed, "moved"},
                                                                              {TDryAction::Unchanged, "same"}}))
            << row.policy;

        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        if (row.policy == sfAsk)
            prompt.ExpectPart(TPromptKind::Ask, "moved", true);
        TRecordingDisplay display;
        const TRunResult result = RunCopy(job, prompt, display);
        EXPECT_EQ(result.Status, TRunStatus::Done) << row.policy;
        ASSERT_EQ(result.Summary.Destinations.size(), 1u);
        const TDestinationTally& tally = result.Summary.Destinations[0];
        EXPECT_EQ(tally.Unchanged, 1u) << row.policy;
        struct stat after {};
        ASSERT_EQ(::lstat((t / "d/src/same").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << row.policy << ": the identical link was made again";
        EXPECT_EQ(LinkText(t / "d/src/same"), "../shared/notes.txt");
        const std::vector<std::string> names = Names(t / "d/src");
        EXPECT_EQ(std::count(names.begin(), names.end(), "same_1"), 0) << row.policy << ": a numbered twin";
        const std::uint64_t other = row.other == TEntryOutcome::Renamed    ? tally.Renamed
                                    : row.other == TEntryOutcome::Replaced ? tally.Replaced
                                                                           : tally.Skipped;
        EXPECT_EQ(other, 1u) << row.policy << ": the link with another text is the policy's";
    }
}

// A second identical run, under every policy, into several destinations and through each
// way the walk copies (small files, a large one read once for all, a listed file), writes
// nothing and counts every file as unchanged; a file whose time or size differs is
// handled by the policy as before.
TEST(SkipIdentical, SecondRunWritesNothingUnderEveryPolicy)
{
    for (TSameFilePolicy policy : {sfRename, sfOverwrite, sfSkip, sfAsk}) {
        TTempDir t;
        MakeDirs(t / "src/sub");
        WriteFile(t / "src/a.txt", "a");
        WriteFile(t / "src/sub/b.txt", "bb");
        WriteFile(t / "src/sub/big", std::string(3 << 20, 'x'));
        WriteFile(t / "top.txt", "top");
        MakeDirs(t / "d1");
        MakeDirs(t / "d2");
        const std::vector<std::string> sources = {t / "src", t / "top.txt"}, dests = {t / "d1", t / "d2"};
        ASSERT_EQ(CopyAll(sources, dests, sfRename, false).Status, TRunStatus::Done);
        CountWrites count;
        TRunResult second;
        {
            ScopedCalls seam(&count);
            second = CopyAll(sources, dests, policy, true);
        }
        EXPECT_EQ(second.Status, TRunStatus::Done) << policy;
        EXPECT_EQ(count.calls.load(), 0) << policy << ": a second identical run wrote to a destination";
        ASSERT_EQ(second.Summary.Destinations.size(), 2u);
        for (const TDestinationTally& tally : second.Summary.Destinations) {
            EXPECT_EQ(tally.Unchanged, 4u) << policy;
            EXPECT_EQ(tally.Copied + tally.Replaced + tally.Renamed + tally.Skipped + tally.Failed, 0u) << policy;
            EXPECT_EQ(tally.Done, tally.Planned) << policy;
        }
        EXPECT_EQ(Names(t / "d1/src"), (std::vector<std::string>{"a.txt", "sub"})) << "no numbered copies";

        // One target a nanosecond off, one a byte longer: the policy decides those.
        struct stat st {};
        ::stat((t / "src/a.txt").c_str(), &st);
        SetTime(t / "d1/src/a.txt", At(st.st_mtim.tv_sec, (st.st_mtim.tv_nsec + 1) % 1000000000));
        WriteFile(t / "d2/top.txt", "top!");
        TScriptedPrompt yes(TScriptedPrompt::kAnyWarning);
        if (policy == sfAsk) {
            yes.ExpectPart(TPromptKind::Ask, "a.txt", true);
            yes.ExpectPart(TPromptKind::Ask, "top.txt", true);
        }
        TRecordingDisplay display;
        TCopyJob job{sources, dests, policy, false};
        job.SkipIdentical = true;
        const TRunResult third = RunCopy(job, yes, display);
        const std::uint64_t written = third.Summary.Destinations[0].Copied + third.Summary.Destinations[0].Replaced +
                                      third.Summary.Destinations[0].Renamed + third.Summary.Destinations[0].Skipped;
        EXPECT_EQ(written, 1u) << policy;
        EXPECT_EQ(third.Summary.Destinations[0].Unchanged, 3u) << policy;
        EXPECT_EQ(third.Summary.Destinations[1].Unchanged, 3u) << policy;
    }
}

// On tmpfs times are kept to the nanosecond, and so are they compared.
TEST(SkipIdentical, OnTmpfsTheNanosecondCounts)
{
    TTempDir t;
    MakeDirs(t / "tmp");
    if (::mount("tmpfs", (t / "tmp").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct TUnmount {
        std::string at;
        ~TUnmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{t / "tmp"};
    WriteFile(t / "a", "same");
    WriteFile(t / "b", "same");
    SetTime(t / "a", At(1000, 123456789));
    SetTime(t / "b", At(1000, 123456789));
    ASSERT_EQ(CopyAll({t / "a", t / "b"}, {t / "tmp"}, sfRename, false).Status, TRunStatus::Done);
    SetTime(t / "tmp/b", At(1000, 123456788));
    const TRunResult again = CopyAll({t / "a", t / "b"}, {t / "tmp"}, sfOverwrite, true);
    EXPECT_EQ(again.Summary.Destinations[0].Unchanged, 1u);
    EXPECT_EQ(again.Summary.Destinations[0].Replaced, 1u) << "a nanosecond off is not the same on tmpfs";
}

// A run stopped part way leaves the folders it made with the time of their last change;
// resumed with skip-identical it ends as a whole run does: every folder it added files to,
// and those above them, with its source folder's times.
TEST(SkipIdentical, AResumedRunEndsWithTheSourcesFolderTimes)
{
    for (TSameFilePolicy policy : {sfRename, sfOverwrite}) {
        TTempDir t;
        MakeDirs(t / "src/sub");
        WriteFile(t / "src/sub/a.txt", "a");
        WriteFile(t / "src/sub/b.txt", "b");
        SetTime(t / "src/sub", At(1'000'000'000, 0));
        SetTime(t / "src", At(1'100'000'000, 0));
        MakeDirs(t / "d");
        std::atomic<bool> stop{false};
        TStopOncePlaced calls(stop, "a.txt");
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        TCopyJob job{{t / "src"}, {t / "d"}, policy, false, &stop};
        job.SkipIdentical = true;
        TRunResult stopped;
        {
            ScopedCalls scoped(&calls);
            stopped = RunCopy(job, prompt, display);
        }
        ASSERT_EQ(stopped.Status, TRunStatus::Stopped) << policy;
        ASSERT_EQ(Names(t / "d/src/sub"), std::vector<std::string>{"a.txt"}) << policy;

        stop = false;
        const TRunResult resumed = RunCopy(job, prompt, display);
        EXPECT_EQ(resumed.Status, TRunStatus::Done) << policy;
        EXPECT_EQ(Names(t / "d/src/sub"), (std::vector<std::string>{"a.txt", "b.txt"})) << policy;
        for (const char* folder : {"src", "src/sub"}) {
            struct stat src {}, dst {};
            ASSERT_EQ(::stat((t / folder).c_str(), &src), 0);
            ASSERT_EQ(::stat((t / ("d/" + std::string(folder))).c_str(), &dst), 0);
            EXPECT_EQ(dst.st_mtim.tv_sec, src.st_mtim.tv_sec) << policy << ": " << folder;
            EXPECT_EQ(dst.st_mtim.tv_nsec, src.st_mtim.tv_nsec) << policy << ": " << folder;
        }
    }
}
