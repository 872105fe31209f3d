// The plan: one walk of the sources before anything is touched, with kinds, sizes and
// counts that the progress and the not-done counts rely on, and what it must leave out.
#include "Identity.h"
#include "PartialFile.h"
#include "Plan.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

TEST(Plan, OddTreesAreCountedOnceAndWhatCannotBeCopiedIsListedOnce)
{
    TTempDir t;
    MakeDirs(t / "src/empty");
    MakeDirs(t / "src/deep/er/est");
    MakeDirs(t / "src/locked");
    WriteFile(t / "src/deep/er/est/f", "12345");
    WriteFile(t / "src/locked/hidden", "x");
    WriteFile(t / "src/a", "abc");
    WriteFile(t / std::string("src/") + kPartialPrefix + "h-1-2-3", "half a copy");
    ::mkfifo((t / "src/pipe").c_str(), 0644);
    MakeLink("a", t / "src/link");
    WriteFile(t / "file.txt", "0123456789");
    struct Locked : ISysCalls {
        int OpenAt(int dirFd, const char* path, int flags, mode_t mode) override
        {
            if (dirFd != AT_FDCWD && std::string(path) == "locked") {
                errno = EACCES;
                return -1;
            }
            return ISysCalls::OpenAt(dirFd, path, flags, mode);
        }
    } locked;
    TPlan plan;
    {
        ScopedCalls scoped(&locked);
        plan = BuildPlan({t / "src", t / "file.txt", t / "missing"});
    }
    ASSERT_EQ(plan.Sources.size(), 3u);
    EXPECT_TRUE(plan.Sources[0].Usable);
    EXPECT_EQ(plan.Sources[0].Name, "src");
    EXPECT_TRUE(plan.Sources[1].Usable);
    EXPECT_FALSE(plan.Sources[2].Usable);
    // src, a, deep, er, est, f, empty, link, locked, a file named like a partial file (the
    // pipe left out) + file.txt
    EXPECT_EQ(plan.Items, 11u);
    EXPECT_EQ(plan.Entries[plan.Sources[0].Root].Descendants, 9u);
    EXPECT_EQ(plan.Bytes, 3u + 5u + 11u + 10u) << "regular files only";
    ASSERT_EQ(plan.Failures.size(), 3u);
    // A folder's own entries are looked at before its subfolders are entered.
    EXPECT_EQ(plan.Failures[0].Item, t / "src/pipe");
    EXPECT_EQ(plan.Failures[0].Reason, tx::kReasonNotRegular);
    EXPECT_EQ(plan.Failures[1].Item, t / "src/locked");
    EXPECT_NE(plan.Failures[1].Reason.find(tx::kReasonCannotEnter), std::string::npos);
    EXPECT_EQ(plan.Failures[2].Item, t / "missing");
    // Children lie together in name order; a name like a partial file's is content (what
    // is a partial file is told by its mark, in a destination).
    const TPlanEntry& root = plan.Entries[plan.Sources[0].Root];
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < root.ChildCount; ++i)
        names.push_back(plan.NameString(plan.Entries[root.FirstChild + i]));
    EXPECT_EQ(names,
              (std::vector<std::string>{std::string(kPartialPrefix) + "h-1-2-3", "a", "deep", "empty", "link", "locked"}));
}

TEST(Plan, EntriesStayWithinTwoHundredBytesEach)
{
    // The plan holds one record per source entry (and its name), never one per destination.
    EXPECT_LE(sizeof(TPlanEntry), 128u);
}

// A listed path longer than the system takes is reported as too long, not as missing, by
// the plan and by the name lookup the front ends use to refuse a listed path.
TEST(Plan, APathLongerThanTheSystemTakesIsSaidToBeTooLong)
{
    TTempDir t;
    std::string path = t.Path();
    while (path.size() <= PATH_MAX)
        path += "/" + std::string(200, 'n');
    const TPlan plan = BuildPlan({path});
    ASSERT_EQ(plan.Failures.size(), 1u);
    EXPECT_EQ(plan.Failures[0].Reason, SystemReason(ENAMETOOLONG));
    EXPECT_EQ(NameLookupError(path), ENAMETOOLONG);
    EXPECT_EQ(NameLookupError(t / "missing"), ENOENT);
    EXPECT_EQ(NameLookupError(t.Path()), 0);
}
