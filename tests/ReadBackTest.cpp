// The read-back beside the copying: a destination's worker hands each placed copy over
// and copies on, at most a bounded number of copies ahead of their checks; outcomes,
// entry rows and failures still come in walk order; a stop ends the checks in flight.
#include "ContentHash.h"
#include "CopyRun.h"
#include "PartialFile.h"
#include "ReadBack.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

std::string PathOfFd(int fd)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t k = ::readlink(link, path, sizeof path - 1);
    return k > 0 ? std::string(path, static_cast<std::size_t>(k)) : std::string();
}

// Watches the opens in one destination: a copy being made (a create), a copy being read
// back (read-only); can hold the first read-back until enough copies are made, flip the
// first byte a read-back gives of some files, and raise a stop at the first read-back.
struct WatchDest : ISysCalls {
    std::string dest; // ends with "/"
    std::mutex lock;
    std::condition_variable made;
    std::size_t creates = 0, readBacks = 0;
    std::string holdIn; // a folder of the destination: the first read-back waits until
    std::size_t holdUntil = 0; // this many copies are placed in it
    bool held = false;
    std::size_t atRelease = 0; // copies placed there when the held read-back went on
    std::vector<std::string> spoil; // names whose read-back reads wrong
    std::atomic<bool>* stopAtReadBack = nullptr;

    bool InDest(int dirFd) { return (PathOfFd(dirFd) + "/").rfind(dest, 0) == 0; }
    // The copies under their own names in holdIn (partial files left out).
    std::size_t Placed() const
    {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(holdIn))
            n += !e.path().filename().string().starts_with(kPartialPrefix);
        return n;
    }

    int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
    {
        const bool creating = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
        const bool reading = (flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY) && !creating;
        if ((creating || reading) && InDest(dirFd)) {
            std::unique_lock hold(lock);
            if (creating) {
                ++creates;
            } else {
                ++readBacks;
                if (stopAtReadBack)
                    stopAtReadBack->store(true);
                if (holdUntil && !held) {
                    held = true;
                    // Looked at again and again; the limit is for safety only: the copying
                    // goes on meanwhile, so the count is met.
                    for (int i = 0; i < 6000 && Placed() < holdUntil; ++i)
                        made.wait_for(hold, std::chrono::milliseconds(10));
                    atRelease = Placed();
                }
            }
        }
        return ISysCalls::OpenAt(dirFd, path, flags, mode);
    }
    ssize_t PRead(int fd, void* buf, size_t len, off_t at) override
    {
        const ssize_t n = ISysCalls::PRead(fd, buf, len, at);
        if (n > 0 && at == 0 && !spoil.empty()) {
            const std::string path = PathOfFd(fd);
            for (const std::string& name : spoil)
                if (path == dest + name)
                    static_cast<char*>(buf)[0] ^= 1;
        }
        return n;
    }
};

// A tree of folders with small files, files large enough to be read once for all, and a
// file at the top.
void MakeTree(const TTempDir& t)
{
    MakeDirs(t / "src/a/b");
    MakeDirs(t / "src/c");
    for (int i = 0; i < 12; ++i)
        WriteFile(t / ("src/a/f" + std::to_string(i)), std::string(100 + i, 'a'));
    for (int i = 0; i < 5; ++i)
        WriteFile(t / ("src/a/b/g" + std::to_string(i)), std::string(2000 + i, 'b'));
    WriteFile(t / "src/c/big1", std::string(3 << 20, 'c'));
    WriteFile(t / "src/c/big2", std::string((2 << 20) + 7, 'd'));
    WriteFile(t / "top", "top");
}

TRunResult RunWith(TCopyJob job, IRunDisplay& display)
{
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    return RunCopy(job, prompt, display);
}

} // namespace

// With every copy checked, each destination's rows are those of the same run without
// checks, in the same order, each file's marked verified; copies that read back wrong
// are failed in their places, and listed in walk order.
TEST(ReadBack, RowsAndFailuresKeepWalkOrder)
{
    for (TReadSharing sharing : {TReadSharing::Never, TReadSharing::Always}) {
        TTempDir t;
        MakeTree(t);
        for (const char* d : {"plain1", "plain2", "good", "bad"})
            MakeDirs(t / d);
        TEntryRows plain;
        TCopyJob job{{t / "src", t / "top"}, {t / "plain1", t / "plain2"}, sfOverwrite, false};
        job.ShareReads = sharing;
        ASSERT_EQ(RunWith(job, plain).Status, TRunStatus::Done);

        WatchDest watch;
        watch.dest = t / "bad/";
        watch.spoil = {"src/a/b/g1", "src/a/f3", "src/c/big2"}; // in walk order
        TEntryRows checked;
        job.Destinations = {t / "good", t / "bad"};
        job.Verify = true;
        TRunResult r;
        {
            ScopedCalls seam(&watch);
            r = RunWith(job, checked);
        }
        ASSERT_EQ(r.Status, TRunStatus::Failures);
        ASSERT_EQ(plain.Rows.size(), 2u);
        ASSERT_EQ(checked.Rows.size(), 2u);
        for (std::size_t d = 0; d < 2; ++d) {
            const std::string from = d == 0 ? "plain1" : "plain2";
            const std::string to = d == 0 ? "good" : "bad";
            ASSERT_EQ(checked.Rows[d].size(), plain.Rows[d].size()) << to;
            for (std::size_t i = 0; i < plain.Rows[d].size(); ++i) {
                std::string expected = plain.Rows[d][i];
                expected.replace(expected.find(from), from.size(), to);
                const bool folder = expected.back() == '/';
                const bool spoiled = to == "bad" && std::any_of(watch.spoil.begin(), watch.spoil.end(), [&](auto& n) {
                                         return expected.ends_with("/" + n);
                                     });
                if (spoiled)
                    expected = std::to_string(static_cast<int>(TEntryOutcome::Failed)) +
                               expected.substr(expected.find(' '));
                else if (!folder)
                    expected = "verified " + expected;
                EXPECT_EQ(checked.Rows[d][i], expected) << i;
            }
        }
        ASSERT_EQ(r.Failures.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(r.Failures[i].Item, t / ("bad/" + watch.spoil[i]));
            EXPECT_TRUE(r.Failures[i].Reason.starts_with(tx::kReasonVerifyFailed)) << r.Failures[i].Reason;
            EXPECT_TRUE(r.Failures[i].Reason.ends_with(tx::kVerifyAgainDiffers)) << r.Failures[i].Reason;
        }
        EXPECT_EQ(r.Summary.Destinations[0].Verified, 20u);
        EXPECT_EQ(r.Summary.Destinations[1].Verified, 17u);
        EXPECT_EQ(r.Summary.Destinations[1].Failed, 3u);
        EXPECT_EQ(ReadFile(t / "bad/src/c/big2"), ReadFile(t / "src/c/big2"));
    }
}

// While the first copy's check is held, the worker copies on: the next copies are made
// beside it, up to the bound of copies in flight and no further.
TEST(ReadBack, CopyingGoesOnBesideTheChecksUpToABound)
{
    TTempDir t;
    MakeDirs(t / "src");
    MakeDirs(t / "d");
    constexpr std::size_t kFiles = 3 * TReadBack::kInFlight;
    for (std::size_t i = 0; i < kFiles; ++i)
        WriteFile(t / ("src/f" + std::to_string(100 + i)), std::string(500 + i, 'x'));
    WatchDest watch;
    watch.dest = t / "d/";
    watch.holdIn = t / "d/src";
    watch.holdUntil = TReadBack::kInFlight + 1;
    TEntryRows rows;
    TCopyJob job{{t / "src"}, {t / "d"}, sfOverwrite, false};
    job.Verify = true;
    TRunResult r;
    {
        ScopedCalls seam(&watch);
        r = RunWith(job, rows);
    }
    EXPECT_EQ(r.Status, TRunStatus::Done) << (r.Failures.empty() ? "" : r.Failures[0].Reason);
    EXPECT_EQ(r.Summary.Destinations[0].Verified, kFiles);
    EXPECT_EQ(watch.readBacks, kFiles) << "each copy read back once";
    // While the first check was held, the copies after it were made (the check held
    // until they were): as many as are let into flight, and one more placed and waiting
    // to be handed over; no further.
    EXPECT_EQ(watch.atRelease, TReadBack::kInFlight + 1);
    ASSERT_EQ(rows.Rows.size(), 1u);
    for (std::size_t i = 0; i < kFiles; ++i)
        EXPECT_TRUE(rows.Rows[0][i + 1].ends_with("/src/f" + std::to_string(100 + i))) << rows.Rows[0][i + 1];
}

// A stop raised while copies are being read back ends the run at once: the checks in
// flight are dropped (their copies stay placed, unchecked), nothing is listed as failing
// its check, and the run says it stopped.
TEST(ReadBack, AStopEndsTheChecksInFlight)
{
    TTempDir t;
    MakeTree(t);
    MakeDirs(t / "d1");
    MakeDirs(t / "d2");
    std::atomic<bool> stop{false};
    WatchDest watch;
    watch.dest = t / "d2/";
    watch.stopAtReadBack = &stop;
    TEntryRows rows;
    TCopyJob job{{t / "src"}, {t / "d1", t / "d2"}, sfOverwrite, false};
    job.Verify = true;
    job.Stop = &stop;
    TRunResult r;
    {
        ScopedCalls seam(&watch);
        r = RunWith(job, rows);
    }
    EXPECT_EQ(r.Status, TRunStatus::Stopped);
    for (const TFailure& f : r.Failures)
        EXPECT_FALSE(f.Reason.starts_with(tx::kReasonVerifyFailed)) << f.Item << ": " << f.Reason;
    EXPECT_LT(r.Summary.Destinations[1].Verified, 20u);
}
