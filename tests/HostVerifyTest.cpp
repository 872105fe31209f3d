// Checked copies on a folder on another computer (--verify), against a real OpenSSH
// server started here (tests/SshServer): each copy is read back over SFTP and found equal
// to its source before it takes its real name, and its row says "verified"; a copy
// corrupted on the host between its writing and its check (through the check's test seam)
// is written again and checked again, and where it is wrong twice the file it was to
// replace is kept, no partial file stays, and the failure names both hashes. Files of a
// folder the walk made, written several at once, are checked alike. Each runs with the
// server as the user running the test, and as root also as the tests'
// own unprivileged user (fanout-test).
#include "CopyRun.h"
#include "HostCheck.h"
#include "HostSession.h"
#include "SshServer.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fanout {
namespace {

using test::TSshServer;

uid_t UserOf(bool other) { return test::ServerUser(other); }

// Entry rows with whether each was verified.
class TVerifiedRows : public IRunDisplay {
public:
    void RunStarted() override {}
    void ShowProgress(int) override {}
    void RunEnded() override {}
    bool WantsEntries() const override { return true; }
    void Entry(const TEntryEvent& e) override
    {
        static const char* names[] = {"copied", "replaced", "skipped", "renamed", "same_file",
                                      "failed", "removed",  "kept",    "unchanged"};
        const std::string item = e.Item.substr(e.Item.rfind('/', e.Item.size() - 2) + 1);
        Rows.push_back(std::string(names[static_cast<int>(e.Outcome)]) + " " + item +
                       (e.Verified ? " verified" : ""));
    }
    std::vector<std::string> Rows;
};

// Spoils the first copy checked on the host, each of the first `times` times it is about
// to be checked (its first byte turned), as a faulty disk or a program on the host would.
class TSpoiler {
public:
    explicit TSpoiler(int times) : left_(times)
    {
        SetBeforeHostCheck([this](const std::string& path) {
            std::lock_guard<std::mutex> hold(lock_);
            ++checks;
            if (first_.empty())
                first_ = path;
            if (left_ <= 0 || path != first_)
                return;
            --left_;
            const int fd = open(path.c_str(), O_RDWR);
            char c = 0;
            if (fd >= 0 && pread(fd, &c, 1, 0) == 1) {
                c = static_cast<char>(c ^ 0x55);
                if (pwrite(fd, &c, 1, 0) == 1)
                    ++spoiled;
            }
            if (fd >= 0)
                close(fd);
        });
    }
    ~TSpoiler() { SetBeforeHostCheck(nullptr); }
    std::atomic<int> checks{0}, spoiled{0};

private:
    std::mutex lock_;
    int left_;
    std::string first_;
};

class HostVerifyTest : public ::testing::TestWithParam<bool> {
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
    // A destination on the host holding src/a.txt "old a" (owned by the server's user).
    std::string Destination(const std::string& name)
    {
        const std::string there = server_->Writable(name);
        test::MakeDirs(there + "/src");
        test::WriteFile(there + "/src/a.txt", "old a");
        if (GetParam())
            test::CommandOutput("chown -R " + std::to_string(UserOf(true)) + " '" + there + "'");
        return there;
    }
    TCopyJob Job(const std::string& src, const std::string& there, std::size_t inFlight = 1)
    {
        TCopyJob job{{src}, {HostFolderText(Folder(there))}, sfOverwrite, false};
        job.Verify = true;
        job.Hosts = Options();
        job.Hosts.FilesInFlight = inFlight;
        return job;
    }
    static bool NoPartials(const std::string& folder)
    {
        for (const std::string& name : test::Names(folder))
            if (name.rfind(".fanout-partial-", 0) == 0)
                return false;
        return true;
    }

    std::unique_ptr<TSshServer> server_;
};

void MakeSource(const std::string& src)
{
    test::MakeDirs(src + "/sub");
    test::WriteFile(src + "/a.txt", "new a");
    test::WriteFile(src + "/big.bin", std::string(3 * 1024 * 1024 + 11, 'b')); // many reads in flight
    test::WriteFile(src + "/sub/c", "c");
}

TEST_P(HostVerifyTest, EachCopyIsReadBackAndItsRowSaysVerified)
{
    test::TTempDir local;
    MakeSource(local / "src");
    const std::string there = Destination("dest");
    TSpoiler none(0);
    TVerifiedRows rows;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    const TRunResult result = RunCopy(Job(local / "src", there), prompt, rows);
    EXPECT_EQ(result.Status, TRunStatus::Done);
    for (const TFailure& f : result.Failures)
        ADD_FAILURE() << f.Item << ": " << f.Reason;
    EXPECT_EQ(rows.Rows, (std::vector<std::string>{"replaced a.txt verified", "copied big.bin verified",
                                                   "copied sub/", "copied c verified"}));
    EXPECT_EQ(none.checks.load(), 3);
    EXPECT_EQ(result.Summary.Destinations.at(0).Verified, 3u);
    EXPECT_EQ(test::ReadFile(there + "/src/big.bin"), std::string(3 * 1024 * 1024 + 11, 'b'));
    EXPECT_TRUE(NoPartials(there + "/src"));
}

TEST_P(HostVerifyTest, ACopySpoiledOnceIsWrittenAgainAndTheFirstDifferenceReported)
{
    test::TTempDir local;
    MakeSource(local / "src");
    const std::string there = Destination("dest");
    TSpoiler once(1); // a.txt, checked first
    TVerifiedRows rows;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    const TRunResult result = RunCopy(Job(local / "src", there), prompt, rows);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_EQ(result.Failures.size(), 1u);
    EXPECT_NE(result.Failures[0].Reason.find(texts::kReasonVerifyFailed), std::string::npos);
    EXPECT_NE(result.Failures[0].Reason.find(texts::kVerifyAgainEqual), std::string::npos) << result.Failures[0].Reason;
    EXPECT_EQ(once.spoiled.load(), 1);
    EXPECT_EQ(test::ReadFile(there + "/src/a.txt"), "new a"); // the second copy, proven, is placed
    EXPECT_EQ(rows.Rows.at(0), "failed a.txt");
    EXPECT_EQ(rows.Rows.at(1), "copied big.bin verified");
    EXPECT_TRUE(NoPartials(there + "/src"));
}

TEST_P(HostVerifyTest, ACopyWrongTwiceNeverReplacesTheFileThere)
{
    test::TTempDir local;
    test::MakeDirs(local / "src");
    test::WriteFile(local / "src/a.txt", "new a");
    const std::string there = Destination("dest");
    TSpoiler twice(2);
    TVerifiedRows rows;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    const TRunResult result = RunCopy(Job(local / "src", there), prompt, rows);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_EQ(result.Failures.size(), 1u);
    const std::string& reason = result.Failures[0].Reason;
    EXPECT_NE(reason.find(texts::kVerifyAgainDiffersKept), std::string::npos) << reason;
    EXPECT_EQ(twice.spoiled.load(), 2);
    EXPECT_EQ(test::ReadFile(there + "/src/a.txt"), "old a"); // kept as it was
    EXPECT_EQ(test::Names(there + "/src"), std::vector<std::string>{"a.txt"}); // and no partial file
    EXPECT_EQ(rows.Rows, std::vector<std::string>{"failed a.txt"});
}

TEST_P(HostVerifyTest, ANewCopyWrongTwiceLeavesNothingUnderItsName)
{
    test::TTempDir local;
    test::MakeDirs(local / "src");
    test::WriteFile(local / "src/n.txt", "new n");
    const std::string there = Destination("dest");
    TSpoiler twice(2);
    TVerifiedRows rows;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    const TRunResult result = RunCopy(Job(local / "src", there), prompt, rows);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_EQ(result.Failures.size(), 1u);
    EXPECT_NE(result.Failures[0].Reason.find(texts::kVerifyAgainDiffers), std::string::npos);
    EXPECT_EQ(test::Names(there + "/src"), std::vector<std::string>{"a.txt"});
}

TEST_P(HostVerifyTest, FilesWrittenSeveralAtOnceAreCheckedToo)
{
    test::TTempDir local;
    test::MakeDirs(local / "src/made");
    for (int i = 1; i <= 12; ++i)
        test::WriteFile(local / ("src/made/" + std::to_string(i)), std::string(static_cast<std::size_t>(i) * 5003, 'm'));
    const std::string there = Destination("dest");
    TSpoiler twice(2); // whichever file is checked first, on a helper's connection
    TVerifiedRows rows;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    const TRunResult result = RunCopy(Job(local / "src", there, 3), prompt, rows);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_EQ(result.Failures.size(), 1u);
    EXPECT_NE(result.Failures[0].Reason.find(texts::kVerifyAgainDiffers), std::string::npos);
    EXPECT_EQ(twice.checks.load(), 12 + 1);
    EXPECT_EQ(result.Summary.Destinations.at(0).Verified, 11u);
    std::size_t verified = 0;
    for (const std::string& row : rows.Rows)
        verified += row.size() > 9 && row.compare(row.size() - 9, 9, " verified") == 0 ? 1 : 0;
    EXPECT_EQ(verified, 11u);
    // The file wrong twice has no name; every other holds its source.
    EXPECT_EQ(test::Names(there + "/src/made").size(), 11u);
    for (const std::string& name : test::Names(there + "/src/made"))
        EXPECT_EQ(test::ReadFile(there + "/src/made/" + name), test::ReadFile(local / ("src/made/" + name))) << name;
}

// With checks, a file of the source's size and time (to the second) is left alone only
// when its content, read back, is the source's too.
TEST_P(HostVerifyTest, SkipIdenticalLeavesAloneOnlyWhatReadsBackTheSame)
{
    test::TTempDir local;
    MakeSource(local / "src");
    const std::string there = Destination("dest");
    TCopyJob job = Job(local / "src", there);
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    {
        TVerifiedRows rows;
        ASSERT_EQ(RunCopy(job, prompt, rows).Status, TRunStatus::Done);
    }
    // The same size and time, another content (as bit rot would leave it).
    struct stat before {};
    ASSERT_EQ(stat((there + "/src/sub/c").c_str(), &before), 0);
    test::WriteFile(there + "/src/sub/c", "X");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (there + "/src/sub/c").c_str(), times, 0), 0);
    job.SkipIdentical = true;
    TSpoiler none(0);
    TVerifiedRows rows;
    const TRunResult result = RunCopy(job, prompt, rows);
    EXPECT_EQ(result.Status, TRunStatus::Done);
    EXPECT_EQ(rows.Rows, (std::vector<std::string>{"unchanged a.txt verified", "unchanged big.bin verified",
                                                   "replaced c verified"}));
    EXPECT_EQ(result.Summary.Destinations.at(0).Unchanged, 2u);
    EXPECT_EQ(result.Summary.Destinations.at(0).Verified, 3u);
    EXPECT_EQ(test::ReadFile(there + "/src/sub/c"), "c");
}

INSTANTIATE_TEST_SUITE_P(Users, HostVerifyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherUser" : "OwnUser"; });

} // namespace
} // namespace fanout
