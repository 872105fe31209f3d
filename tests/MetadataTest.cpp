// What a copy carries besides its bytes, as a careful copier keeps it: set-user-ID only
// for the same owner, folders' modes and times, ACLs and extended attributes without ever
// widening access, a replaced file's owner, holes in sparse files, and no mixed content
// from a source that changes while it is read.
#include "CopyRun.h"
#include "FanOut.h"
#include "FileCopy.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

TRunResult Copy(const std::vector<std::string>& sources, const std::string& dest, TSameFilePolicy policy = sfOverwrite,
                TReadSharing share = TReadSharing::WhereItHelps)
{
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    TCopyJob job{sources, {dest}, policy, false};
    job.ShareReads = share;
    return RunCopy(job, prompt, display);
}

bool AmRoot() { return ::geteuid() == 0; }

std::string Shell(const std::string& cmd)
{
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

} // namespace

TEST(Metadata, SetUserIdSurvivesOnlyForTheSameOwner)
{
    if (!AmRoot())
        GTEST_SKIP() << "needs root to own files as another user";
    struct Row {
        uid_t owner;
        gid_t group;
        mode_t mode;
        mode_t expected; // root makes the copy, owned by root
    };
    for (Row row : {Row{1000, 1000, 04755, 0755}, Row{0, 0, 04755, 04755}, Row{0, 1000, 02755, 0755},
                    Row{1000, 0, 01644, 0644}, Row{0, 0, 06750, 06750}}) {
        TTempDir t;
        MakeDirs(t / "d");
        WriteFile(t / "prog", "#!/bin/sh\n");
        ASSERT_EQ(::chown((t / "prog").c_str(), row.owner, row.group), 0);
        ASSERT_EQ(::chmod((t / "prog").c_str(), row.mode), 0);
        Copy({t / "prog"}, t / "d");
        EXPECT_EQ(StatOf(t / "d/prog").st_mode & 07777, row.expected) << std::oct << row.mode << " of " << row.owner;
    }
}

TEST(Metadata, FoldersKeepModeAndTimeAfterTheirContentIsIn)
{
    TTempDir t;
    MakeDirs(t / "src/private");
    MakeDirs(t / "src/frozen");
    WriteFile(t / "src/private/p", "p");
    WriteFile(t / "src/frozen/f", "f");
    ::chmod((t / "src/private").c_str(), 0700);
    ::chmod((t / "src/frozen").c_str(), 0555);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
    for (const char* f : {"src/private", "src/frozen", "src"})
        ::utimensat(AT_FDCWD, (t / f).c_str(), old, 0);
    MakeDirs(t / "d");
    EXPECT_EQ(Copy({t / "src"}, t / "d").Status, TRunStatus::Done);
    EXPECT_EQ(StatOf(t / "d/src/private").st_mode & 07777, 0700u);
    EXPECT_EQ(StatOf(t / "d/src/frozen").st_mode & 07777, 0555u);
    EXPECT_EQ(ReadFile(t / "d/src/frozen/f"), "f");
    for (const char* f : {"d/src/private", "d/src/frozen", "d/src"}) {
        EXPECT_EQ(StatOf(t / f).st_mtim.tv_sec, 1000000000) << f;
        EXPECT_EQ(StatOf(t / f).st_mtim.tv_nsec, 123456789) << f;
    }
}

TEST(Metadata, AclsAndAttributesAreCopiedAndNeverWidenedWhereTheyCannotBe)
{
    TTempDir t;
    MakeDirs(t / "d");
    WriteFile(t / "f", "x");
    ::chmod((t / "f").c_str(), 0640);
    // A named user gets rw; the owning group keeps r, so the mask (the group bits) is rw.
    if (std::system(("setfacl -m u:1234:rw " + t / "f" + " 2>/dev/null").c_str()) != 0 ||
        ::setxattr((t / "f").c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no setfacl or no ACLs and user attributes on this file system";
    ASSERT_EQ(StatOf(t / "f").st_mode & 0777, 0660u);
    Copy({t / "f"}, t / "d");
    EXPECT_NE(Shell("getfacl -cp " + t / "d/f" + " 2>/dev/null").find("user:1234:rw-"), std::string::npos);
    char value[16] = {};
    EXPECT_EQ(::getxattr((t / "d/f").c_str(), "user.note", value, sizeof value), 4);
    EXPECT_EQ(StatOf(t / "d/f").st_mode & 0777, 0660u);

    // Where the destination takes no ACL, the owning group gets its own r, not the mask's rw.
    struct NoAcls : ISysCalls {
        int FSetXattr(int fd, const char* name, const void* v, size_t n, int flags) override
        {
            if (std::string(name) == "system.posix_acl_access") {
                errno = EOPNOTSUPP;
                return -1;
            }
            return ISysCalls::FSetXattr(fd, name, v, n, flags);
        }
    } noAcls;
    {
        ScopedCalls scoped(&noAcls);
        Copy({t / "f"}, t / "d");
    }
    EXPECT_EQ(StatOf(t / "d/f").st_mode & 0777, 0640u);
}

TEST(Metadata, AReplacedFileKeepsItsOwner)
{
    if (!AmRoot())
        GTEST_SKIP() << "needs root to own files as another user";
    TTempDir t;
    MakeDirs(t / "d");
    WriteFile(t / "report", "new");
    WriteFile(t / "d/report", "old");
    ASSERT_EQ(::chown((t / "d/report").c_str(), 1234, 2345), 0);
    Copy({t / "report"}, t / "d");
    EXPECT_EQ(ReadFile(t / "d/report"), "new");
    EXPECT_EQ(StatOf(t / "d/report").st_uid, 1234u);
    EXPECT_EQ(StatOf(t / "d/report").st_gid, 2345u);
}

// A replaced file keeps its permission bits, as cp keeps them (and as it keeps its owner):
// overwriting a private file does not open it to everyone. Only a new file takes the
// source's bits.
TEST(Metadata, AReplacedFileKeepsItsPermissionBits)
{
    struct Row {
        mode_t source, target, expected;
    };
    for (Row row : {Row{0644, 0600, 0600}, Row{0600, 0664, 0664}, Row{0755, 0640, 0640}, Row{0444, 0620, 0620}}) {
        for (TSameFilePolicy policy : {sfOverwrite, sfAsk}) {
            TTempDir t;
            MakeDirs(t / "d");
            WriteFile(t / "f", "new");
            WriteFile(t / "d/f", "old");
            ASSERT_EQ(::chmod((t / "f").c_str(), row.source), 0);
            ASSERT_EQ(::chmod((t / "d/f").c_str(), row.target), 0);
            TScriptedPrompt prompt;
            if (policy == sfAsk)
                prompt.ExpectPart(TPromptKind::Ask, "", true);
            TRecordingDisplay display;
            prompt.ExpectPart(TPromptKind::Notice, "");
            RunCopy({{t / "f"}, {t / "d"}, policy, false}, prompt, display);
            EXPECT_EQ(ReadFile(t / "d/f"), "new");
            EXPECT_EQ(StatOf(t / "d/f").st_mode & 07777, row.expected)
                << std::oct << row.source << " over " << row.target << ", policy " << policy;
        }
    }
    // A new file takes the source's bits.
    TTempDir t;
    MakeDirs(t / "d");
    WriteFile(t / "f", "new");
    ::chmod((t / "f").c_str(), 0640);
    Copy({t / "f"}, t / "d");
    EXPECT_EQ(StatOf(t / "d/f").st_mode & 07777, 0640u);
}

// The bits a partial file is created with, and each chmod with the size the file had then.
struct TModeCalls : ISysCalls {
    std::mutex mutex;
    std::vector<mode_t> created;
    std::vector<std::pair<mode_t, off_t>> chmods;
    int OpenAt(int dir, const char* path, int flags, mode_t mode) override
    {
        if ((flags & O_CREAT) && IsPartialName(path)) {
            std::lock_guard lock(mutex);
            created.push_back(mode);
        }
        return ISysCalls::OpenAt(dir, path, flags, mode);
    }
    int FChmod(int fd, mode_t mode) override
    {
        struct stat st {};
        ::fstat(fd, &st);
        {
            std::lock_guard lock(mutex);
            chmods.emplace_back(mode, st.st_size);
        }
        return ISysCalls::FChmod(fd, mode);
    }
};

// A copy replacing a file of our own (owner and group) starts with that file's bits, so
// it needs no chmod (on a share a round trip per file); one replacing a file of someone
// else's starts private and gets its bits at the end; one that a set-group-ID folder gives
// another group than the replaced file's is narrowed to its owner before any data is in it.
TEST(Metadata, AReplacingCopyStartsWithTheBitsOfAFileOfOurOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files and folders other owners needs root";
    struct Row {
        const char* what;
        uid_t owner;        // of the replaced file
        gid_t folderGroup;  // of the set-group-ID destination folder; 0: not set-group-ID
        mode_t createdWith; // the partial's bits at its create
        bool narrowed;      // a chmod to 0600 while still empty
    };
    const gid_t ours = ::getegid();
    for (const Row& row : {Row{"a file of our own", ::geteuid(), 0, 0640, false},
                           Row{"a colleague's file", 1234, 0, 0600, false},
                           Row{"ours, in a folder of another group", ::geteuid(), 2345, 0640, true}}) {
        SCOPED_TRACE(row.what);
        TTempDir t;
        MakeDirs(t / "d");
        WriteFile(t / "f", "new content");
        WriteFile(t / "d/f", "old");
        ASSERT_EQ(::chmod((t / "f").c_str(), 0644), 0);
        ASSERT_EQ(::chown((t / "d/f").c_str(), row.owner, ours), 0);
        ASSERT_EQ(::chmod((t / "d/f").c_str(), 0640), 0);
        if (row.folderGroup) {
            ASSERT_EQ(::chown((t / "d").c_str(), 0, row.folderGroup), 0);
            ASSERT_EQ(::chmod((t / "d").c_str(), 02775), 0);
        }
        TModeCalls calls;
        {
            ScopedCalls seam(&calls);
            EXPECT_EQ(Copy({t / "f"}, t / "d").Status, TRunStatus::Done);
        }
        EXPECT_EQ(ReadFile(t / "d/f"), "new content");
        const struct stat copy = StatOf(t / "d/f");
        EXPECT_EQ(copy.st_mode & 07777, 0640u);
        EXPECT_EQ(copy.st_uid, row.owner);
        EXPECT_EQ(copy.st_gid, ours);
        ASSERT_EQ(calls.created.size(), 1u);
        EXPECT_EQ(calls.created[0], row.createdWith);
        if (row.narrowed) { // to its owner while empty; its bits once its group is the replaced file's again
            ASSERT_EQ(calls.chmods.size(), 2u);
            EXPECT_EQ(calls.chmods[0], std::make_pair(mode_t(0600), off_t(0)));
            EXPECT_EQ(calls.chmods[1].first, 0640u);
        } else if (row.createdWith != 0600) {
            EXPECT_TRUE(calls.chmods.empty());
        }
    }
}

// A folder copied into a set-group-ID folder keeps the bit it inherited there, as mkdir
// and cp -r keep it, so what is made below it later still gets the folder's group.
TEST(Metadata, AFolderMadeInASetGroupIdFolderKeepsTheBit)
{
    TTempDir t;
    MakeDirs(t / "src/sub");
    WriteFile(t / "src/sub/f", "f");
    ::chmod((t / "src").c_str(), 0755);
    ::chmod((t / "src/sub").c_str(), 0750);
    MakeDirs(t / "d");
    ASSERT_EQ(::chmod((t / "d").c_str(), 02775), 0);
    MakeDirs(t / "d/by-mkdir");
    if (!(StatOf(t / "d/by-mkdir").st_mode & S_ISGID))
        GTEST_SKIP() << "folders here do not inherit set-group-ID";
    EXPECT_EQ(Copy({t / "src"}, t / "d").Status, TRunStatus::Done);
    EXPECT_EQ(StatOf(t / "d/src").st_mode & 07777, 02755u);
    EXPECT_EQ(StatOf(t / "d/src/sub").st_mode & 07777, 02750u);
    EXPECT_EQ(ReadFile(t / "d/src/sub/f"), "f");

    // Where the destination folder does not have it, the copy does not get it either.
    MakeDirs(t / "plain");
    ::chmod((t / "plain").c_str(), 0755);
    EXPECT_EQ(Copy({t / "src"}, t / "plain").Status, TRunStatus::Done);
    EXPECT_EQ(StatOf(t / "plain/src").st_mode & 07777, 0755u);
}

// A copied link keeps its own times, as cp -a gives them, not the time of the copy.
TEST(Metadata, LinksKeepTheirOwnTimes)
{
    TTempDir t;
    MakeDirs(t / "src");
    MakeDirs(t / "d");
    WriteFile(t / "src/a", "a");
    ASSERT_EQ(::symlink("a", (t / "src/link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (t / "src/dangling").c_str()), 0);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
    for (const char* link : {"src/link", "src/dangling"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (t / link).c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    for (TSameFilePolicy policy : {sfOverwrite, sfRename}) {
        EXPECT_EQ(Copy({t / "src"}, t / "d", policy).Status, TRunStatus::Done);
        for (const char* link : {"d/src/link", "d/src/dangling"}) {
            const struct stat st = StatOf(t / link);
            ASSERT_TRUE(S_ISLNK(st.st_mode)) << link;
            EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << link << ", policy " << policy;
            EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << link << ", policy " << policy;
        }
    }
}

TEST(Metadata, SparseFilesStaySparse)
{
    TTempDir t;
    MakeDirs(t / "d");
    const off_t size = off_t(1) << 30;
    {
        int fd = ::open((t / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ASSERT_EQ(::pwrite(fd, "middle", 6, size / 2), 6);
        ASSERT_EQ(::pwrite(fd, "end", 3, size - 3), 3);
        ::close(fd);
    }
    if (StatOf(t / "sparse").st_blocks * 512 >= size)
        GTEST_SKIP() << "this file system does not keep holes";
    EXPECT_EQ(Copy({t / "sparse"}, t / "d").Status, TRunStatus::Done);
    struct stat copy = StatOf(t / "d/sparse");
    EXPECT_EQ(copy.st_size, size);
    EXPECT_LT(copy.st_blocks * 512, 1 << 20) << "the holes were written out";
    char buf[8] = {};
    int fd = ::open((t / "d/sparse").c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, buf, 6, size / 2), 6);
    EXPECT_STREQ(buf, "middle");
    EXPECT_EQ(::pread(fd, buf, 3, size - 3), 3);
    EXPECT_EQ(std::string(buf, 3), "end");
    EXPECT_EQ(::pread(fd, buf, 4, 4096), 4);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    ::close(fd);
}

// A file that ends before the size its file system reports (sysfs says 4096 and holds a
// line, with no blocks, so it looks sparse) is copied as what it holds, not padded with
// zeros to 4096, by every way a file is copied: in the kernel, by reads and writes, and
// read once for several destinations.
TEST(Metadata, AFileShorterThanItsReportedSizeIsCopiedAsRead)
{
    std::string source;
    for (const char* candidate : {"/sys/devices/system/cpu/online", "/sys/class/net/lo/address",
                                  "/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state"}) {
        struct stat st {};
        if (::stat(candidate, &st) == 0 && st.st_size == 4096 && !ReadFile(candidate).empty() &&
            ReadFile(candidate).size() < 4096) {
            source = candidate;
            break;
        }
    }
    if (source.empty())
        GTEST_SKIP() << "no sysfs file here that reports 4096 bytes and holds fewer";
    const std::string content = ReadFile(source);
    const std::string name = source.substr(source.rfind('/') + 1);
    // sysfs stamps a file with the time its attributes are first listed, which the copy does
    // between its two looks at the file: so the file reads as touched during the copy the
    // first time after a boot, and never again. Every look here sees a time one second on, so
    // that each run is that first time.
    struct TRestamped : ISysCalls {
        struct stat Of {};
        std::atomic<long> Looks{0};
        int FStat(int fd, struct stat* st) override
        {
            const int r = ISysCalls::FStat(fd, st);
            if (r == 0 && st->st_dev == Of.st_dev && st->st_ino == Of.st_ino)
                st->st_mtim.tv_sec += ++Looks;
            return r;
        }
    } restamped;
    ASSERT_EQ(::stat(source.c_str(), &restamped.Of), 0);
    ScopedCalls scoped(&restamped);
    for (TReadSharing share : {TReadSharing::Never, TReadSharing::Always}) {
        TTempDir t;
        MakeDirs(t / "d1");
        MakeDirs(t / "d2");
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        TCopyJob job{{source}, {t / "d1", t / "d2"}, sfOverwrite, false};
        job.ShareReads = share;
        const TRunResult result = RunCopy(job, prompt, display);
        EXPECT_EQ(result.Status, TRunStatus::Done) << (result.Failures.empty() ? "" : FailureLine(result.Failures[0]));
        for (const char* d : {"d1/", "d2/"}) {
            const std::string copy = ReadFile(t / d + name);
            EXPECT_TRUE(copy == content) << d << name << ": " << copy.size() << " bytes for " << content.size();
        }

        // Its chunks read once and written to both, as for a large file on a slow source.
        MakeDirs(t / "e1");
        MakeDirs(t / "e2");
        const TPlan plan = BuildPlan({source});
        TFanOutOptions options;
        options.Policy = sfOverwrite;
        options.ShareReads = TReadSharing::Always;
        options.SharedReadFrom = 1;
        TFanOut fanOut(plan, {t / "e1", t / "e2"}, options, prompt, nullptr);
        fanOut.Run();
        EXPECT_TRUE(fanOut.Failures().empty());
        for (const char* d : {"e1/", "e2/"}) {
            const std::string copy = ReadFile(t / d + name);
            EXPECT_TRUE(copy == content) << d << name << ", read once: " << copy.size() << " bytes for " << content.size();
        }
    }
    EXPECT_GE(restamped.Looks, 6) << "setup: each copy looked at the file before and after reading it";

    // Where the file system cannot tell data from holes, a file that looks sparse is read whole.
    TTempDir t;
    MakeDirs(t / "d");
    const off_t size = 1 << 20;
    {
        int fd = ::open((t / "holes").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ASSERT_EQ(::pwrite(fd, "end", 3, size - 3), 3);
        ::close(fd);
    }
    struct NoExtents : ISysCalls {
        off_t LSeek(int fd, off_t at, int whence) override
        {
            if (whence == SEEK_DATA || whence == SEEK_HOLE) {
                errno = EINVAL;
                return -1;
            }
            return ISysCalls::LSeek(fd, at, whence);
        }
    } noExtents;
    const TPlan plan = BuildPlan({t / "holes"});
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TFanOutOptions options;
    options.Policy = sfOverwrite;
    options.ShareReads = TReadSharing::Always;
    options.SharedReadFrom = 1;
    {
        ScopedCalls scoped(&noExtents);
        TFanOut fanOut(plan, {t / "d"}, options, prompt, nullptr);
        fanOut.Run();
    }
    EXPECT_TRUE(ReadFile(t / "d/holes") == ReadFile(t / "holes")) << "the data after the hole was lost";
}

TEST(Metadata, ASourceThatChangesWhileReadIsListedAndNoTargetIsMixed)
{
    struct Row {
        const char* name;
        bool truncate; // else append
        std::size_t size; // copied in the kernel, or (large) read once for all destinations
        int destinations = 1; // several: the walks of two workers each copy it from their own open
    };
    for (Row row : {Row{"truncated", true, 300000}, Row{"grown", false, 300000}, Row{"large truncated", true, 3 << 20},
                    Row{"large grown", false, 3 << 20}, Row{"grown, four destinations", false, 300000, 4}}) {
        TTempDir t;
        std::vector<std::string> dests;
        for (int i = 0; i < row.destinations; ++i) {
            dests.push_back(t / ("d" + std::to_string(i)));
            MakeDirs(dests.back());
            WriteFile(dests.back() + "/src", "old");
        }
        WriteFile(t / "src", std::string(row.size, 'a'));
        // Another program changes the source after the first chunk was copied (with several
        // destinations, after every chunk).
        struct Changer : ISysCalls {
            std::string path;
            bool truncate = false, once = true, done = false;
            std::mutex lock;
            void Change()
            {
                std::lock_guard hold(lock);
                if (done)
                    return;
                done = once;
                if (truncate)
                    EXPECT_EQ(::truncate(path.c_str(), 100), 0) << "setup: the truncation";
                else
                    WriteFileAppend(path);
            }
            ssize_t CopyFileRange(int i, off_t* io, int o, off_t* oo, size_t n) override
            {
                ssize_t got = ISysCalls::CopyFileRange(i, io, o, oo, std::min<size_t>(n, 65536));
                Change();
                return got;
            }
            ssize_t PRead(int fd, void* b, size_t n, off_t at) override
            {
                ssize_t got = ISysCalls::PRead(fd, b, std::min<size_t>(n, 65536), at);
                Change();
                return got;
            }
            static void WriteFileAppend(const std::string& p)
            {
                int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
                EXPECT_EQ(::write(fd, "more", 4), 4) << "setup: the growth";
                ::close(fd);
            }
        } changer;
        changer.path = t / "src";
        changer.truncate = row.truncate;
        changer.once = row.destinations == 1;
        TRunResult r;
        {
            ScopedCalls scoped(&changer);
            TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
            TRecordingDisplay display;
            TCopyJob job{{t / "src"}, dests, sfOverwrite, false};
            job.ShareReads = row.size > (1 << 20) ? TReadSharing::Always : TReadSharing::Never;
            r = RunCopy(job, prompt, display);
        }
        ASSERT_EQ(r.Failures.size(), 1u) << row.name << ": listed once";
        EXPECT_EQ(r.Failures[0].Reason, tx::kReasonChanged) << row.name;
        for (const auto& d : dests) {
            EXPECT_EQ(ReadFile(d + "/src"), "old") << row.name;
            EXPECT_EQ(Names(d), std::vector<std::string>{"src"}) << row.name;
        }
    }
}

TEST(Metadata, EveryInKernelCopyRefusalFallsBackToReadAndWrite)
{
    for (int refusal : {EXDEV, ENOSYS, EOPNOTSUPP, EINVAL, ENOTTY, EACCES, ENOENT, EPERM}) {
        TTempDir t;
        const std::string content(300000, 'c');
        WriteFile(t / "src", content);
        struct Refuser : ISysCalls {
            int error;
            ssize_t CopyFileRange(int, off_t*, int, off_t*, size_t) override
            {
                errno = error;
                return -1;
            }
        } refuser;
        refuser.error = refusal;
        TCopyResult r;
        {
            ScopedCalls scoped(&refuser);
            r = CopyOneFile(t / "src", t / "dst", false);
        }
        EXPECT_EQ(r.Outcome, TCopyOutcome::Copied) << SystemReason(refusal);
        EXPECT_EQ(ReadFile(t / "dst"), content) << SystemReason(refusal);
    }
}
