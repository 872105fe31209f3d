// The preview is the run: over many generated cases (source trees with folders, files
// and links; destinations holding files where folders go, folders where files go, links,
// read-only files; nested and repeated destinations; every policy, ask answered Yes;
// emptying first or not; leaving identical targets alone or not, with targets that are
// the same or differ in time or size alone, links with the same text or another; one
// file of a folder at a time, or several as on a share), the run's entry events are the
// dry run's rows, item by item, in each destination's order. The seed is printed and can
// be given back through FANOUT_TEST_SEED to replay a failure.
#include "CopyRun.h"
#include "DryRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fanout;
using namespace fanout::test;

namespace {

using TRows = std::vector<std::string>;

// Says Yes to every question, the same-name one included.
class TYesPrompt : public IUserPrompt {
public:
    void Notice(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return true; }
    TAnswer AskYesNoAll(const std::string&) override { return TAnswer::Yes; }
    bool ConfirmWarning(const std::string&) override { return true; }
    void Warning(const std::string&, const std::string&) override {}
};

class TEvents : public IRunDisplay {
public:
    explicit TEvents(std::size_t dests) : Rows(dests) {}
    void RunStarted() override {}
    void ShowProgress(int) override {}
    void RunEnded() override {}
    bool WantsEntries() const override { return true; }
    void Entry(const TEntryEvent& e) override
    {
        if (e.Destination < Rows.size())
            Rows[e.Destination].push_back(Row(e.Outcome, e.Item));
    }
    static std::string Row(TEntryOutcome outcome, const Path& item)
    {
        static const char* names[] = {"copied", "replaced", "skipped", "renamed", "same_file", "failed", "removed", "kept", "unchanged"};
        return std::string(names[static_cast<int>(outcome)]) + " " + item;
    }
    std::vector<TRows> Rows;
};

// The dry run's rows as the run's events name them (ask answered Yes: replaced, or the
// refusal the replacing meets).
std::vector<TRows> DryRows(const TDryRun& dry)
{
    std::vector<TRows> out;
    for (const TDryRunDestination& dest : dry.Destinations) {
        TRows rows;
        for (const TDryRunItem& item : dest.Items) {
            Path target = item.Action == TDryAction::Rename ? ParentOf(item.Item) + "/" + item.NewName : item.Item;
            if (item.Folder)
                target = WithTrailingSlash(target);
            TEntryOutcome outcome = TEntryOutcome::Failed;
            switch (item.Action) {
            case TDryAction::Remove: outcome = TEntryOutcome::Removed; break;
            case TDryAction::Keep: outcome = TEntryOutcome::Kept; break;
            case TDryAction::Create: outcome = TEntryOutcome::Copied; break;
            case TDryAction::Replace: outcome = TEntryOutcome::Replaced; break;
            case TDryAction::Ask:
                outcome = item.Reason.empty() ? TEntryOutcome::Replaced : TEntryOutcome::Failed;
                break;
            case TDryAction::Skip: outcome = TEntryOutcome::Skipped; break;
            case TDryAction::Rename: outcome = TEntryOutcome::Renamed; break;
            case TDryAction::SameFile: outcome = TEntryOutcome::SameFile; break;
            case TDryAction::Refuse: outcome = TEntryOutcome::Failed; break;
            case TDryAction::Unchanged: outcome = TEntryOutcome::Unchanged; break;
            }
            rows.push_back(TEvents::Row(outcome, target));
        }
        out.push_back(std::move(rows));
    }
    return out;
}

struct TCase {
    explicit TCase(unsigned seed) : rng(seed) {}
    std::mt19937 rng;
    int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    std::string Name() { return std::string(1, "abcd"[Pick(4)]) + (Pick(3) == 0 ? ".txt" : ""); }

    // A tree of folders, files and links under path, depth levels down.
    void Tree(const std::string& path, int depth)
    {
        MakeDirs(path);
        const int count = 1 + Pick(4);
        for (int i = 0; i < count; ++i) {
            const std::string at = path + "/" + Name();
            if (Exists(at))
                continue;
            const int kind = Pick(depth > 0 ? 5 : 3);
            if (kind == 0)
                MakeLink("a", at);
            else if (kind <= 2)
                WriteFile(at, "new " + at.substr(at.size() - 3));
            else
                Tree(at, depth - 1);
        }
    }
    // What a destination already holds where the copy goes: files, folders, links, a
    // read-only file, in the places the source's names lead to.
    void Clutter(const std::string& path, int depth)
    {
        MakeDirs(path);
        const int count = Pick(4);
        for (int i = 0; i < count; ++i) {
            const std::string at = path + "/" + Name();
            if (Exists(at))
                continue;
            switch (Pick(depth > 0 ? 5 : 4)) {
            case 0: MakeLink("../x", at); break;
            case 1: WriteFile(at, "old"); break;
            case 2:
                WriteFile(at, "read-only");
                ::chmod(at.c_str(), 0444);
                break;
            case 3: MakeDirs(at); break;
            default: Clutter(at, depth - 1); break;
            }
        }
    }
    // For the files of the source tree at from: at the same place under to, where the
    // name is free or a file, a copy with the same size and time (left as it is with
    // skip-identical), or one that differs in its time alone, or in its size alone; for
    // its links, where the name is free or a link, one with the same text or another.
    // With exact, every such file and link gets a copy the same as it.
    void Twins(const std::string& from, const std::string& to, bool exact = false)
    {
        for (const char* name : {"a", "b", "c", "d", "a.txt", "b.txt", "c.txt", "d.txt"}) {
            const std::string src = from + "/" + name, dst = to + "/" + name;
            struct stat s {}, d {};
            if (::lstat(src.c_str(), &s) != 0 || (!exact && Pick(2) == 0))
                continue;
            if (S_ISDIR(s.st_mode)) {
                if (::lstat(dst.c_str(), &d) != 0 || S_ISDIR(d.st_mode))
                    Twins(src, dst, exact);
                continue;
            }
            const bool taken = ::lstat(dst.c_str(), &d) == 0;
            if (S_ISLNK(s.st_mode)) {
                // A link where the name is free or a link: the source's text, or another.
                if (taken && !S_ISLNK(d.st_mode))
                    continue;
                MakeDirs(to);
                ::unlink(dst.c_str());
                MakeLink(exact || Pick(2) == 0 ? LinkText(src) : LinkText(src) + "x", dst);
                continue;
            }
            if (!S_ISREG(s.st_mode) || (taken && !S_ISREG(d.st_mode)))
                continue;
            MakeDirs(to);
            ::chmod(dst.c_str(), 0644);
            const int kind = exact ? 0 : Pick(3);
            WriteFile(dst, kind == 2 ? ReadFile(src) + "+" : ReadFile(src));
            struct timespec times[2] = {s.st_atim, s.st_mtim};
            if (kind == 1)
                times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
            ::utimensat(AT_FDCWD, dst.c_str(), times, 0);
        }
    }
};

} // namespace

TEST(Preview, TheRunDoesWhatItsDryRunSaysItemByItem)
{
    unsigned seed = std::random_device{}();
    if (const char* given = std::getenv("FANOUT_TEST_SEED"))
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    std::cout << "[ SEED     ] FANOUT_TEST_SEED=" << seed << '\n';
    const TSameFilePolicy policies[] = {sfOverwrite, sfSkip, sfAsk, sfRename};
    std::size_t unchangedRows = 0; // the generator does give targets that are the same already
    for (int n = 0; n < 60; ++n) {
        const unsigned caseSeed = seed + static_cast<unsigned>(n);
        TCase c(caseSeed);
        TTempDir t;
        c.Tree(t / "src/s", 2);
        WriteFile(t / "src/top.txt", "top");
        std::vector<Path> dests = {t / "d1", t / "d2"};
        c.Clutter(t / "d1/s", 2);
        c.Clutter(t / "d2", 1);
        if (c.Pick(2) == 0) {
            MakeDirs(t / "d1/s/a");
            dests.push_back(t / "d1/s/a"); // nested, where the copy writes
        }
        if (c.Pick(3) == 0)
            dests.push_back(t / "d2/."); // the same folder again
        TCopyJob job;
        job.Sources = {t / "src/s", t / "src/top.txt"};
        job.Destinations = dests;
        job.Policy = policies[c.Pick(4)];
        // Case 1 surely leaves targets unchanged: every file has its twin, nothing is emptied.
        job.EmptyFirst = n != 1 && c.Pick(3) == 0;
        job.SkipIdentical = n == 1 || c.Pick(2) == 0;
        job.FilesInFlight = n % 2 == 0 ? 0 : 5; // odd cases: several files of a folder at once
        if (job.SkipIdentical)
            c.Twins(t / "src/s", t / "d1/s", n == 1); // some targets the same already, some not quite
        std::vector<TSameEntry> leftOut;
        const TCopyJob once = OnePerIdentity(job, leftOut);
        const TDryRun dry = DryRun(BuildPlan(once.Sources), once);
        ASSERT_EQ(dry.Status, TDryRunStatus::WouldRun);
        TYesPrompt yes;
        TEvents events(once.Destinations.size());
        RunCopy(job, yes, events);
        const std::vector<TRows> expected = DryRows(dry);
        for (const TRows& rows : expected)
            unchangedRows += static_cast<std::size_t>(std::count_if(
                rows.begin(), rows.end(), [](const std::string& row) { return row.rfind("unchanged ", 0) == 0; }));
        ASSERT_EQ(expected.size(), events.Rows.size());
        for (std::size_t d = 0; d < expected.size(); ++d)
            EXPECT_EQ(events.Rows[d], expected[d])
                << "case seed " << caseSeed << " (FANOUT_TEST_SEED=" << seed << ", case " << n << "), policy "
                << job.Policy << (job.EmptyFirst ? ", emptied first" : "")
                << (job.SkipIdentical ? ", skip-identical" : "") << (job.FilesInFlight ? ", files at once" : "")
                << ", destination " << once.Destinations[d];
        if (HasFailure())
            break;
    }
    if (!HasFailure()) {
        EXPECT_GT(unchangedRows, 0u) << "no case left a target unchanged";
    }
}
