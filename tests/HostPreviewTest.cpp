// The dry run on a folder on another computer, against a real OpenSSH server started
// here (tests/SshServer): over a table of what the host already holds (nothing; a file of
// the same name under each policy; numbered names taken; a folder where a file goes, a
// file where a folder goes; links on the host, in the way or as the folder named; copies
// the same as the source's to the second, or not quite), the dry run's rows are the run's
// entry events, item by item, and the dry run leaves the host's tree exactly as it was
// (names, kinds, sizes, modes and times). Each runs with the server as the user running
// the test, and as root also as the tests'
// own unprivileged user (fanout-test).
#include "CopyRun.h"
#include "DryRun.h"
#include "HostSession.h"
#include "SshServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fanout {
namespace {

using test::TSshServer;
using TRows = std::vector<std::string>;

uid_t UserOf(bool other) { return test::ServerUser(other); }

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
    void RunStarted() override {}
    void ShowProgress(int) override {}
    void RunEnded() override {}
    bool WantsEntries() const override { return true; }
    void Entry(const TEntryEvent& e) override { Rows.push_back(Row(e.Outcome, e.Item)); }
    static std::string Row(TEntryOutcome outcome, const Path& item)
    {
        static const char* names[] = {"copied", "replaced", "skipped", "renamed", "same_file",
                                      "failed", "removed",  "kept",    "unchanged"};
        return std::string(names[static_cast<int>(outcome)]) + " " + item;
    }
    TRows Rows;
};

// The dry run's rows of its one destination as the run's events name them (ask answered
// Yes: replaced, or the refusal the replacing meets).
TRows DryRows(const TDryRun& dry)
{
    TRows rows;
    for (const TDryRunItem& item : dry.Destinations.at(0).Items) {
        Path target = item.Action == TDryAction::Rename ? ParentOf(item.Item) + "/" + item.NewName : item.Item;
        if (item.Folder)
            target = WithTrailingSlash(target);
        TEntryOutcome outcome = TEntryOutcome::Failed;
        switch (item.Action) {
        case TDryAction::Remove: outcome = TEntryOutcome::Removed; break;
        case TDryAction::Keep: outcome = TEntryOutcome::Kept; break;
        case TDryAction::Create: outcome = TEntryOutcome::Copied; break;
        case TDryAction::Replace: outcome = TEntryOutcome::Replaced; break;
        case TDryAction::Ask: outcome = item.Reason.empty() ? TEntryOutcome::Replaced : TEntryOutcome::Failed; break;
        case TDryAction::Skip: outcome = TEntryOutcome::Skipped; break;
        case TDryAction::Rename: outcome = TEntryOutcome::Renamed; break;
        case TDryAction::SameFile: outcome = TEntryOutcome::SameFile; break;
        case TDryAction::Refuse: outcome = TEntryOutcome::Failed; break;
        case TDryAction::Unchanged: outcome = TEntryOutcome::Unchanged; break;
        }
        rows.push_back(TEvents::Row(outcome, target));
    }
    return rows;
}

// The run's rows: its entry events, after the failure of the destination itself where
// it could not be used (the dry run's row for it).
TRows RunRows(const TRunResult& result, const TEvents& events, const TCopyJob& job)
{
    TRows rows;
    const Path listed = WithTrailingSlash(job.Destinations.at(0));
    for (const TFailure& f : result.Failures)
        if (WithTrailingSlash(f.Item) == listed)
            rows.push_back(TEvents::Row(TEntryOutcome::Failed, listed));
    rows.insert(rows.end(), events.Rows.begin(), events.Rows.end());
    return rows;
}

// Every entry under folder, not following links: its kind and mode, size, modification
// and change times to the nanosecond (the change time moves with any write, and no one can
// set it; the access time is left out, as reading a link moves it), and a link's text.
std::string TreeOf(const std::string& folder)
{
    std::ostringstream out;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                            const std::string& rel) {
        for (const std::string& name : test::Names(dir)) {
            const std::string path = dir + "/" + name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) {
                out << rel << name << " gone\n";
                continue;
            }
            out << rel << name << " " << std::oct << st.st_mode << std::dec << " " << st.st_size << " "
                << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
            if (S_ISLNK(st.st_mode))
                out << " -> " << test::LinkText(path);
            out << "\n";
            if (S_ISDIR(st.st_mode))
                walk(path, rel + name + "/");
        }
    };
    walk(folder, "");
    return out.str();
}

void SetTime(const std::string& path, time_t sec, long nsec)
{
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The source: a file (its time with a fraction of a second), a folder with a larger file
// and a folder below, an empty file, and a link.
void MakeSourceTree(const std::string& src)
{
    test::MakeDirs(src + "/sub/deeper");
    test::WriteFile(src + "/a.txt", "new a");
    test::WriteFile(src + "/sub/big.bin", std::string(200 * 1024 + 3, 'x'));
    test::WriteFile(src + "/sub/deeper/c", "c");
    test::WriteFile(src + "/empty", "");
    test::MakeLink("a.txt", src + "/link");
    SetTime(src + "/a.txt", 1600000000, 700000000);
    SetTime(src + "/sub/big.bin", 1600000100, 0);
    SetTime(src + "/empty", 1600000200, 1);
}

// What a case puts in the destination folder on the host before the dry run and the run;
// the source is at src.
struct THostCase {
    const char* Name;
    TSameFilePolicy Policy;
    bool SkipIdentical;
    std::function<void(const std::string& there, const std::string& src)> Fill;
    bool FolderIsLink = false; // the destination named is a link to a folder on the host
};

const THostCase kCases[] = {
    {"nothing there", sfRename, false, [](const std::string&, const std::string&) {}},
    {"a file under the name, overwrite", sfOverwrite, false,
     [](const std::string& there, const std::string&) { test::WriteFile(there + "/src/a.txt", "old a"); }},
    {"a file under the name, skip", sfSkip, false,
     [](const std::string& there, const std::string&) { test::WriteFile(there + "/src/a.txt", "old a"); }},
    {"a file under the name, ask", sfAsk, false,
     [](const std::string& there, const std::string&) { test::WriteFile(there + "/src/a.txt", "old a"); }},
    {"numbered names taken", sfRename, false,
     [](const std::string& there, const std::string&) {
         test::WriteFile(there + "/src/a.txt", "old a");
         test::WriteFile(there + "/src/a_1.txt", "old a 1");
         test::MakeDirs(there + "/src/a_2.txt");
         test::MakeLink("nowhere", there + "/src/a_3.txt");
         test::MakeDirs(there + "/src/sub");
         test::WriteFile(there + "/src/sub/big.bin", "old");
     }},
    {"a read-only file under the name", sfOverwrite, false,
     [](const std::string& there, const std::string&) {
         test::WriteFile(there + "/src/a.txt", "old a");
         chmod((there + "/src/a.txt").c_str(), 0444);
     }},
    {"a read-only file under the name, ask", sfAsk, false,
     [](const std::string& there, const std::string&) {
         test::WriteFile(there + "/src/a.txt", "old a");
         chmod((there + "/src/a.txt").c_str(), 0444);
     }},
    {"folders in the way", sfOverwrite, false,
     [](const std::string& there, const std::string&) {
         test::MakeDirs(there + "/src/a.txt/inside"); // a folder where a file goes
         test::WriteFile(there + "/src/sub", "a file where a folder goes");
     }},
    {"links on the host", sfOverwrite, false,
     [](const std::string& there, const std::string&) {
         test::MakeDirs(there + "/outside");
         test::MakeLink("../outside", there + "/src/sub"); // a folder that is a link: never entered
         test::MakeLink("elsewhere", there + "/src/a.txt"); // replaced, never written through
         test::MakeLink("a.txt", there + "/src/link");
     }},
    {"links on the host, rename", sfRename, false,
     [](const std::string& there, const std::string&) {
         test::MakeDirs(there + "/outside");
         test::MakeLink("../outside", there + "/src/sub");
         test::MakeLink("elsewhere", there + "/src/a.txt");
     }},
    {"skip identical, the same to the second", sfOverwrite, true,
     [](const std::string& there, const std::string& src) {
         // The host keeps whole seconds: a copy made by SFTP has the source's time cut to them.
         test::MakeDirs(there + "/src/sub");
         test::WriteFile(there + "/src/a.txt", "new a");
         SetTime(there + "/src/a.txt", 1600000000, 0);
         test::WriteFile(there + "/src/sub/big.bin", test::ReadFile(src + "/sub/big.bin"));
         SetTime(there + "/src/sub/big.bin", 1600000100, 0);
         test::WriteFile(there + "/src/empty", "");
         SetTime(there + "/src/empty", 1600000200, 0);
         test::MakeLink("a.txt", there + "/src/link");
     }},
    {"skip identical, not quite", sfOverwrite, true,
     [](const std::string& there, const std::string& src) {
         test::MakeDirs(there + "/src/sub");
         test::WriteFile(there + "/src/a.txt", "new a");
         SetTime(there + "/src/a.txt", 1600000001, 0); // a second later
         test::WriteFile(there + "/src/sub/big.bin", test::ReadFile(src + "/sub/big.bin") + "+");
         SetTime(there + "/src/sub/big.bin", 1600000100, 0); // one byte more
         test::WriteFile(there + "/src/empty", "");
         SetTime(there + "/src/empty", 1600000200, 0); // the same
         test::MakeLink("b.txt", there + "/src/link"); // another text
     }},
    {"skip identical, skip policy", sfSkip, true,
     [](const std::string& there, const std::string&) {
         test::WriteFile(there + "/src/a.txt", "new a");
         SetTime(there + "/src/a.txt", 1600000000, 0);
         test::WriteFile(there + "/src/empty", "x");
     }},
    {"the folder named is a link", sfOverwrite, false, [](const std::string&, const std::string&) {}, true},
};

class HostPreviewTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        std::string reason;
        const uid_t user = test::ServerUser(GetParam(), &reason);
        if (user == static_cast<uid_t>(-1))
            GTEST_SKIP() << reason;
        server_ = std::make_unique<TSshServer>(user);
        if (!server_->Running())
            GTEST_SKIP() << server_->Reason();
        // The host's key taken in once, as a first connection would.
        THostOptions options = Options();
        options.AcceptNewHosts = true;
        try {
            THostSession probe(Folder(), options);
        } catch (const THostError& e) {
            FAIL() << e.what();
        }
    }

    THostOptions Options() const
    {
        THostOptions options;
        options.KnownHosts = server_->KnownHosts();
        options.ConfigFile = server_->ClientConfig();
        options.Identity = server_->Key();
        options.UseAgent = false;
        options.TimeoutSeconds = 5;
        return options;
    }
    THostFolder Folder(const std::string& path = {}) const
    {
        return THostFolder{server_->User(), "127.0.0.1", server_->Port(), path, true};
    }
    // Gives the tree under folder to the server's user, as its own writes would be.
    void GiveToServer(const std::string& folder)
    {
        if (!GetParam())
            return;
        test::CommandOutput("chown -hR " + std::to_string(UserOf(true)) + " '" + folder + "'");
    }

    std::unique_ptr<TSshServer> server_;
};

TEST_P(HostPreviewTest, RowsAreWhatTheRunDoesAndTheHostIsUntouched)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    int n = 0;
    for (const THostCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        for (const std::size_t inFlight : {std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(inFlight);
            const std::string there = server_->Writable("case" + std::to_string(n++));
            test::MakeDirs(there + "/src");
            c.Fill(there, local / "src");
            std::string named = there;
            if (c.FolderIsLink) {
                named = there + "-link";
                test::MakeLink(there, named);
            }
            GiveToServer(there);
            TCopyJob job{{local / "src"}, {HostFolderText(Folder(named))}, c.Policy, false};
            job.SkipIdentical = c.SkipIdentical;
            job.Hosts = Options();
            job.Hosts.FilesInFlight = inFlight;

            const std::string before = TreeOf(there);
            const TDryRun dry = DryRun(BuildPlan(job.Sources), job);
            ASSERT_EQ(dry.Status, TDryRunStatus::WouldRun);
            EXPECT_EQ(TreeOf(there), before) << "the dry run changed the host";
            const TRows expected = DryRows(dry);
            EXPECT_FALSE(expected.empty());

            TYesPrompt yes;
            TEvents events;
            const TRunResult result = RunCopy(job, yes, events);
            EXPECT_EQ(RunRows(result, events, job), expected);
        }
    }
}

// What each fixture shows, so that a preview that only agrees with a wrong run is seen.
TEST_P(HostPreviewTest, RowsSayWhatIsThere)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    auto rowsOf = [&](const THostCase& c) {
        const std::string there = server_->Writable(std::string("look-") + std::to_string(&c - kCases));
        test::MakeDirs(there + "/src");
        c.Fill(there, local / "src");
        GiveToServer(there);
        TCopyJob job{{local / "src"}, {HostFolderText(Folder(there))}, c.Policy, false};
        job.SkipIdentical = c.SkipIdentical;
        job.Hosts = Options();
        const TDryRun dry = DryRun(BuildPlan(job.Sources), job);
        std::map<std::string, std::string> out;
        const std::string top = WithTrailingSlash(HostFolderText(Folder(there)));
        for (const std::string& row : DryRows(dry)) {
            const std::size_t space = row.find(' ');
            std::string item = row.substr(space + 1);
            if (item.rfind(top, 0) == 0)
                item = item.substr(top.size());
            out[item] = row.substr(0, space);
        }
        return out;
    };
    {
        const auto rows = rowsOf(kCases[4]); // numbered names taken
        EXPECT_EQ(rows.at("src/a_4.txt"), "renamed");
        EXPECT_EQ(rows.at("src/sub/big_1.bin"), "renamed");
        EXPECT_EQ(rows.at("src/sub/deeper/c"), "copied");
    }
    {
        const auto rows = rowsOf(kCases[7]); // folders in the way
        EXPECT_EQ(rows.at("src/a.txt"), "failed");
        EXPECT_EQ(rows.at("src/sub/"), "failed");
        EXPECT_EQ(rows.count("src/sub/big.bin"), 0u);
    }
    {
        const auto rows = rowsOf(kCases[8]); // links on the host
        EXPECT_EQ(rows.at("src/sub/"), "failed");
        EXPECT_EQ(rows.count("src/sub/big.bin"), 0u);
        EXPECT_EQ(rows.at("src/a.txt"), "replaced");
    }
    {
        const auto rows = rowsOf(kCases[10]); // the same to the second
        EXPECT_EQ(rows.at("src/a.txt"), "unchanged");
        EXPECT_EQ(rows.at("src/sub/big.bin"), "unchanged");
        EXPECT_EQ(rows.at("src/empty"), "unchanged");
        EXPECT_EQ(rows.at("src/link"), "unchanged");
    }
    {
        const auto rows = rowsOf(kCases[11]); // not quite
        EXPECT_EQ(rows.at("src/a.txt"), "replaced");
        EXPECT_EQ(rows.at("src/sub/big.bin"), "replaced");
        EXPECT_EQ(rows.at("src/empty"), "unchanged");
        EXPECT_EQ(rows.at("src/link"), "replaced");
    }
}

// A copy the run made on the host keeps its source's time in whole seconds (SFTP version
// 3): the second run leaves every file of it alone, and its preview says so first.
TEST_P(HostPreviewTest, AfterARunTheSecondIsUnchangedInPreviewAndRunAlike)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    const std::string there = server_->Writable("dest");
    TCopyJob job{{local / "src"}, {HostFolderText(Folder(there))}, sfOverwrite, false};
    job.Hosts = Options();
    TYesPrompt yes;
    TEvents first;
    ASSERT_EQ(RunCopy(job, yes, first).Status, TRunStatus::Done);
    struct stat copied {};
    ASSERT_EQ(stat((there + "/src/a.txt").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 0); // the source's 0.7 s is not kept there
    job.SkipIdentical = true;
    const TDryRun dry = DryRun(BuildPlan(job.Sources), job);
    const TRows expected = DryRows(dry);
    std::size_t unchanged = 0;
    for (const std::string& row : expected)
        unchanged += row.rfind("unchanged ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(unchanged, 5u) << ::testing::PrintToString(expected); // a.txt, big.bin, c, empty, link
    TEvents second;
    const TRunResult again = RunCopy(job, yes, second);
    EXPECT_EQ(again.Summary.Destinations.at(0).Unchanged, 5u);
    EXPECT_EQ(second.Rows, expected);
}

TEST_P(HostPreviewTest, AHostThatCannotBeReachedIsRefusedInThePreviewAsInTheRun)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    const std::string there = server_->Writable("dest");
    THostOptions unknown = Options();
    unknown.KnownHosts = local / "empty_known_hosts"; // the host is not known there
    test::WriteFile(unknown.KnownHosts, "");
    TCopyJob job{{local / "src"}, {HostFolderText(Folder(there))}, sfOverwrite, false};
    job.Hosts = unknown;
    const TDryRun dry = DryRun(BuildPlan(job.Sources), job);
    ASSERT_EQ(dry.Status, TDryRunStatus::WouldRun);
    ASSERT_EQ(dry.Destinations.at(0).Items.size(), 1u);
    const TDryRunItem& row = dry.Destinations[0].Items[0];
    EXPECT_EQ(row.Action, TDryAction::Refuse);
    EXPECT_NE(row.Reason.find(server_->Fingerprint()), std::string::npos) << row.Reason;
    EXPECT_EQ(test::ReadFile(unknown.KnownHosts), ""); // not added
    TYesPrompt yes;
    TEvents events;
    const TRunResult result = RunCopy(job, yes, events);
    EXPECT_EQ(RunRows(result, events, job), DryRows(dry));
    // Emptying a host is not done by the run yet, and the preview says so alike.
    job.Hosts = Options();
    job.EmptyFirst = true;
    const TDryRun emptying = DryRun(BuildPlan(job.Sources), job);
    ASSERT_EQ(emptying.Destinations.at(0).Items.size(), 1u);
    EXPECT_EQ(emptying.Destinations[0].Items[0].Action, TDryAction::Refuse);
}

INSTANTIATE_TEST_SUITE_P(Users, HostPreviewTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherUser" : "OwnUser"; });

} // namespace
} // namespace fanout
