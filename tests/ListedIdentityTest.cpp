// Folders known by who they are: destinations lying inside one another are written one
// after the other in list order, so the run repeats itself and matches its dry run; and
// emptying refuses to remove a source reached by another path (a bind mount).
#include "CopyRun.h"
#include "DryRun.h"
#include "ListedIdentity.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace fanout;
using namespace fanout::test;
namespace tx = fanout::texts;

namespace {

// Every file below root with its content, folders as "/".
std::map<std::string, std::string> Contents(const std::string& root, const std::string& rel = "")
{
    std::map<std::string, std::string> out;
    for (const std::string& name : Names(root + "/" + rel)) {
        const std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        ::lstat((root + "/" + path).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out[path] = "/";
            out.merge(Contents(root, path));
        } else {
            out[path] = ReadFile(root + "/" + path);
        }
    }
    return out;
}

} // namespace

TEST(ListedIdentity, NestedDestinationsAreWrittenInListOrderEveryTime)
{
    for (TSameFilePolicy policy : {sfOverwrite, sfRename}) {
        std::map<std::string, std::string> first;
        for (int round = 0; round < 4; ++round) {
            TTempDir t;
            // D's copy of s/s/n and D/s's copy of s/n both go to D/s/s/n.
            MakeDirs(t / "src/s/s");
            for (int i = 0; i < 40; ++i) {
                WriteFile(t / ("src/s/n" + std::to_string(i)), "from s " + std::to_string(i));
                WriteFile(t / ("src/s/s/n" + std::to_string(i)), "from s/s " + std::to_string(i));
            }
            MakeDirs(t / "D/s");
            TCopyJob job;
            job.Sources = {t / "src/s"};
            job.Destinations = {t / "D", t / "D/s"};
            job.Policy = policy;
            TScriptedPrompt prompt(TScriptedPrompt::kAnyWarning);
            prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
            TRecordingDisplay display;
            // The dry run on the same trees, before the run.
            const TDryRun dry = DryRun(BuildPlan(job.Sources), job);
            std::size_t renamed = 0;
            for (const auto& dest : dry.Destinations)
                for (const auto& item : dest.Items)
                    renamed += item.Action == TDryAction::Rename;
            RunCopy(job, prompt, display);
            const auto now = Contents(t / "D");
            if (round == 0)
                first = now;
            EXPECT_EQ(now, first) << "policy " << policy << ", round " << round;
            if (policy == sfRename) {
                EXPECT_EQ(renamed, 40u) << "the second destination finds the first one's copies";
            }
        }
        EXPECT_EQ(first.count("s/n0"), 1u);
        // Walk order, each step in list order: D/s's copy of s/n comes before D's of s/s/n.
        EXPECT_EQ(first["s/s/n0"], policy == sfOverwrite ? "from s/s 0" : "from s 0");
    }
}

TEST(ListedIdentity, GroupsOnlyDestinationsTheCopyWritesBetween)
{
    TTempDir t;
    MakeDirs(t / "D/s/deep");
    MakeDirs(t / "D/other");
    MakeDirs(t / "E");
    const std::vector<Path> dests = {t / "D", t / "D/other", t / "E", t / "D/s/deep"};
    EXPECT_EQ(WrittenTogether(dests, {"s"}, false), (std::vector<std::size_t>{0, 1, 2, 0}));
    EXPECT_EQ(WrittenTogether(dests, {"s"}, true), (std::vector<std::size_t>{0, 0, 2, 0}))
        << "emptying D reaches every destination inside it";
}

TEST(ListedIdentity, EmptyingNeverRemovesASourceReachedThroughABindMount)
{
    TTempDir t;
    MakeDirs(t / "D/inner");
    WriteFile(t / "D/inner/precious", "keep");
    WriteFile(t / "D/old", "old");
    MakeDirs(t / "b");
    if (::mount((t / "D/inner").c_str(), (t / "b").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here (" << std::strerror(errno) << ")";
    TCopyJob job;
    job.Sources = {t / "b"};
    job.Destinations = {t / "D"};
    job.EmptyFirst = true;
    TScriptedPrompt prompt;
    prompt.ExpectPart(TPromptKind::Warning, DisplayPath(t / "b"));
    TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);
    const TDryRun dry = DryRun(BuildPlan(job.Sources), job);
    ::umount2((t / "b").c_str(), MNT_DETACH);
    EXPECT_EQ(result.Status, TRunStatus::Refused);
    EXPECT_EQ(dry.Status, TDryRunStatus::Refused);
    EXPECT_EQ(ReadFile(t / "D/inner/precious"), "keep");
    EXPECT_EQ(ReadFile(t / "D/old"), "old") << "nothing is touched";
}
