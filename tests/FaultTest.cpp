// Faults no ordinary fixture makes: a full disk, a failing write, a folder swapped for a
// link during the walk, a source folder that cannot be listed.
#include "CopyRun.h"
#include "Emptying.h"
#include "FanOut.h"
#include "FolderTree.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

struct DiskFullAfter : ISysCalls {
    int allowed; // successful data calls before the disk is full
    explicit DiskFullAfter(int n) : allowed(n) {}
    bool Full()
    {
        // The post-decrement lets exactly `allowed` calls pass: with 3 the calls see 3, 2 and 1,
        // and the fourth sees 0. The counter keeps falling, so every later call also reports a
        // full disk.
        if (allowed-- > 0)
            return false;
        // errno is set before -1 is returned so the caller reads ENOSPC, whose standard text is
        // the "No space left on device" that the prompt below expects.
        errno = ENOSPC;
        return true;
    }
    ssize_t PWrite(int fd, const void* b, size_t n, off_t at) override
    {
        // Each passing call is capped at 4096 bytes, so a large file needs many calls and the
        // failure cannot be avoided by a single big write.
        return Full() ? -1 : ISysCalls::PWrite(fd, b, std::min<size_t>(n, 4096), at);
    }
    ssize_t CopyFileRange(int i, off_t* io, int o, off_t* oo, size_t n) override
    {
        if (Full())
            return -1;
        return ISysCalls::CopyFileRange(i, io, o, oo, std::min<size_t>(n, 4096));
    }
};

// rfind with start position 0 only tests whether the name begins with kPartialPrefix. An empty
// result means the run left no partial file in the folder.
std::vector<std::string> Partials(const std::string& folder)
{
    std::vector<std::string> out;
    for (auto& n : Names(folder))
        if (n.rfind(kPartialPrefix, 0) == 0)
            out.push_back(n);
    return out;
}

} // namespace

// With DiskFullAfter(3) each write moves at most 4096 bytes, so at most 12 KiB of the 1 MiB source
// are written before ENOSPC. The failure therefore lands in the middle of the file, after the
// target already holds other content.
TEST(Faults, FailingWriteLeavesTheOldTargetWhole)
{
    TTempDir t;
    MakeDirs(t / "d");
    WriteFile(t / "big", std::string(1 << 20, 'n'));
    WriteFile(t / "d/big", "old content");
    DiskFullAfter calls(3);
    TScriptedPrompt prompt;
    prompt.ExpectPart(TPromptKind::Warning, "No space left on device");
    TRunResult result;
    {
        ScopedCalls scoped(&calls);
        TRecordingDisplay display;
        result = RunCopy({{t / "big"}, {t / "d"}, sfOverwrite, false}, prompt, display);
    }
    // The run still returns rather than aborting. The failed file shows up as a Failures status,
    // the old target keeps its content and no partial copy remains.
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    EXPECT_EQ(ReadFile(t / "d/big"), "old content");
    EXPECT_TRUE(Partials(t / "d").empty());
}

TEST(Faults, RealFullDiskOnATinyTmpfs)
{
    TTempDir t;
    MakeDirs(t / "small");
    // Mounting needs privileges most test runs lack, so the test skips instead of failing.
    if (::mount("tmpfs", (t / "small").c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the seam test covers the logic";
    // Unmount is declared after `t`, so its destructor runs first and detaches the mount before
    // the temporary folder is removed. This holds even when an ASSERT returns early. MNT_DETACH
    // lets the unmount go through while handles are still open.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{t / "small"};
    // A 2 MiB source cannot fit in the 256k tmpfs, so the space check warns first and the real
    // write then fails.
    WriteFile(t / "big", std::string(2 << 20, 'n'));
    WriteFile(t / "small/big", "old content");
    WriteFile(t / "fits", "tiny");
    TScriptedPrompt prompt;
    // The run asks first: the space check sees the file will not fit. Going on anyway
    // meets the real full disk.
    prompt.ExpectPart(TPromptKind::Confirm, DisplayPath(t / "small"), true);
    prompt.ExpectPart(TPromptKind::Warning, DisplayPath(t / "small/big"));
    TRecordingDisplay display;
    auto result = RunCopy({{t / "big", t / "fits"}, {t / "small"}, sfOverwrite, false}, prompt, display);
    // The full disk ends that destination: the rest is counted, not tried file by file.
    ASSERT_EQ(result.Failures.size(), 2u);
    // The second failure stands for the remaining source ("fits"), counted in one reason with a
    // count of 1, even though that tiny file alone would fit.
    EXPECT_EQ(result.Failures[1].Reason, tx::Format(tx::kReasonDiskFull, 1));
    EXPECT_EQ(ReadFile(t / "small/big"), "old content");
    // "fits" is never created, which shows the destination was abandoned rather than tried file by
    // file.
    EXPECT_FALSE(Exists(t / "small/fits"));
    EXPECT_TRUE(Partials(t / "small").empty());
}

TEST(Faults, FolderSwappedForALinkDuringEmptyingIsNotFollowed)
{
    TTempDir t;
    MakeDirs(t / "outside");
    WriteFile(t / "outside/precious", "p");
    MakeDirs(t / "dst/victim");
    WriteFile(t / "dst/victim/x", "");

    // Between the walk's look at "victim" and its opening, another program puts a link there.
    struct Swapper : ISysCalls {
        std::string dst, outside;
        bool done = false;
        int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
        {
            // Testing `dirFd != AT_FDCWD` limits the swap to opens made relative to a folder
            // handle, as a walk makes them. `done` makes the swap happen only once.
            if (!done && dirFd != AT_FDCWD && std::string(path) == "victim") {
                done = true;
                ::rename((dst + "/victim").c_str(), (dst + "/moved-away").c_str());
                EXPECT_EQ(::symlink(outside.c_str(), (dst + "/victim").c_str()), 0) << "setup: the swap";
            }
            return ISysCalls::OpenAt(dirFd, path, flags, mode);
        }
    } swapper;
    swapper.dst = t / "dst";
    swapper.outside = t / "outside";
    TScriptedPrompt prompt;
    TRunContext run(prompt);
    {
        ScopedCalls scoped(&swapper);
        EmptyFolder(t / "dst", {}, run);
    }
    // If the walk never opened "victim" relative to a folder, the swap never happened and the
    // checks below would prove nothing.
    ASSERT_TRUE(swapper.done);
    // The file behind the link survives and only the link is removed, so emptying did not follow
    // it.
    EXPECT_EQ(ReadFile(t / "outside/precious"), "p");
    EXPECT_FALSE(Exists(t / "dst/victim")) << "the link itself is removed";
}

TEST(Faults, UnlistableSourceFolderIsListedAndTheRunGoesOn)
{
    TTempDir t;
    MakeDirs(t / "src/locked");
    MakeDirs(t / "src/open");
    WriteFile(t / "src/locked/f", "");
    WriteFile(t / "src/open/g", "g");
    WriteFile(t / "later.txt", "");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2");
    // The subfolder refuses to be entered, as a folder without x permission does.
    struct Refuser : ISysCalls {
        int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
        {
            // Only folder opens (O_DIRECTORY) of "locked" fail, with EACCES. Opening its entries
            // or the other folders goes through as normal.
            if (dirFd != AT_FDCWD && std::string(path) == "locked" && (flags & O_DIRECTORY)) {
                errno = EACCES;
                return -1;
            }
            return ISysCalls::OpenAt(dirFd, path, flags, mode);
        }
    } refuser;
    TScriptedPrompt prompt;
    // The warning must start with the folder's display path followed by ": ", with the system
    // reason after it.
    prompt.ExpectPart(TPromptKind::Warning, DisplayPath(t / "src/locked") + ": ");
    TRecordingDisplay display;
    TRunResult result;
    {
        ScopedCalls scoped(&refuser);
        // Two sources and two destinations: the unlistable folder is read once for both, so it
        // must count as one failure.
        result = RunCopy({{t / "src", t / "later.txt"}, {t / "d1", t / "d2"}, sfOverwrite, false}, prompt, display);
    }
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_EQ(result.Failures.size(), 1u) << "listed once, not once per destination";
    // "Permission denied" is the standard text for EACCES.
    EXPECT_NE(result.Failures[0].Reason.find("Permission denied"), std::string::npos);
    for (const char* d : {"d1", "d2"}) {
        // The open sibling folder and the later top-level file still reach both destinations.
        EXPECT_EQ(ReadFile(t / d + "/src/open/g"), "g") << d;
        EXPECT_TRUE(Exists(t / d + "/later.txt")) << d;
        EXPECT_FALSE(Exists(t / d + "/src/locked")) << d;
    }
}

TEST(Faults, ImmutableTargetIsListedAndUntouched)
{
    TTempDir t;
    MakeDirs(t / "d");
    WriteFile(t / "x", "new");
    WriteFile(t / "d/x", "old");
    // chattr +i on the folder forbids creating, renaming or removing entries in it. Without root,
    // or on a file system that keeps no such flag, the test skips.
    if (std::system(("chattr +i " + t / "d" + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i refused here (it needs root, and a file system that keeps the flag)";
    TScriptedPrompt prompt;
    prompt.ExpectPart(TPromptKind::Warning, DisplayPath(t / "d/x"));
    TRecordingDisplay display;
    auto result = RunCopy({{t / "x"}, {t / "d"}, sfOverwrite, false}, prompt, display);
    // The flag is cleared right after the run so the temporary folder can be removed. EXPECT
    // rather than ASSERT keeps the remaining checks running.
    EXPECT_EQ(std::system(("chattr -i " + t / "d").c_str()), 0) << "setup: chattr -i";
    EXPECT_EQ(result.Failures.size(), 1u);
    EXPECT_EQ(ReadFile(t / "d/x"), "old");
}

TEST(Faults, RefusedInKernelCopyFallsBackAndShortWritesComplete)
{
    TTempDir t;
    std::string content;
    // Letters cycling a to z make a wrong offset or a dropped chunk change the bytes, which a
    // uniform fill would hide.
    for (int i = 0; i < 200000; ++i)
        content += static_cast<char>('a' + i % 26);
    WriteFile(t / "src", content);
    // copy_file_range refused as across file systems; every write takes at most 1000 bytes.
    struct Stubborn : ISysCalls {
        int writes = 0;
        // EXDEV on every in-kernel copy forces the fallback path to plain writes.
        ssize_t CopyFileRange(int, off_t*, int, off_t*, size_t) override
        {
            errno = EXDEV;
            return -1;
        }
        ssize_t PWrite(int fd, const void* b, size_t n, off_t at) override
        {
            ++writes;
            return ISysCalls::PWrite(fd, b, std::min<size_t>(n, 1000), at);
        }
    } calls;
    TCopyResult result;
    {
        ScopedCalls scoped(&calls);
        result = CopyOneFile(t / "src", t / "dst", false);
    }
    EXPECT_EQ(result.Outcome, TCopyOutcome::Copied);
    EXPECT_EQ(ReadFile(t / "dst"), content);
    // 200000 bytes at no more than 1000 per write need at least 200 calls. Fewer calls would mean
    // a short write was taken as complete.
    EXPECT_GE(calls.writes, 200);
}

// An extent query that fails after the first data extent is that file's failure: what is
// left is not known to be a hole, and no copy may hold zeros where the source has data.
// Both ways of moving the data, each destination in the kernel and one read for all.
TEST(Faults, AFailingExtentQueryFailsTheFileAndNeverLeavesZeros)
{
    TTempDir t;
    // A 3 MiB file with "head" at offset 0 and "tail" in its last 4 bytes leaves a hole between
    // them on file systems that support holes.
    const off_t size = 3 << 20;
    {
        int fd = ::open((t / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
        ::close(fd);
        struct stat st {};
        ::stat((t / "sparse").c_str(), &st);
        // If the allocated blocks (512 bytes each) cover the whole size, no hole exists, and there
        // is nothing for an extent query to skip.
        if (st.st_blocks * 512 >= st.st_size)
            GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    }
    struct BrokenExtents : ISysCalls {
        off_t LSeek(int fd, off_t at, int whence) override
        {
            // SEEK_DATA from offset 0 is answered normally, so the first data extent is found.
            // Every query from a later offset fails with EIO.
            if (whence == SEEK_DATA && at > 0) {
                errno = EIO;
                return -1;
            }
            return ISysCalls::LSeek(fd, at, whence);
        }
    } broken;
    // Both sharing modes run in turn. The destination folders are created at the start of each
    // pass and removed at its end, so each pass starts empty.
    for (TReadSharing share : {TReadSharing::Never, TReadSharing::Always}) {
        SCOPED_TRACE(share == TReadSharing::Always ? "read once for all" : "copied in the kernel");
        for (const char* d : {"d1", "d2"})
            MakeDirs(t / d);
        const TPlan plan = BuildPlan({t / "sparse"});
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TFanOutOptions options;
        options.ShareReads = share;
        options.SharedReadFrom = 1;
        options.Verify = true;
        std::vector<TFailure> failures;
        {
            ScopedCalls scoped(&broken);
            TFanOut fanOut(plan, {t / "d1", t / "d2"}, options, prompt, nullptr);
            fanOut.Run();
            failures = fanOut.Failures();
        }
        ASSERT_FALSE(failures.empty()) << "reported done";
        // The reported reason is the system text for EIO from the failed query, not a generic
        // error.
        EXPECT_EQ(failures.front().Reason, SystemReason(EIO));
        for (const char* d : {"d1", "d2"}) {
            // No copy may stand in either destination, since any copy would hold zeros where the
            // source's extents were never learned.
            EXPECT_FALSE(Exists(t / d + std::string("/sparse"))) << d << ": a copy was placed";
            std::filesystem::remove_all(t / d);
        }
    }
}
