// Sticks and drives: FAT32 and exFAT images mounted through FUSE, as Fanout's users meet
// them. Placing without replacing works there (no RENAME_NOREPLACE, no hard links), names
// that differ only by case are never silently merged, and failures the file system causes
// say so. The fallback itself is also driven through the seam, for machines without FUSE.
#include "CopyRun.h"
#include "DryRun.h"
#include "PartialFile.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"
#include "WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

// mkfs.vfat, mkfs.exfat and losetup live in /usr/sbin, which a user's PATH often leaves out.
std::string WithSbin(const std::string& cmd) { return "PATH=\"$PATH:/usr/sbin:/sbin\"; " + cmd; }

int Sh(const std::string& cmd) { return std::system((WithSbin(cmd) + " >/dev/null 2>&1").c_str()); }

std::string Output(const std::string& cmd)
{
    std::string out;
    if (FILE* p = ::popen(WithSbin(cmd).c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A small FAT32 or exFAT image mounted through FUSE for the length of a test.
class TStickMount {
public:
    TStickMount(const std::string& kind, const TTempDir& t) : mnt_(t / "stick")
    {
        const std::string image = t / "stick.img";
        MakeDirs(mnt_);
        if (::access("/dev/fuse", F_OK) != 0) {
            why_ = "no /dev/fuse";
            return;
        }
        if (Sh("truncate -s 64M " + image) != 0)
            return;
        if (kind == "fat32") {
            if (Sh("mkfs.vfat -F 32 " + image) != 0 || Sh("fusefat -o rw+ " + image + " " + mnt_) != 0) {
                why_ = "mkfs.vfat or fusefat missing or refused";
                return;
            }
        } else {
            // Each step says why on its own: a loop device can be refused for a moment on a
            // machine where other runs take them too, which is not a missing tool.
            if (Sh("mkfs.exfat " + image) != 0) {
                why_ = "mkfs.exfat missing or refused";
                return;
            }
            const std::string attached = Output("losetup -f --show " + image + " 2>&1");
            if (attached.rfind("/dev/", 0) != 0) {
                why_ = "no loop device: losetup says " + attached;
                return;
            }
            loop_ = attached;
            if (Sh("mount.exfat-fuse " + loop_ + " " + mnt_) != 0) {
                why_ = "exfat-fuse missing or refused " + loop_;
                return;
            }
        }
        mounted_ = Sh("mountpoint -q " + mnt_) == 0;
        if (!mounted_)
            why_ = "the mount did not appear";
    }
    ~TStickMount()
    {
        if (mounted_)
            Sh("fusermount -u " + mnt_ + " || umount -l " + mnt_);
        if (!loop_.empty())
            Sh("losetup -d " + loop_);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    std::string operator/(const std::string& rel) const { return mnt_ + "/" + rel; }
    const std::string& Path() const { return mnt_; }

private:
    std::string mnt_, loop_, why_;
    bool mounted_ = false;
};

TRunResult Copy(const std::vector<std::string>& sources, const std::string& dest, TSameFilePolicy policy)
{
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    return RunCopy({sources, {dest}, policy, false}, prompt, display);
}

const TFailure* FailureFor(const TRunResult& r, const std::string& item)
{
    for (const TFailure& f : r.Failures)
        if (f.Item == item)
            return &f;
    return nullptr;
}

class Stick : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(Stick, EveryPolicyPlacesFilesThere)
{
    TTempDir t;
    TStickMount stick(GetParam(), t);
    if (!stick.Mounted())
        GTEST_SKIP() << GetParam() << " image cannot be mounted here: " << stick.Why();
    MakeDirs(t / "src/sub");
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/sub/b.txt", "b");
    for (TSameFilePolicy policy : {sfRename, sfRename, sfSkip, sfOverwrite}) {
        TRunResult r = Copy({t / "src"}, stick.Path(), policy);
        EXPECT_EQ(r.Status, TRunStatus::Done) << policy << ": " << (r.Failures.empty() ? "" : r.Failures[0].Reason);
    }
    EXPECT_EQ(ReadFile(stick / "src/a.txt"), "a");
    EXPECT_EQ(ReadFile(stick / "src/sub/b.txt"), "b");
    EXPECT_EQ(ReadFile(stick / "src/a_1.txt"), "a") << "the second run's numbered copy";
    EXPECT_FALSE(Exists(stick / "src/a_2.txt")) << "skip and overwrite add no numbered copies";
}

// FAT keeps times to 2 s and exFAT to 10 ms: a copy's time there is the source's cut
// down, and a second run still finds it the same and writes nothing.
TEST_P(Stick, SecondRunLeavesTheSameFilesAlone)
{
    TTempDir t;
    TStickMount stick(GetParam(), t);
    if (!stick.Mounted())
        GTEST_SKIP() << GetParam() << " image cannot be mounted here: " << stick.Why();
    MakeDirs(t / "src/sub");
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/sub/b.txt", "b");
    // Odd seconds and nanoseconds, which FAT cannot keep.
    const struct timespec odd[2] = {{1700000001, 987654321}, {1700000001, 987654321}};
    ::utimensat(AT_FDCWD, (t / "src/a.txt").c_str(), odd, 0);
    ::utimensat(AT_FDCWD, (t / "src/sub/b.txt").c_str(), odd, 0);
    ASSERT_EQ(Copy({t / "src"}, stick.Path(), sfRename).Status, TRunStatus::Done);
    for (TSameFilePolicy policy : {sfRename, sfOverwrite}) {
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        TCopyJob job{{t / "src"}, {stick.Path()}, policy, false};
        job.SkipIdentical = true;
        const TRunResult again = RunCopy(job, prompt, display);
        ASSERT_EQ(again.Summary.Destinations.size(), 1u);
        EXPECT_EQ(again.Summary.Destinations[0].Unchanged, 2u) << policy;
        EXPECT_EQ(again.Summary.Destinations[0].Copied, 0u) << policy << " (the folder is entered, not made)";
        EXPECT_EQ(again.Summary.Destinations[0].Replaced + again.Summary.Destinations[0].Renamed, 0u) << policy;
    }
    EXPECT_FALSE(Exists(stick / "src/a_1.txt"));
    // A source two seconds newer is no longer the same.
    const struct timespec later[2] = {{1700000003, 987654321}, {1700000003, 987654321}};
    ::utimensat(AT_FDCWD, (t / "src/a.txt").c_str(), later, 0);
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    TCopyJob job{{t / "src"}, {stick.Path()}, sfOverwrite, false};
    job.SkipIdentical = true;
    const TRunResult third = RunCopy(job, prompt, display);
    EXPECT_EQ(third.Summary.Destinations[0].Replaced, 1u);
    EXPECT_EQ(third.Summary.Destinations[0].Unchanged, 1u);
}

TEST_P(Stick, NamesThatDifferOnlyByCaseAreNeverMergedInSilence)
{
    TTempDir t;
    TStickMount stick(GetParam(), t);
    if (!stick.Mounted())
        GTEST_SKIP() << GetParam() << " image cannot be mounted here: " << stick.Why();
    MakeDirs(t / "src");
    WriteFile(t / "src/README", "upper");
    WriteFile(t / "src/readme", "lower");
    for (TSameFilePolicy policy : {sfOverwrite, sfSkip}) {
        MakeDirs(stick / std::to_string(policy));
        TRunResult r = Copy({t / "src"}, stick / std::to_string(policy), policy);
        const TFailure* f = FailureFor(r, stick / (std::to_string(policy) + "/src/readme"));
        ASSERT_NE(f, nullptr) << policy;
        EXPECT_EQ(f->Reason, tx::kReasonNameCollision) << policy;
        EXPECT_EQ(ReadFile(stick / (std::to_string(policy) + "/src/README")), "upper") << policy;
    }
    MakeDirs(stick / "numbered");
    EXPECT_EQ(Copy({t / "src"}, stick / "numbered", sfRename).Status, TRunStatus::Done);
    EXPECT_EQ(ReadFile(stick / "numbered/src/README"), "upper");
    EXPECT_EQ(ReadFile(stick / "numbered/src/readme_1"), "lower");
}

// The preview matches names as the stick does: Read.TXT and read.txt are one name there,
// so it says what the run then does (a clash refused, the next free numbered name), into
// an empty folder and into one holding Read.TXT already.
TEST_P(Stick, ThePreviewMatchesNamesAsTheStickDoes)
{
    TTempDir t;
    TStickMount stick(GetParam(), t);
    if (!stick.Mounted())
        GTEST_SKIP() << GetParam() << " image cannot be mounted here: " << stick.Why();
    MakeDirs(t / "src");
    WriteFile(t / "src/Read.TXT", "upper");
    WriteFile(t / "src/read.txt", "lower");
    struct Row {
        TSameFilePolicy policy;
        bool holdsOne; // the destination holds src/Read.TXT already
        std::vector<std::string> rows; // the preview's, and the run's, per file
    };
    const std::string clash = tx::kReasonNameCollision;
    const Row rows[] = {
        {sfOverwrite, false, {"create Read.TXT", "refuse read.txt " + clash}},
        {sfSkip, false, {"create Read.TXT", "refuse read.txt " + clash}},
        {sfRename, false, {"create Read.TXT", "rename read.txt read_1.txt"}},
        {sfOverwrite, true, {"replace Read.TXT", "refuse read.txt " + clash}},
        {sfRename, true, {"rename Read.TXT Read_1.TXT", "rename read.txt read_2.txt"}},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string dest = stick / std::to_string(n++);
        MakeDirs(dest + "/src");
        if (row.holdsOne)
            WriteFile(dest + "/src/Read.TXT", "old");
        TCopyJob job{{t / "src"}, {dest}, row.policy, false};
        const TDryRun dry = DryRun(BuildPlan(job.Sources), job);
        ASSERT_EQ(dry.Destinations.size(), 1u);
        std::vector<std::string> previewed;
        for (const TDryRunItem& item : dry.Destinations[0].Items) {
            if (item.Folder)
                continue;
            const char* action = item.Action == TDryAction::Create    ? "create "
                                 : item.Action == TDryAction::Replace ? "replace "
                                 : item.Action == TDryAction::Rename  ? "rename "
                                 : item.Action == TDryAction::Refuse  ? "refuse "
                                                                      : "other ";
            std::string text = action + LastNameOf(item.Item);
            if (!item.NewName.empty())
                text += " " + item.NewName;
            if (!item.Reason.empty())
                text += " " + item.Reason;
            previewed.push_back(text);
        }
        EXPECT_EQ(previewed, row.rows) << row.policy << (row.holdsOne ? ", Read.TXT there" : "");

        const TRunResult r = Copy({t / "src"}, dest, row.policy);
        std::vector<std::string> done;
        for (const std::string& name : Names(dest + "/src"))
            done.push_back(name + "=" + ReadFile(dest + "/src/" + name));
        const std::vector<std::string> expected =
            row.policy == sfRename ? (row.holdsOne ? std::vector<std::string>{"Read.TXT=old", "Read_1.TXT=upper",
                                                                              "read_2.txt=lower"}
                                                   : std::vector<std::string>{"Read.TXT=upper", "read_1.txt=lower"})
                                   : std::vector<std::string>{"Read.TXT=upper"};
        EXPECT_EQ(done, expected) << row.policy << ": what the run placed";
        const TFailure* f = FailureFor(r, dest + "/src/read.txt");
        EXPECT_EQ(f != nullptr, row.policy != sfRename) << row.policy;
    }
}

TEST_P(Stick, FailuresTheFileSystemCausesSaySo)
{
    TTempDir t;
    TStickMount stick(GetParam(), t);
    if (!stick.Mounted())
        GTEST_SKIP() << GetParam() << " image cannot be mounted here: " << stick.Why();
    MakeDirs(t / "src");
    WriteFile(t / "src/a:b", "colon");
    WriteFile(t / "src/plain", "p");
    ASSERT_EQ(::symlink("plain", (t / "src/link").c_str()), 0);
    ::chmod((t / "src/plain").c_str(), 04755);
    const bool fat32 = GetParam() == "fat32";
    if (fat32) // sparse: 5 GiB of nothing, past what FAT32 holds in one file
        Sh("truncate -s 5G " + t / "src/huge");
    // fusefat 0.3 of Debian 13 reports the stick's size (Debian 12's reports none): the space
    // check then rightly asks about 5 GiB for a small stick, and Yes lets the copy go on.
    struct statvfs vfs {};
    const bool sizeKnown = ::statvfs(stick.Path().c_str(), &vfs) == 0 && vfs.f_blocks != 0;
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    if (fat32 && sizeKnown)
        prompt.ExpectPart(TPromptKind::Confirm, tx::kSpaceShortHead, true);
    TRecordingDisplay display;
    const TRunResult r = RunCopy({{t / "src"}, {stick.Path()}, sfOverwrite, false}, prompt, display);
    const TFailure* name = FailureFor(r, stick / "src/a:b"); // fusefat 0.3 says EIO for it
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Reason.rfind(tx::kReasonNameNotAllowed, 0), 0u) << name->Reason;
    const TFailure* link = FailureFor(r, stick / "src/link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Reason.rfind(tx::kReasonNoLinks, 0), 0u) << link->Reason;
    EXPECT_EQ(ReadFile(stick / "src/plain"), "p") << "bits the file system cannot keep are no failure";
    if (fat32) {
        // fusefat 0.1 refuses the size; 0.3 cuts the file at the free space and says
        // nothing, which the copy finds by the size it got.
        const TFailure* huge = FailureFor(r, stick / "src/huge");
        ASSERT_NE(huge, nullptr);
        EXPECT_EQ(huge->Reason.rfind(tx::kReasonTooLarge, 0), 0u) << huge->Reason;
        EXPECT_FALSE(Exists(stick / "src/huge"));
    }
    EXPECT_EQ(r.Failures.size(), fat32 ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(FuseImages, Stick, ::testing::Values("fat32", "exfat"));

TEST(Placement, WithoutNoReplaceRenameOrLinksAReservationNeverReplaces)
{
    TTempDir t;
    MakeDirs(t / "src");
    for (int i = 0; i < 5; ++i)
        WriteFile(t / "src/f" + std::to_string(i), "new" + std::to_string(i));
    MakeDirs(t / "d/src");
    WriteFile(t / "d/src/f0", "theirs");
    // The file system refuses both atomic ways, as FUSE FAT and exFAT do.
    struct FatLike : ISysCalls {
        int noReplaceTries = 0, linkTries = 0;
        int RenameAt(int fd, const char* a, int td, const char* b, unsigned flags) override
        {
            if (flags & RENAME_NOREPLACE) {
                ++noReplaceTries;
                errno = EINVAL;
                return -1;
            }
            return ISysCalls::RenameAt(fd, a, td, b, flags);
        }
        int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
        {
            if ((flags & O_TMPFILE) == O_TMPFILE) {
                errno = EOPNOTSUPP;
                return -1;
            }
            return ISysCalls::OpenAt(dirFd, path, flags, mode);
        }
        int LinkAt(int, const char*, int, const char*, int) override
        {
            ++linkTries;
            errno = EPERM;
            return -1;
        }
    } calls;
    TRunResult skip, numbered;
    {
        ScopedCalls scoped(&calls);
        skip = Copy({t / "src"}, t / "d", sfSkip);
        numbered = Copy({t / "src"}, t / "d", sfRename);
    }
    EXPECT_EQ(skip.Status, TRunStatus::Done);
    EXPECT_EQ(numbered.Status, TRunStatus::Done);
    EXPECT_EQ(ReadFile(t / "d/src/f0"), "theirs");
    EXPECT_EQ(ReadFile(t / "d/src/f1"), "new1");
    EXPECT_EQ(ReadFile(t / "d/src/f0_1"), "new0");
    EXPECT_EQ(ReadFile(t / "d/src/f4_1"), "new4");
    EXPECT_EQ(calls.noReplaceTries, 2) << "once per run: what works is remembered for the device";
    EXPECT_EQ(calls.linkTries, 2);
    for (const std::string& name : Names(t / "d/src"))
        EXPECT_NE(name.rfind(kPartialPrefix, 0), 0u) << name;
}

// Where the file system renames nothing over a name (fusefat says EEXIST), a replacement
// still happens, and the old file keeps its name until the new one is whole: moved aside
// under a partial name, the new one put in place, the old removed; put back when the new
// one cannot take the name. The copy, the whole-file writer and the dry run agree.
TEST(Placement, WhereNothingIsRenamedOverANameTheOldFileStaysUntilTheNewIsWhole)
{
    struct TNoRenameOver : ISysCalls {
        bool FailPlacing = false; // the new file's own rename to the real name fails
        int Refused = 0;
        int RenameAt(int fd, const char* a, int td, const char* b, unsigned flags) override
        {
            struct stat st {};
            if (::fstatat(td, b, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                ++Refused;
                errno = EEXIST;
                return -1;
            }
            if (FailPlacing && IsPartialName(a) && !IsPartialName(b) && ::fstatat(fd, a, &st, 0) == 0 &&
                st.st_size == 3) {
                errno = EIO;
                return -1;
            }
            return ISysCalls::RenameAt(fd, a, td, b, flags);
        }
        int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
        {
            if ((flags & O_TMPFILE) == O_TMPFILE) { // FAT has no unnamed files
                errno = EOPNOTSUPP;
                return -1;
            }
            return ISysCalls::OpenAt(dirFd, path, flags, mode);
        }
    };
    struct TRow {
        const char* Name;
        bool FailPlacing;
    };
    for (const TRow row : {TRow{"the new file placed", false}, TRow{"the new file cannot take the name", true}}) {
        TTempDir t;
        MakeDirs(t / "src");
        WriteFile(t / "src/f", "new");
        WriteFile(t / "src/g", "other");
        MakeDirs(t / "d/src");
        WriteFile(t / "d/src/f", "theirs");
        WriteFile(t / "list", "old list");
        TNoRenameOver calls;
        calls.FailPlacing = row.FailPlacing;
        TRunResult r;
        TDryRun dry;
        int writeError = 0;
        {
            ScopedCalls scoped(&calls);
            TCopyJob job{{t / "src"}, {t / "d"}, sfOverwrite, false};
            dry = DryRun(BuildPlan(job.Sources), job);
            TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
            TRecordingDisplay display;
            r = RunCopy(job, prompt, display);
            try {
                WriteFileAtomically(t / "list", row.FailPlacing ? "new" : "new list");
            } catch (const TFileError&) {
                writeError = 1;
            }
        }
        EXPECT_GE(calls.Refused, 2) << row.Name << ": setup: the file system refused to rename over a name";
        ASSERT_EQ(dry.Destinations.size(), 1u);
        bool dryReplaces = false;
        for (const TDryRunItem& item : dry.Destinations[0].Items)
            dryReplaces |= item.Item == t / "d/src/f" && item.Action == TDryAction::Replace;
        EXPECT_TRUE(dryReplaces) << row.Name << ": the dry run says the file is replaced";
        EXPECT_EQ(ReadFile(t / "d/src/g"), "other") << row.Name;
        if (row.FailPlacing) {
            EXPECT_EQ(ReadFile(t / "d/src/f"), "theirs") << row.Name << ": the old file keeps its name";
            EXPECT_NE(FailureFor(r, t / "d/src/f"), nullptr) << row.Name;
            EXPECT_EQ(ReadFile(t / "list"), "old list") << row.Name;
            EXPECT_EQ(writeError, 1) << row.Name;
        } else {
            EXPECT_EQ(r.Status, TRunStatus::Done) << row.Name;
            EXPECT_TRUE(r.Failures.empty()) << row.Name << ": " << (r.Failures.empty() ? "" : r.Failures[0].Reason);
            EXPECT_EQ(ReadFile(t / "d/src/f"), "new") << row.Name;
            EXPECT_EQ(ReadFile(t / "list"), "new list") << row.Name;
            EXPECT_EQ(writeError, 0) << row.Name;
        }
        EXPECT_EQ(Names(t / "d/src"), (std::vector<std::string>{"f", "g"})) << row.Name << ": nothing left aside";
        EXPECT_EQ(Names(t.Path()), (std::vector<std::string>{"d", "list", "src"})) << row.Name;
    }
}

// A file system that cuts a file short instead of refusing its size (fusefat 0.3 stops it at
// the free space and says nothing): the copy of a file that ends in a hole fails, by every
// way of copying, and leaves nothing under the name.
TEST(Sparse, AFileTheFileSystemCutsShortIsAFailure)
{
    struct TCutsShort : ISysCalls {
        int FTruncate(int fd, off_t length) override { return ISysCalls::FTruncate(fd, std::min<off_t>(length, 4096)); }
    } calls;
    for (TReadSharing share : {TReadSharing::Never, TReadSharing::Always}) {
        TTempDir t;
        MakeDirs(t / "d1");
        MakeDirs(t / "d2");
        {
            const int fd = ::open((t / "holes").c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "start", 5, 0), 5);
            ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
            ::close(fd);
        }
        TRunResult r;
        {
            ScopedCalls scoped(&calls);
            TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
            TRecordingDisplay display;
            TCopyJob job{{t / "holes"}, {t / "d1", t / "d2"}, sfOverwrite, false};
            job.ShareReads = share;
            r = RunCopy(job, prompt, display);
        }
        for (const char* d : {"d1/holes", "d2/holes"}) {
            const TFailure* cut = FailureFor(r, t / d);
            ASSERT_NE(cut, nullptr) << d;
            EXPECT_EQ(cut->Reason.rfind(tx::kReasonTooLarge, 0), 0u) << d << ": " << cut->Reason;
            EXPECT_FALSE(Exists(t / d)) << d;
        }
        EXPECT_EQ(Names(t / "d1"), std::vector<std::string>{}) << "no partial file left";
    }
}
