// The retry of the failed items: which entries go again into which folders, and a real
// run whose one failure is copied again into the one destination where it failed.
#include "Retry.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <algorithm>
#include <sys/stat.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

struct TWant {
    std::vector<Path> Sources;
    std::vector<Path> Destinations;
    bool operator==(const TWant&) const = default;
};

std::vector<TWant> Shape(const std::vector<TCopyJob>& jobs)
{
    std::vector<TWant> out;
    for (const TCopyJob& job : jobs) {
        EXPECT_FALSE(job.EmptyFirst) << "a retry never empties";
        EXPECT_EQ(job.Checksums, "SUMS.xxh") << "each part keeps the list, written at the top of its destination";
        EXPECT_EQ(job.ListRoots.size(), job.Destinations.size());
        EXPECT_TRUE(job.SkipIdentical);
        out.push_back({job.Sources, job.Destinations});
    }
    return out;
}

Path NoSlashForTest(Path p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::ostream& operator<<(std::ostream& os, const TWant& w)
{
    os << "{";
    for (const Path& s : w.Sources)
        os << s << " ";
    os << "-> ";
    for (const Path& d : w.Destinations)
        os << d << " ";
    return os << "}";
}

} // namespace

TEST(RetryJobs, EachFailedEntryIntoTheFoldersWhereItFailed)
{
    TCopyJob ran{{"/s/a.txt", "/s/dir", "/t/other/"}, {"/d1/", "/d2"}, sfOverwrite, true};
    ran.Checksums = "SUMS.xxh";
    struct Row {
        const char* name;
        std::vector<TFailure> failures;
        std::vector<TWant> want;
    };
    const Row rows[] = {
        {"a listed file in one destination", {{"/d1/a.txt", "x"}}, {{{"/s/a.txt"}, {"/d1/"}}}},
        {"a file deep in a folder source", {{"/d2/dir/sub/f", "x"}}, {{{"/s/dir/sub/f"}, {"/d2/dir/sub/"}}}},
        {"a folder that could not be made", {{"/d1/dir/sub/", "x"}}, {{{"/s/dir/sub"}, {"/d1/dir/"}}}},
        {"a source entry, failed for all", {{"/s/dir/x", "x", 5, true}}, {{{"/s/dir/x"}, {"/d1/dir/", "/d2/dir/"}}}},
        {"a source entry the walk could not read", {{"/s/dir/unreadable", "x", 13}},
         {{{"/s/dir/unreadable"}, {"/d1/dir/", "/d2/dir/"}}}},
        {"a source given with a slash", {{"/d2/other/y", "x"}}, {{{"/t/other/y"}, {"/d2/other/"}}}},
        {"a whole destination (its disk full)",
         {{"/d2", "full", 28}},
         {{{"/s/a.txt", "/s/dir", "/t/other/"}, {"/d2/"}}}},
        {"the same entry in both: one run into both",
         {{"/d1/dir/f", "x"}, {"/d2/dir/f", "x"}},
         {{{"/s/dir/f"}, {"/d1/dir/", "/d2/dir/"}}}},
        {"two entries of one folder: one run",
         {{"/d1/dir/f", "x"}, {"/d1/dir/g", "x"}, {"/d2/a.txt", "x"}},
         {{{"/s/dir/f", "/s/dir/g"}, {"/d1/dir/"}}, {{"/s/a.txt"}, {"/d2/"}}}},
        {"the checksum list and what no run placed: nothing",
         {{"/d1/SUMS.xxh", "x"}, {"/elsewhere/f", "x"}},
         {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Shape(RetryJobs(ran, row.failures)), row.want) << row.name;
}

// A folder stood where a file goes in one destination: that file fails there. Once the
// folder is gone, the retry copies that file into that destination and nothing else.
TEST(RunRetry, CopiesOnlyWhatFailedWhereItFailed)
{
    TTempDir t;
    MakeDirs(t / "src/sub");
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/sub/b.txt", "b");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2/src/sub/b.txt/in-the-way");
    TCopyJob job{{t / "src"}, {t / "d1/", t / "d2/"}, sfOverwrite, false};
    TScriptedPrompt first(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    const TRunResult result = RunCopy(job, first, display);
    ASSERT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_EQ(result.Failures.size(), 1u);
    EXPECT_EQ(NoSlashForTest(result.Failures[0].Item), t / "d2/src/sub/b.txt");

    const std::vector<TCopyJob> jobs = RetryJobs(job, result.Failures);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].Destinations, std::vector<Path>{t / "d2/src/sub/"});
    struct stat before {};
    ASSERT_EQ(::stat((t / "d1/src/sub/b.txt").c_str(), &before), 0);

    ::rmdir((t / "d2/src/sub/b.txt/in-the-way").c_str());
    ::rmdir((t / "d2/src/sub/b.txt").c_str());
    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    TRecordingDisplay again;
    const TRunResult retried = RunRetry(jobs, prompt, again);
    EXPECT_EQ(retried.Status, TRunStatus::Done);
    EXPECT_EQ(ReadFile(t / "d2/src/sub/b.txt"), "b");
    ASSERT_EQ(retried.Summary.Destinations.size(), 1u);
    EXPECT_EQ(retried.Summary.Destinations[0].Copied, 1u);
    struct stat after {};
    ASSERT_EQ(::stat((t / "d1/src/sub/b.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the destination where it was done is not touched";
    EXPECT_EQ(again.Events.front(), "started");
    EXPECT_EQ(std::vector<std::string>(again.Events.end() - 3, again.Events.end()),
              (std::vector<std::string>{"100", "ended", "0"}));
}

namespace {

// A list's lines in sorted order: which files it names with which hashes.
std::vector<std::string> ListedLines(const std::string& list)
{
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < list.size();) {
        const std::size_t end = std::min(list.find('\n', from), list.size());
        lines.push_back(list.substr(from, end - from));
        from = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Counts the flushes of a file system made after a list named Name was placed.
struct TFlushesAfterList : TWatchPlaced {
    std::string Name;
    std::atomic<int> ListsPlaced{0}, FlushesAfter{0};
    void Placed(const char* to) override
    {
        if (Name == to)
            ++ListsPlaced;
    }
    int SyncFs(int fd) override
    {
        if (ListsPlaced.load() > 0)
            ++FlushesAfter;
        return ISysCalls::SyncFs(fd);
    }
};

} // namespace

// The run's closing steps after a retry: d1 missed one file and d2 could not be opened, so
// the run's lists there named two of three files and none. Once the retry copied (and
// checked) what failed, each list names every file, as that of d3, done at once, does;
// no list is left in the folder a part copied into, and each list is flushed once written.
TEST(RunRetry, EachChecksumListNamesEveryFileAfterTheRetry)
{
    TTempDir t;
    MakeDirs(t / "src/sub");
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/sub/b.txt", "b");
    WriteFile(t / "src/sub/c.txt", "c");
    MakeDirs(t / "d1/src/sub/b.txt/in-the-way");
    MakeDirs(t / "d3");
    TCopyJob job{{t / "src"}, {t / "d1/", t / "d2", t / "d3/"}, sfOverwrite, false};
    job.Checksums = "SUMS";
    job.Verify = true;
    TScriptedPrompt first(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    const TRunResult result = RunCopy(job, first, display);
    ASSERT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_EQ(result.Failures.size(), 2u);
    const std::vector<std::string> whole = ListedLines(ReadFile(t / "d3/SUMS"));
    ASSERT_EQ(whole.size(), 3u);
    ASSERT_EQ(ListedLines(ReadFile(t / "d1/SUMS")).size(), 2u);

    ::rmdir((t / "d1/src/sub/b.txt/in-the-way").c_str());
    ::rmdir((t / "d1/src/sub/b.txt").c_str());
    MakeDirs(t / "d2");
    const std::vector<TCopyJob> jobs = RetryJobs(job, result.Failures);
    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    TRecordingDisplay again;
    TFlushesAfterList calls;
    calls.Name = "SUMS";
    TRunResult retried;
    {
        ScopedCalls scoped(&calls);
        retried = RunRetry(jobs, prompt, again);
    }
    EXPECT_EQ(retried.Status, TRunStatus::Done);
    EXPECT_EQ(ListedLines(ReadFile(t / "d1/SUMS")), whole);
    EXPECT_EQ(ListedLines(ReadFile(t / "d2/SUMS")), whole);
    EXPECT_FALSE(Exists(t / "d1/src/sub/SUMS")) << "a part writes no list where it copies";
    EXPECT_EQ(calls.ListsPlaced.load(), 2);
    EXPECT_GE(calls.FlushesAfter.load(), 2) << "each list is on the disk before the retry ends";
    std::uint64_t verified = 0;
    for (const TDestinationTally& tally : retried.Summary.Destinations)
        verified += tally.Verified;
    EXPECT_EQ(verified, 4u) << "b.txt in d1 and all three in d2 are read back";

    // A retry of that retry (nothing failed) touches no list.
    TScriptedPrompt none;
    none.Expect(TPromptKind::Notice, tx::kNothingToCopy);
    TRecordingDisplay quiet;
    EXPECT_EQ(RunRetry(RetryJobs(jobs.front(), retried.Failures), none, quiet).Status, TRunStatus::NothingToCopy);
}

// A retry of a retry still finds the top of each destination: a file that failed in the
// part's folder goes into the list at the top, by its path below that top.
TEST(RetryJobs, APartKeepsTheTopOfEachDestination)
{
    TCopyJob ran{{"/s/dir"}, {"/d1/", "/d2/"}, sfOverwrite, false};
    ran.Checksums = "SUMS";
    const std::vector<TCopyJob> parts = RetryJobs(ran, {{"/d1/dir/sub/f", "x"}, {"/d2", "full", 28}});
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].ListRoots, std::vector<Path>{"/d1/"});
    EXPECT_EQ(parts[1].ListRoots, std::vector<Path>{"/d2/"});
    EXPECT_EQ(parts[0].Checksums, "SUMS");
    const std::vector<TCopyJob> again = RetryJobs(parts[0], {{"/d1/dir/sub/f", "x"}});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Destinations, std::vector<Path>{"/d1/dir/sub/"});
    EXPECT_EQ(again[0].ListRoots, std::vector<Path>{"/d1/"});
}
