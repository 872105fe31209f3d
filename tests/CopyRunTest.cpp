// The copy run: order, progress, the four policies, numbered names and the guards.
#include "CopyRun.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

// This gives each run a fresh recording display that is then thrown away, for tests that check
// only the prompts and the result.
TRunResult RunJob(const TCopyJob& job, TScriptedPrompt& prompt)
{
    TRecordingDisplay display;
    return RunCopy(job, prompt, display);
}

} // namespace

TEST(RunCopy, ProgressOnlyMovesForwardEndsAt100ThenNoticeThenZero)
{
    TTempDir t;
    MakeDirs(t / "a/sub");
    WriteFile(t / "a/x.txt", "data");
    // A 3 MiB file (3 << 20 bytes) beside the small ones gives the progress events bytes to move
    // through between "started" and "100".
    WriteFile(t / "a/big", std::string(3 << 20, 'b'));
    WriteFile(t / "a/sub/y", "y");
    MakeDirs(t / "1");
    MakeDirs(t / "2");
    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    TRecordingDisplay display;
    // The job lists its sources, then its destinations, then the policy, then the empty-first
    // flag.
    TCopyJob job{{t / "a"}, {t / "1/", t / "2/"}, sfOverwrite, false};
    EXPECT_EQ(RunCopy(job, prompt, display).Status, TRunStatus::Done);
    ASSERT_GE(display.Events.size(), 4u);
    EXPECT_EQ(display.Events.front(), "started");
    // The last three events must be the bar at 100, the end of the run, and then the bar reset to
    // 0.
    const std::vector<std::string> tail(display.Events.end() - 3, display.Events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"100", "ended", "0"}));
    int last = -1;
    // Starting at 1 skips "started", and i + 2 < size stops before "ended" and "0". Every event in
    // between must parse as a number and be strictly greater than the one before it.
    for (std::size_t i = 1; i + 2 < display.Events.size(); ++i) {
        int percent = std::stoi(display.Events[i]);
        EXPECT_GT(percent, last) << "the bar never goes back or repeats";
        last = percent;
    }
    EXPECT_EQ(ReadFile(t / "1/a/x.txt"), "data");
    EXPECT_EQ(ReadFile(t / "2/a/sub/y"), "y");
}

TEST(RunCopy, EmptyListsTouchNothing)
{
    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kNothingToCopy);
    TRecordingDisplay display;
    // A source with no destination ends as NothingToCopy, and the file named is never opened.
    EXPECT_EQ(RunCopy(TCopyJob{{"/etc/hostname"}, {}, sfOverwrite, false}, prompt, display).Status,
              TRunStatus::NothingToCopy);
    // The display gets no events at all, not even "started".
    EXPECT_TRUE(display.Events.empty());
}

TEST(NumberedFreeName, FirstFreeFromTheUnchangedStem)
{
    struct Row { std::vector<std::string> present; std::string name; std::string expected; };
    // The number goes before the last dot, and the first free number wins: with x_2.txt taken,
    // x_1.txt is chosen. ".cfg" has an empty stem, and "a.tar.gz" is split at its last dot only.
    const Row rows[] = {
        {{}, "x.txt", "x.txt"},
        {{"x.txt", "x_1.txt"}, "x.txt", "x_2.txt"},
        {{"x.txt", "x_2.txt"}, "x.txt", "x_1.txt"},
        {{"Makefile"}, "Makefile", "Makefile_1"},
        {{".cfg"}, ".cfg", "_1.cfg"},
        {{"a.tar.gz"}, "a.tar.gz", "a.tar_1.gz"},
    };
    for (const Row& row : rows) {
        // Each row gets its own folder, so names written for earlier rows do not count.
        TTempDir t;
        for (auto& p : row.present)
            WriteFile(t / p, "");
        EXPECT_EQ(NumberedFreeName(t.Path() + "/", row.name), row.expected) << row.name;
    }
    TTempDir t;
    WriteFile(t / "r.doc", "");
    // A folder named r_1.doc blocks that name just as a file would, so the result moves on to
    // r_2.doc.
    MakeDirs(t / "r_1.doc");
    EXPECT_EQ(NumberedFreeName(t.Path() + "/", "r.doc"), "r_2.doc") << "a folder takes the name as well";
}

// One folder or file, however it is spelled or reached, is one entry of the run: copied
// once, written once, and the closing message names what was left out.
TEST(RunCopy, EntriesNamingTheSameThingAreOne)
{
    for (TSameFilePolicy policy : {sfRename, sfOverwrite, sfSkip}) {
        TTempDir t;
        MakeDirs(t / "s/sub");
        MakeDirs(t / "d");
        WriteFile(t / "s/x.txt", "1");
        WriteFile(t / "s/sub/y", "2");
        // The link makes "link" one more way of naming folder d.
        ASSERT_EQ(::symlink((t / "d").c_str(), (t / "link").c_str()), 0);
        // The five sources name only two things: x.txt twice and sub three times, which leaves
        // three entries out. The five destinations all name d, which leaves four out, seven in
        // all.
        const std::vector<Path> sources = {t / "s/x.txt", t / "s/./x.txt", t / "s/sub", t / "s/sub/", t / "s/../s/sub"};
        const std::vector<Path> dests = {t / "d", t / "d/", t / "d/.", t / "link", t / "s/../d"};
        TScriptedPrompt prompt;
        // The closing notice only has to contain the formatted kSameFolderOnce text naming d.
        prompt.ExpectPart(TPromptKind::Notice, tx::Format(tx::kSameFolderOnce, DisplayPath(t / "d")));
        TRecordingDisplay display;
        TRunResult result = RunCopy({sources, dests, policy, false}, prompt, display);
        EXPECT_EQ(result.Status, TRunStatus::Done);
        EXPECT_EQ(Names(t / "d"), (std::vector<std::string>{"sub", "x.txt"})) << policy;
        EXPECT_EQ(Names(t / "d/sub"), (std::vector<std::string>{"y"}));
        ASSERT_EQ(result.LeftOut.size(), 7u);
        // Source entries come first in LeftOut. Each one points back to the spelling that was
        // kept, which is the first one listed.
        EXPECT_EQ(result.LeftOut[0].Entry, t / "s/./x.txt");
        EXPECT_EQ(result.LeftOut[0].SameAs, t / "s/x.txt");
        EXPECT_FALSE(result.LeftOut[0].Folder);
        // The last entry left out is the last destination spelling, marked as a folder.
        EXPECT_EQ(result.LeftOut.back().Entry, t / "s/../d");
        EXPECT_EQ(result.LeftOut.back().SameAs, t / "d");
        EXPECT_TRUE(result.LeftOut.back().Folder);
    }
}

TEST(RunCopy, DestinationWithoutSlashAndFolderSourceWithSlash)
{
    TTempDir t;
    MakeDirs(t / "data/e");
    WriteFile(t / "data/a.txt", "a");
    WriteFile(t / "f.txt", "f");
    MakeDirs(t / "1");
    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    RunJob({{t / "data/", t / "f.txt"}, {t / "1"}, sfOverwrite, false}, prompt);
    EXPECT_EQ(ReadFile(t / "1/data/a.txt"), "a");
    EXPECT_TRUE(IsFolder(t / "1/data/e"));
    EXPECT_EQ(ReadFile(t / "1/f.txt"), "f");
}

TEST(RunCopy, PoliciesOnAnExistingTarget)
{
    struct Row { TSameFilePolicy policy; bool answer; std::string expected; std::vector<std::string> names; };
    const Row rows[] = {
        {sfOverwrite, false, "new", {"x.txt"}},
        {sfSkip, false, "old", {"x.txt"}},
        {sfAsk, true, "new", {"x.txt"}},
        {sfAsk, false, "old", {"x.txt"}},
        {sfRename, false, "old", {"x.txt", "x_1.txt"}},
    };
    for (const Row& row : rows) {
        TTempDir t;
        MakeDirs(t / "s");
        MakeDirs(t / "d");
        WriteFile(t / "s/x.txt", "new");
        WriteFile(t / "d/x.txt", "old");
        // The target's access time is set to 1000000000 and its modification time to 1100000000,
        // so the check below can see whether a kept file was touched.
        struct timeval times[2] = {{1000000000, 0}, {1100000000, 0}};
        ::utimes((t / "d/x.txt").c_str(), times);
        TScriptedPrompt prompt;
        // Only the ask policy expects the question, and the scripted answer decides between new
        // and old.
        if (row.policy == sfAsk)
            prompt.Expect(TPromptKind::Ask, tx::AskOverwrite(t / "d/x.txt"), row.answer);
        prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
        RunJob({{t / "s/x.txt"}, {t / "d/"}, row.policy, false}, prompt);
        EXPECT_EQ(ReadFile(t / "d/x.txt"), row.expected) << row.policy;
        EXPECT_EQ(Names(t / "d"), row.names) << row.policy;
        // This covers every row where the old text remains, rename included, because rename writes
        // the new copy as x_1.txt and leaves x.txt alone.
        if (row.expected == "old") {
            struct stat st {};
            ::stat((t / "d/x.txt").c_str(), &st);
            EXPECT_EQ(st.st_mtime, 1100000000) << "a kept target keeps its time stamps";
        }
    }
}

TEST(RunCopy, FileOntoItselfIsNeverTruncated)
{
    for (TSameFilePolicy policy : {sfOverwrite, sfSkip, sfAsk, sfRename}) {
        TTempDir t;
        WriteFile(t / "x.txt", "precious");
        TScriptedPrompt prompt; // the question is not asked about the source itself
        prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
        // The destination is the source's own folder, so the source is its own target.
        RunJob({{t / "x.txt"}, {t.Path()}, policy, false}, prompt);
        EXPECT_EQ(ReadFile(t / "x.txt"), "precious") << policy;
        // Only rename writes anything, as a numbered copy beside the original.
        EXPECT_EQ(Exists(t / "x_1.txt"), policy == sfRename) << policy;
    }
}

// A listed link is followed to what it names, and the link itself is the source too: a
// run into the link's own folder never replaces it with a copy of what it names, under
// any policy (rename, as for a file copied into its own folder, adds a numbered copy).
// With a second destination the file is opened once for both, and the other copy is made.
TEST(RunCopy, ALinkListedAsSourceIsNeverReplacedByItsCopy)
{
    for (bool secondDestination : {false, true})
        for (TSameFilePolicy policy : {sfOverwrite, sfSkip, sfAsk, sfRename}) {
            TTempDir t;
            MakeDirs(t / "D");
            MakeDirs(t / "E");
            MakeDirs(t / "elsewhere");
            WriteFile(t / "elsewhere/x", "what the link names");
            // The link is relative, so D/s names elsewhere/x through "..".
            ASSERT_EQ(::symlink("../elsewhere/x", (t / "D/s").c_str()), 0);
            TScriptedPrompt prompt; // no question: the target is the source itself
            prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
            std::vector<std::string> dests{t / "D"};
            if (secondDestination)
                dests.push_back(t / "E");
            TRunResult r = RunJob({{t / "D/s"}, dests, policy, false}, prompt);
            struct stat st {};
            // lstat looks at the link itself, not at what it names.
            ASSERT_EQ(::lstat((t / "D/s").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "policy " << policy << ": the link was replaced";
            EXPECT_EQ(ReadFile(t / "elsewhere/x"), "what the link names");
            EXPECT_EQ(Exists(t / "D/s_1"), policy == sfRename) << policy;
            ASSERT_FALSE(r.Summary.Destinations.empty());
            // The link is never counted as replaced. Every policy except rename counts it as
            // skipped in the first destination.
            EXPECT_EQ(r.Summary.Destinations[0].Replaced, 0u) << policy;
            if (policy != sfRename) {
                EXPECT_EQ(r.Summary.Destinations[0].Skipped, 1u) << policy;
            }
            if (secondDestination) {
                // The second destination gets the content the link names, under the link's own
                // name.
                EXPECT_EQ(ReadFile(t / "E/s"), "what the link names") << policy;
            }
        }
}

TEST(RunCopy, FolderIntoItselfIsRefusedAndTheRunGoesOn)
{
    TTempDir t;
    MakeDirs(t / "a/b");
    WriteFile(t / "a/f", "f");
    MakeDirs(t / "c");
    TScriptedPrompt prompt;
    prompt.ExpectPart(TPromptKind::Warning, tx::kReasonIntoItself);
    // a/b lies inside the source, c is a normal destination, and t holds a itself as the target.
    // That makes two refusals, with c still copied in between.
    auto result = RunJob({{t / "a/"}, {t / "a/b/", t / "c/", t.Path()}, sfRename, false}, prompt);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_EQ(result.Failures.size(), 2u) << "into a/b, and into t (where a itself is the target)";
    // Named as its dry run names it: the target, and the reason alone.
    EXPECT_EQ(result.Failures[0].Item, t / "a/b/a/");
    EXPECT_EQ(result.Failures[0].Reason, tx::kReasonIntoItself);
    EXPECT_EQ(ReadFile(t / "c/a/f"), "f");
    // Nothing was written into a/b, and a still holds only b and f.
    EXPECT_EQ(Names(t / "a/b"), std::vector<std::string>{});
    EXPECT_EQ(Names(t / "a"), (std::vector<std::string>{"b", "f"}));
}

TEST(RunCopy, FailuresAreCountedAndNamed)
{
    TTempDir t;
    MakeDirs(t / "d");
    std::vector<std::string> sources;
    // Twenty-three sources that do not exist give one failure each.
    for (int i = 0; i < 23; ++i)
        sources.push_back(t / ("gone" + std::to_string(i)));
    TScriptedPrompt prompt;
    // The message shows twenty failures and ends with a line for the 3 more (23 minus 20).
    prompt.ExpectPart(TPromptKind::Warning, tx::Format(tx::kMoreFailures, 3));
    auto result = RunJob({sources, {t / "d"}, sfOverwrite, false}, prompt);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    EXPECT_EQ(result.Failures.size(), 23u);
    const std::string& text = prompt.Seen.back();
    EXPECT_NE(text.find(tx::Format(tx::kCopyFailedHead, 23)), std::string::npos);
    // Each failure reads as the path, a colon, and the system's text for a missing file.
    EXPECT_NE(text.find(t / "gone0: No such file or directory"), std::string::npos);
    EXPECT_EQ(text.find(t / "gone22"), std::string::npos) << "only the first 20 in the text";
    EXPECT_NE(prompt.LastDetails.find(t / "gone22"), std::string::npos) << "all in the details";
}

// Every destination is emptied before anything is copied into any of them: destinations
// are written at once, and a listed destination inside another keeps what it gets.
TEST(RunCopy, EmptyFirstEmptiesEveryDestinationBeforeAnyCopy)
{
    TTempDir t;
    MakeDirs(t / "1/old");
    MakeDirs(t / "2/inner");
    WriteFile(t / "2/stale", "");
    WriteFile(t / "2/inner/stale", "");
    WriteFile(t / "x.txt", "x");
    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    TRecordingDisplay display;
    // 2/inner is listed before its parent 2. If 2 were emptied after inner got its copy, that copy
    // would be lost, and the names checked below would show it.
    RunCopy({{t / "x.txt"}, {t / "1/", t / "2/inner/", t / "2/"}, sfOverwrite, true}, prompt, display);
    EXPECT_EQ(Names(t / "1"), std::vector<std::string>{"x.txt"});
    // Stale files go, but inner stays in 2, because inner is a listed destination and has received
    // x.txt.
    EXPECT_EQ(Names(t / "2"), (std::vector<std::string>{"inner", "x.txt"}));
    EXPECT_EQ(Names(t / "2/inner"), std::vector<std::string>{"x.txt"});
}

TEST(RunCopy, EmptyFirstRefusesWhenItWouldDestroyASource)
{
    struct Row { std::string source; std::string dest; };
    // In each row, emptying the destination would delete the source: a file inside it, the same
    // folder, a destination inside the source, and a source folder inside a destination named
    // without a slash.
    const Row rows[] = {{"d/src.txt", "d/"}, {"d/", "d/"}, {"d/", "d/inner/"}, {"d/inner", "d"}};
    for (const Row& row : rows) {
        TTempDir t;
        MakeDirs(t / "d/inner");
        WriteFile(t / "d/src.txt", "keep");
        WriteFile(t / "d/inner/y", "keep");
        TScriptedPrompt prompt;
        // The warning has to name the destination in its display form.
        prompt.ExpectPart(TPromptKind::Warning, DisplayPath(t / row.dest));
        TRecordingDisplay display;
        auto result = RunCopy({{t / row.source}, {t / row.dest}, sfOverwrite, true}, prompt, display);
        EXPECT_EQ(result.Status, TRunStatus::Refused) << row.source << " " << row.dest;
        // Refused once the sources are planned, before anything is touched.
        EXPECT_EQ(display.Events, (std::vector<std::string>{"started", "ended", "0"}));
        EXPECT_EQ(ReadFile(t / "d/src.txt"), "keep");
        EXPECT_EQ(ReadFile(t / "d/inner/y"), "keep");
    }
}

TEST(RunCopy, SourceLinkIntoADestinationCountsForTheGuard)
{
    TTempDir t;
    MakeDirs(t / "d/data");
    WriteFile(t / "d/data/f", "keep");
    // src is a link to d/data, so emptying d would delete what src names, and the guard must see
    // through the link.
    ASSERT_EQ(::symlink((t / "d/data").c_str(), (t / "src").c_str()), 0);
    TScriptedPrompt prompt;
    prompt.ExpectPart(TPromptKind::Warning, "d");
    EXPECT_EQ(RunJob({{t / "src"}, {t / "d/"}, sfOverwrite, true}, prompt).Status, TRunStatus::Refused);
    EXPECT_EQ(ReadFile(t / "d/data/f"), "keep");
}

TEST(EmptyDestinations, ReportsSuccessOnlyWhenEverythingWent)
{
    TTempDir t;
    MakeDirs(t / "d/sub");
    WriteFile(t / "d/sub/x", "");
    TScriptedPrompt prompt;
    prompt.Expect(TPromptKind::Notice, tx::kEmptyDone);
    // An empty result means every destination was emptied. The folder d itself is kept.
    EXPECT_TRUE(EmptyDestinations({t / "d/"}, prompt).empty());
    EXPECT_TRUE(Names(t / "d").empty());

    TScriptedPrompt refused;
    refused.ExpectPart(TPromptKind::Warning, tx::kReasonRootRefused);
    // The root is refused, and that one refusal is returned.
    EXPECT_EQ(EmptyDestinations({"/"}, refused).size(), 1u);
}

// A longest-possible name has no room for "_1": the numbered copy fails with the
// system's reason instead of searching for a free name forever.
TEST(RunCopy, NumberedNameThatCannotExistFailsPlainly)
{
    TTempDir t;
    // 255 bytes is the usual file name limit on Linux file systems, so x_1 can never fit and the
    // system refuses it as too long.
    const std::string name(255, 'n');
    MakeDirs(t / "src");
    // The source folder without a slash is copied as d/src, where a file of the same name already
    // waits, so rename is needed.
    MakeDirs(t / "d/src");
    WriteFile(t / "src/" + name, "new");
    WriteFile(t / "d/src/" + name, "old");
    TScriptedPrompt prompt;
    prompt.ExpectPart(TPromptKind::Warning, "File name too long");
    auto result = RunJob({{t / "src"}, {t / "d"}, sfRename, false}, prompt);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    EXPECT_EQ(ReadFile(t / "d/src/" + name), "old");
}

// Every planned entry is done, failed or not done in each destination's counts: what lies
// below a folder that could not be made is not done, not lost from the figures.
TEST(RunCopy, PlannedIsDoneFailedOrNotDone)
{
    TTempDir t;
    MakeDirs(t / "s/sub");
    for (int i = 0; i < 5; ++i)
        WriteFile(t / ("s/sub/f" + std::to_string(i)), "x");
    WriteFile(t / "s/top", "x");
    MakeDirs(t / "d1/s");
    // In d1, a file sits where s/sub must go: sub fails and its five files are not done. In d2, a
    // file sits where s itself goes: s fails and all seven entries below it are not done.
    WriteFile(t / "d1/s/sub", "a file where the folder goes");
    MakeDirs(t / "d2");
    WriteFile(t / "d2/s", "a file where the source folder goes");
    // The prompt accepts whatever warnings the failures cause.
    TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
    TRecordingDisplay display;
    const TRunResult result = RunCopy({{t / "s"}, {t / "d1", t / "d2"}, sfOverwrite, false}, prompt, display);
    ASSERT_EQ(result.Summary.Destinations.size(), 2u);
    // The count is s, top, sub and sub's five files: 1 + 1 + 1 + 5 = 8.
    const std::uint64_t planned = 8; // s, s/top, s/sub and its five files
    for (const TDestinationTally& d : result.Summary.Destinations) {
        EXPECT_EQ(d.Planned, planned);
        EXPECT_EQ(d.Done + d.Failed + d.NotDone, planned) << d.Destination;
        // Done may hold entries outside these four counts, so only a lower bound is checked.
        EXPECT_GE(d.Done, d.Copied + d.Replaced + d.Skipped + d.Renamed);
    }
    EXPECT_EQ(result.Summary.Destinations[0].Failed, 1u);
    EXPECT_EQ(result.Summary.Destinations[0].NotDone, 5u);
    EXPECT_EQ(result.Summary.Destinations[1].Failed, 1u);
    EXPECT_EQ(result.Summary.Destinations[1].NotDone, 7u);
}
