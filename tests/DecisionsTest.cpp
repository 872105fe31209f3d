// The run's decisions on each entry, from the facts alone: what the real copy, the dry run
// and the check act on. No disk is touched.
#include "Decisions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace fanout;

namespace {

using K = TTargetKind;
using S = TPlacementStep;
using A = TEntryAction;

// Builds an existing target from its kind and mode. isSource and ours set the two flags that the
// rows below call "the source itself" and "placed by this run". The defaults give a plain 0644
// file.
TExistingTarget Found(K kind, mode_t mode = 0644, bool isSource = false, bool ours = false)
{
    return {kind, mode, isSource, ours};
}

// One row of the placement table. It holds what DecidePlacement is given (the policy, the
// skip-identical option, the source's kind and what is at the target), the answer the content
// comparison would give, and what the row expects back.
struct TPlacementCase {
    const char* What;
    TSameFilePolicy Policy;
    bool SkipIdentical;
    K SourceKind;
    TExistingTarget Target;
    // The answer the comparison callback returns. It counts only in the rows where DecidePlacement
    // calls the callback.
    bool Identical;
    S Step;
    // Replace and Action are checked only when Step is Entry. In Ask, Numbered and Unchanged rows
    // they are filler.
    bool Replace;
    A Action;
};

} // namespace

// The rows check this order. An identical target under skip-identical is left Unchanged under
// every policy, even rename. Otherwise the policy picks the step. A folder, the source itself or
// an entry this run placed is still refused as an Entry, even under ask.
TEST(Decisions, PlacementFollowsSkipIdenticalThenThePolicyThenTheEntry)
{
    // Each target kind occurs once: missing, plain, read-only (0444), folder, link, the source
    // itself, and an entry placed earlier by this run.
    const TExistingTarget none = Found(K::None);
    const TExistingTarget file = Found(K::File);
    const TExistingTarget readOnly = Found(K::File, 0444);
    const TExistingTarget folder = Found(K::Folder, 0755);
    const TExistingTarget link = Found(K::Link, 0777);
    const TExistingTarget self = Found(K::File, 0644, true);
    const TExistingTarget ours = Found(K::File, 0644, false, true);
    // The "nothing there" rows show the policy alone. Overwrite and ask give Entry with Replace,
    // and skip gives Entry without it. Rename goes to Numbered, because the numbered search tries
    // the bare name first and returns it when it is free (a.txt with nothing taken gives a.txt in
    // the next test).
    const TPlacementCase cases[] = {
        {"nothing there, overwrite", sfOverwrite, false, K::File, none, false, S::Entry, true, A::Write},
        {"nothing there, skip", sfSkip, false, K::File, none, false, S::Entry, false, A::Write},
        {"nothing there, ask: no question", sfAsk, false, K::File, none, false, S::Entry, true, A::Write},
        {"nothing there, rename: the search finds the name itself", sfRename, false, K::File, none, false,
         S::Numbered, false, A::Write},
        {"a file, overwrite", sfOverwrite, false, K::File, file, false, S::Entry, true, A::Write},
        {"a file, skip", sfSkip, false, K::File, file, false, S::Entry, false, A::Keep},
        {"a file, ask", sfAsk, false, K::File, file, false, S::Ask, false, A::Write},
        {"a file, rename", sfRename, false, K::File, file, false, S::Numbered, false, A::Write},
        {"a read-only file is not overwritten", sfOverwrite, false, K::File, readOnly, false, S::Entry, true,
         A::ReadOnly},
        {"a folder is no file to replace", sfOverwrite, false, K::File, folder, false, S::Entry, true, A::IsFolder},
        {"a folder is not asked about", sfAsk, false, K::File, folder, false, S::Entry, true, A::IsFolder},
        {"a link is replaced, never followed", sfOverwrite, false, K::File, link, false, S::Entry, true, A::Write},
        {"the source itself, overwrite", sfOverwrite, false, K::File, self, false, S::Entry, true, A::SameFile},
        {"the source itself is not asked about", sfAsk, false, K::File, self, false, S::Entry, true, A::SameFile},
        {"the source itself under skip", sfSkip, false, K::File, self, false, S::Entry, false, A::SameFile},
        {"placed by this run: a clash", sfOverwrite, false, K::File, ours, false, S::Entry, true, A::Collision},
        {"placed by this run is not asked about", sfAsk, false, K::File, ours, false, S::Entry, true, A::Collision},
        {"identical, the option on: left under every policy", sfOverwrite, true, K::File, file, true, S::Unchanged,
         false, A::Write},
        {"identical, ask: not asked", sfAsk, true, K::File, file, true, S::Unchanged, false, A::Write},
        {"identical, rename: no numbered copy", sfRename, true, K::File, file, true, S::Unchanged, false, A::Write},
        {"identical link text", sfOverwrite, true, K::Link, link, true, S::Unchanged, false, A::Write},
        {"identical, the option off", sfOverwrite, false, K::File, file, true, S::Entry, true, A::Write},
        {"not identical, the option on", sfSkip, true, K::File, file, false, S::Entry, false, A::Keep},
        {"identical but the source itself", sfOverwrite, true, K::File, self, true, S::Entry, true, A::SameFile},
        {"identical but placed by this run", sfOverwrite, true, K::File, ours, true, S::Entry, true, A::Collision},
        {"a link where a file goes is never identical", sfOverwrite, true, K::File, link, true, S::Entry, true,
         A::Write},
    };
    for (const TPlacementCase& c : cases) {
        // Counts the calls to the comparison, so the loop can check that it is not made where its
        // answer is not used.
        int compared = 0;
        // The lambda stands in for reading and comparing both files, and answers the row's
        // Identical.
        const TPlacement got = DecidePlacement(c.Policy, c.SkipIdentical, c.SourceKind, c.Target, [&] {
            ++compared;
            return c.Identical;
        });
        EXPECT_EQ(got.Step, c.Step) << c.What;
        // Replace and Action mean something only for an Entry step.
        if (c.Step == S::Entry) {
            EXPECT_EQ(got.Replace, c.Replace) << c.What;
            EXPECT_EQ(got.Action, c.Action) << c.What;
        }
        // The comparison may read both files: it is made only where its answer counts.
        EXPECT_LE(compared, c.SkipIdentical && MayBeUnchanged(c.SourceKind, c.Target) ? 1 : 0) << c.What;
    }
    // Answered turns the reply to an Ask step into an entry decision. Yes writes with Replace, and
    // no keeps. A read-only target stays ReadOnly whatever the reply.
    EXPECT_EQ(Answered(file, true).Action, A::Write);
    EXPECT_TRUE(Answered(file, true).Replace);
    EXPECT_EQ(Answered(file, false).Action, A::Keep);
    EXPECT_EQ(Answered(readOnly, true).Action, A::ReadOnly) << "a yes cannot overwrite a read-only file";
    // These pair with the table. Ask and rename need to know what is at the name before choosing a
    // step, and so does skip-identical, which must compare. Overwrite and skip without the option
    // act on the name directly.
    EXPECT_FALSE(LooksFirst(sfOverwrite, false)) << "writing looks at the name itself";
    EXPECT_FALSE(LooksFirst(sfSkip, false));
    EXPECT_TRUE(LooksFirst(sfAsk, false));
    EXPECT_TRUE(LooksFirst(sfRename, false));
    EXPECT_TRUE(LooksFirst(sfOverwrite, true));
}

TEST(Decisions, NumberedSearchBuildsEveryNameFromTheStemAndStopsWhereNamesCannotBeLookedAt)
{
    // Each case gives a name, the names already taken, the first free name expected and how many
    // candidates are tried. For a.txt with a.txt, a_1.txt and a_2.txt taken, the looks are a.txt,
    // a_1.txt, a_2.txt and a_3.txt, so four. With a_1_1.txt taken the answer is still a_2.txt,
    // because numbers go on the stem a and never on a_1. The number goes before the last dot
    // (archive.tar_1.gz), or at the end when there is no dot (Makefile_1).
    struct TCase {
        const char* Name;
        std::set<std::string> Taken;
        const char* Expected;
        std::size_t Looks; // each candidate is looked at once
    } cases[] = {
        {"a.txt", {}, "a.txt", 1},
        {"a.txt", {"a.txt"}, "a_1.txt", 2},
        {"a.txt", {"a.txt", "a_1.txt", "a_2.txt"}, "a_3.txt", 4},
        {"a.txt", {"a.txt", "a_1.txt", "a_1_1.txt"}, "a_2.txt", 3},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar_1.gz", 2},
        {"Makefile", {"Makefile"}, "Makefile_1", 2},
    };
    for (const TCase& c : cases) {
        std::size_t looks = 0;
        // The callback answers kNameTaken or kNameFree for each candidate. Any other value is an
        // errno.
        const TNumberedName got = FirstFreeNumbered(c.Name, [&](const std::string& candidate) {
            ++looks;
            return c.Taken.count(candidate) ? kNameTaken : kNameFree;
        });
        EXPECT_EQ(got.Name, c.Expected) << c.Name;
        EXPECT_EQ(got.Error, 0) << c.Name;
        EXPECT_EQ(looks, c.Looks) << c.Name;
    }
    // A look that fails with another errno ends the search. The error comes back with the
    // candidate it failed on, here a_1.txt, and no later name is tried.
    const TNumberedName refused = FirstFreeNumbered("a.txt", [](const std::string& candidate) {
        return candidate == "a.txt" ? kNameTaken : EACCES;
    });
    EXPECT_EQ(refused.Error, EACCES);
    EXPECT_EQ(refused.Name, "a_1.txt");
}

TEST(Decisions, FolderStepsFromWhatIsThere)
{
    // The second flag of the target turns an existing folder into Collision, and the third turns
    // it into MountPoint. The flags are unset for the other kinds.
    struct TCase {
        TFolderTarget Target;
        TFolderAction Expected;
    } cases[] = {
        {{K::None, false, false}, TFolderAction::Make},
        {{K::Folder, false, false}, TFolderAction::Enter},
        {{K::Folder, true, false}, TFolderAction::Collision},
        {{K::Folder, false, true}, TFolderAction::MountPoint},
        {{K::Link, false, false}, TFolderAction::IsLink},
        {{K::File, false, false}, TFolderAction::NotFolder},
        {{K::Other, false, false}, TFolderAction::NotFolder},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(DecideFolder(c.Target), c.Expected) << static_cast<int>(c.Target.Kind);
        // Make and Enter are the only actions without a refusal reason. Every other action must
        // have a non-null reason text.
        const bool refusal = c.Expected != TFolderAction::Make && c.Expected != TFolderAction::Enter;
        EXPECT_EQ(ReasonOf(c.Expected) != nullptr, refusal);
    }
}
