// A run under a low limit on open files: the destinations the limit cannot give their
// least at once wait for their turn and are written when the earlier ones are done,
// never a file failed for want of a descriptor; a limit too low for even one destination
// fails each destination up front, naming the limit, with nothing touched. Each run under
// a limit is made in a child (fork, then setrlimit), so the limit binds that run alone.
#include "CopyRun.h"
#include "DryRun.h"
#include "DryRunText.h"
#include "ListedIdentity.h"
#include "OpenFiles.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

// Runs body in a child under a limit of limit open files (soft and hard); its exit status
// (0 when all held), or -1 when it died.
int InChildUnder(rlim_t limit, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        struct rlimit low {limit, limit};
        ::setrlimit(RLIMIT_NOFILE, &low);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A source of four folders, each with 10 files of 20 kB two levels down and 10 small ones.
void MakeSource(const std::string& src)
{
    for (int f = 0; f < 40; ++f) {
        MakeDirs(src + "/" + std::to_string(f % 4) + "/deep/er");
        WriteFile(src + "/" + std::to_string(f % 4) + "/deep/er/f" + std::to_string(f), std::string(20000 + f, 'x'));
        WriteFile(src + "/" + std::to_string(f % 4) + "/g" + std::to_string(f), "g" + std::to_string(f));
    }
}
constexpr std::uint64_t kSourceEntries = 1 + 4 * 3 + 80; // src, 4 x (folder, deep, er), the files

// Whether folder holds src's files, each with the same content.
bool SameFiles(const std::string& src, const std::string& folder)
{
    for (int f = 0; f < 40; ++f) {
        const std::string deep = "/" + std::to_string(f % 4) + "/deep/er/f" + std::to_string(f);
        const std::string small = "/" + std::to_string(f % 4) + "/g" + std::to_string(f);
        if (!Exists(folder + deep) || ReadFile(folder + deep) != ReadFile(src + deep) || !Exists(folder + small) ||
            ReadFile(folder + small) != ReadFile(src + small))
            return false;
    }
    return true;
}

std::vector<std::string> Destinations(const TTempDir& t, int count, const std::string& stem = "d")
{
    std::vector<std::string> dests;
    for (int d = 0; d < count; ++d) {
        dests.push_back(t / (stem + std::to_string(d)));
        MakeDirs(dests.back());
    }
    return dests;
}

// Prints the run's failures, for the child's stderr.
void PrintFailures(const TRunResult& r)
{
    for (const TFailure& f : r.Failures)
        std::fprintf(stderr, "%s: %s\n", f.Item.c_str(), f.Reason.c_str());
}

// Keeps what the board is given: each destination's states, in the order seen.
class TStatesDisplay final : public IRunDisplay {
public:
    void RunStarted() override {}
    void ShowProgress(int) override {}
    void RunEnded() override {}
    void Progress(const TRunProgress& p) override { Seen.push_back(p); }
    std::vector<TRunProgress> Seen;
};

// The dry run's report, line by line, each destination in list order.
std::string DryReport(const TCopyJob& listed)
{
    std::vector<TSameEntry> leftOut;
    const TCopyJob job = OnePerIdentity(listed, leftOut);
    const TDryRun dry = DryRun(BuildPlan(job.Sources), job);
    std::string report;
    for (const TDryRunDestination& d : dry.Destinations) {
        report += "destination " + d.Destination + "\n";
        for (const TDryRunItem& item : d.Items)
            report += DryRunLine(item) + "\n";
    }
    return report;
}

} // namespace

// The number written at once is the most whose least fits, and what they are then given
// fits too; a limit below what one destination needs gives none.
TEST(DescriptorLimit, TurnsAreAsLargeAsTheLimitAllows)
{
    TDescriptorShares least;
    least.Folders = 2;
    for (bool checks : {false, true}) {
        const std::size_t lowest = LeastOpenFileLimit(checks);
        EXPECT_EQ(DestinationsAtOnceUnder(lowest - 1, 30, 4, checks), 0u);
        EXPECT_EQ(DestinationsAtOnceUnder(lowest, 30, 4, checks), 1u);
        for (std::size_t limit : {lowest, std::size_t{64}, std::size_t{100}, std::size_t{1024}, std::size_t{1} << 20})
            for (std::size_t dests : {1u, 30u, 100u})
                for (std::size_t lanes : {1u, 4u, 8u}) {
                    SCOPED_TRACE("limit " + std::to_string(limit) + ", " + std::to_string(dests) + " destinations, " +
                                 std::to_string(lanes) + " lanes" + (checks ? ", checked" : ""));
                    const std::size_t n = DestinationsAtOnceUnder(limit, dests, lanes, checks);
                    ASSERT_GE(n, 1u);
                    ASSERT_LE(n, dests);
                    const std::size_t aside = DescriptorsKeptAside(limit);
                    EXPECT_LE(DescriptorsHeld(least, n, std::min(lanes, n), checks) + aside, limit);
                    if (n < dests) {
                        EXPECT_GT(DescriptorsHeld(least, n + 1, std::min(lanes, n + 1), checks) + aside, limit);
                    }
                    const TDescriptorShares s = ShareDescriptorsUnder(limit, n, std::min(lanes, n), checks, 256, 8, 16);
                    EXPECT_LE(DescriptorsHeld(s, n, std::min(lanes, n), checks) + aside, limit);
                }
        EXPECT_EQ(DestinationsAtOnceUnder(1u << 20, 100, 4, checks), 100u);
    }
}

// 30 and 100 destinations under 64 descriptors, plain and checked, each way the walk
// copies: every copy made whole (and checked), none failing.
TEST(DescriptorLimit, ThirtyAndAHundredDestinationsWaitForTheirTurnUnderSixtyFour)
{
    for (int count : {30, 100})
        for (bool verify : {false, true})
            for (TReadSharing sharing : {TReadSharing::Never, TReadSharing::Always}) {
                SCOPED_TRACE(std::to_string(count) + " destinations" + (verify ? ", checked" : "") +
                             (sharing == TReadSharing::Never ? ", each destination copies" : ", read once for all"));
                TTempDir t;
                MakeSource(t / "src");
                const std::vector<std::string> dests = Destinations(t, count);
                const int status = InChildUnder(64, [&] {
                    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
                    TRecordingDisplay display;
                    TCopyJob job{{t / "src"}, dests, sfOverwrite, false};
                    job.Verify = verify;
                    job.ShareReads = sharing;
                    const TRunResult r = RunCopy(job, prompt, display);
                    PrintFailures(r);
                    if (r.Status != TRunStatus::Done || !r.Failures.empty())
                        return 10;
                    for (const TDestinationTally& tally : r.Summary.Destinations)
                        if (tally.Done != kSourceEntries || (verify && tally.Verified != 80))
                            return 11;
                    return 0;
                });
                ASSERT_EQ(status, 0) << "10: files failed (on stderr), 11: not every entry done or checked, -1: died";
                for (const std::string& d : dests)
                    EXPECT_TRUE(SameFiles(t / "src", d + "/src")) << d;
            }
}

// While the first destinations are written the others show as waiting; each shows done
// once its turn is over.
TEST(DescriptorLimit, TheBoardShowsTheDestinationsWaitingAsWaiting)
{
    TTempDir t;
    MakeSource(t / "src");
    const std::vector<std::string> dests = Destinations(t, 30);
    const int status = InChildUnder(64, [&] {
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TStatesDisplay display;
        TCopyJob job{{t / "src"}, dests, sfOverwrite, false};
        job.Verify = true;
        const TRunResult r = RunCopy(job, prompt, display);
        if (r.Status != TRunStatus::Done)
            return 10;
        // A moment with the first done and the last waiting, and at the end all done.
        const bool waited = std::any_of(display.Seen.begin(), display.Seen.end(), [](const TRunProgress& p) {
            return p.PerDestination.size() == 30 && p.PerDestination.front().State == TDestinationState::Done &&
                   p.PerDestination.back().State == TDestinationState::Waiting && p.PerDestination.back().FilesDone == 0;
        });
        if (!waited)
            return 12;
        const TRunProgress& last = display.Seen.back();
        return last.DestinationsDone == 30 ? 0 : 13;
    });
    EXPECT_EQ(status, 0) << "10: the run failed, 12: none seen waiting while another was done, 13: not all done";
}

// Emptying first still comes before anything is copied anywhere, in turns too: a folder
// listed with 30 folders inside it (each emptied, and kept by the one above) ends as a
// run without a limit leaves it, and its dry run under the limit says what one without
// says, line for line.
TEST(DescriptorLimit, EmptyingFirstEmptiesEveryDestinationBeforeAnyTurnCopies)
{
    TTempDir t;
    MakeSource(t / "src");
    std::vector<std::string> dests{t / "top"};
    for (int d = 0; d < 30; ++d) {
        dests.push_back(t / ("top/in" + std::to_string(d)));
        MakeDirs(dests.back() + "/old");
        WriteFile(dests.back() + "/old/file", "old");
    }
    WriteFile(t / "top/roster", "kept nowhere");
    TCopyJob job{{t / "src"}, dests, sfRename, true};
    const std::string want = DryReport(job);
    ASSERT_NE(want.find("roster"), std::string::npos);
    const int dry = InChildUnder(64, [&] {
        const std::string report = DryReport(job);
        if (report != want) {
            std::fprintf(stderr, "under 64:\n%s\nwithout a limit:\n%s\n", report.c_str(), want.c_str());
            return 10;
        }
        return 0;
    });
    EXPECT_EQ(dry, 0) << "the dry run under 64 differs (on stderr)";
    const int status = InChildUnder(64, [&] {
        TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
        TRecordingDisplay display;
        const TRunResult r = RunCopy(job, prompt, display);
        PrintFailures(r);
        return r.Status == TRunStatus::Done && r.Failures.empty() ? 0 : 10;
    });
    ASSERT_EQ(status, 0) << "files failed (on stderr)";
    EXPECT_FALSE(Exists(t / "top/roster"));
    EXPECT_TRUE(SameFiles(t / "src", t / "top/src"));
    for (int d = 0; d < 30; ++d) {
        const std::string in = t / ("top/in" + std::to_string(d));
        EXPECT_FALSE(Exists(in + "/old")) << in;
        EXPECT_TRUE(SameFiles(t / "src", in + "/src")) << in;
    }
}

// Under a limit below what one destination needs, every destination fails for it, the
// reason naming the limit and the least that would do, and nothing is written anywhere.
TEST(DescriptorLimit, ALimitBelowOneDestinationRefusesEachUpFront)
{
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "checked" : "plain");
        TTempDir t;
        MakeDirs(t / "src");
        WriteFile(t / "src/a", "a");
        const std::vector<std::string> dests = Destinations(t, 3);
        const std::size_t least = LeastOpenFileLimit(verify);
        const std::size_t limit = least - 1;
        const std::string reason =
            tx::FormatArgs(tx::kReasonTooFewDescriptors, {std::to_string(limit), std::to_string(least)});
        const int status = InChildUnder(limit, [&] {
            TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
            TRecordingDisplay display;
            TCopyJob job{{t / "src"}, dests, sfOverwrite, false};
            job.Verify = verify;
            const TRunResult r = RunCopy(job, prompt, display);
            PrintFailures(r);
            if (r.Status != TRunStatus::Failures || r.Failures.size() != dests.size())
                return 10;
            for (std::size_t d = 0; d < dests.size(); ++d)
                if (r.Failures[d].Item != dests[d] || r.Failures[d].Reason != reason)
                    return 11;
            return 0;
        });
        EXPECT_EQ(status, 0) << "10: not one failure per destination, 11: not the limit's reason (on stderr)";
        for (const std::string& d : dests)
            EXPECT_TRUE(Names(d).empty()) << d;
    }
}
