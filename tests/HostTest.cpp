// Hosts over SSH against a real OpenSSH server started here (tests/SshServer): the host
// key checked as ssh checks it (unknown: refused with its fingerprint, or added on request;
// changed: refused before anything is sent), the login, ~/.ssh/config, and a run copying
// into a folder on the host under the same-name policies; emptying first and emptying now
// there (and the count before it), the checksum list, flushing, a full host (a small
// tmpfs, as root), a stop, a pause and the retry of a failed host. Each runs with the
// server as the user running the test, and as root also as the tests'
// own unprivileged user (fanout-test, made when missing).
#include "CopyRun.h"
#include "HostEmptyNow.h"
#include "Retry.h"
#include "HostSession.h"
#include "HostTarget.h"
#include "PauseGate.h"
#include "SshServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fanout {
namespace {

using test::TSshServer;

// The server's user: the test's own, or (as root) the tests' own unprivileged user, made
// when missing (test::TestUser).
uid_t UserOf(bool other)
{
    return other ? test::TestUser() : getuid();
}

// Every test runs twice, OwnUser and OtherUser by the bool, each time against a fresh server whose
// known_hosts starts without it.
class HostTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // A server as another user needs root, and the test user may not be available; in either
        // case the test is skipped rather than failed.
        if (GetParam() && getuid() != 0)
            GTEST_SKIP() << "a server as another user needs root";
        std::string noUser;
        if (GetParam() && test::TestUser(&noUser) == static_cast<uid_t>(-1))
            GTEST_SKIP() << noUser;
        server_ = std::make_unique<TSshServer>(UserOf(GetParam()));
        if (!server_->Running())
            GTEST_SKIP() << server_->Reason();
    }

    // The server's own known_hosts and client config, its key as the identity, no agent and a
    // five-second timeout. AcceptNewHosts is left off, so a host not yet Accepted is refused.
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
    // The folder's URL, with its known host added first.
    std::string Accepted(const std::string& path)
    {
        THostOptions options = Options();
        options.AcceptNewHosts = true;
        // The temporary session ends with the statement. Connecting once with AcceptNewHosts is
        // what writes the known_hosts line; path plays no part until the URL is formed.
        THostSession{Folder(), options};
        return HostFolderText(Folder(path));
    }
    // Connects expecting a refusal and returns its kind, with the message copied into reason when
    // one is given.
    THostError::TKind RefusedAs(const THostFolder& folder, const THostOptions& options, std::string* reason = nullptr)
    {
        try {
            THostSession session(folder, options);
        } catch (const THostError& e) {
            if (reason)
                *reason = e.what();
            return e.Kind;
        }
        // A connection that succeeds fails the test; Dropped is returned as a kind that none of
        // the callers here expects.
        ADD_FAILURE() << "connected";
        return THostError::Dropped;
    }

    std::unique_ptr<TSshServer> server_;
};

TEST_P(HostTest, UnknownHostRefusedWithItsFingerprintAndNotAdded)
{
    std::string reason;
    // With AcceptNewHosts off the unknown host is refused, and the message carries both its
    // fingerprint and the --accept-new-hosts option that would let it in.
    EXPECT_EQ(RefusedAs(Folder(), Options(), &reason), THostError::UnknownHost);
    EXPECT_NE(reason.find(server_->Fingerprint()), std::string::npos) << reason;
    EXPECT_NE(reason.find("--accept-new-hosts"), std::string::npos) << reason;
    EXPECT_EQ(test::ReadFile(server_->KnownHosts()), "");
    // No line is added and no login happens: the refusal comes before any key is offered.
    EXPECT_EQ(server_->Log().find("Accepted publickey"), std::string::npos);
}

TEST_P(HostTest, AcceptNewAddsTheHostOnceThenItIsKnown)
{
    THostOptions options = Options();
    options.AcceptNewHosts = true;
    {
        THostSession first(Folder(), options);
        // The first connection reports that it added the host and gives the same fingerprint the
        // server has.
        EXPECT_TRUE(first.AddedHost());
        EXPECT_EQ(first.Fingerprint(), server_->Fingerprint());
    }
    const std::string known = test::ReadFile(server_->KnownHosts());
    EXPECT_NE(known, "");
    // Known now: no question, nothing added again.
    THostSession second(Folder(), Options());
    EXPECT_FALSE(second.AddedHost());
    EXPECT_EQ(test::ReadFile(server_->KnownHosts()), known);
    // ssh itself takes the line it wrote.
    int status = -1;
    test::CommandOutput("ssh-keygen -F '[127.0.0.1]:" + std::to_string(server_->Port()) + "' -f " +
                            server_->KnownHosts() + " >/dev/null",
                        &status);
    EXPECT_EQ(status, 0);
}

TEST_P(HostTest, ChangedKeyRefusedBeforeAnyLogin)
{
    // known_hosts holds a line with another key for this server, so its real key looks changed.
    test::WriteFile(server_->KnownHosts(), server_->ChangedKnownHostsLine());
    for (const bool acceptNew : {false, true}) { // accepting new hosts accepts no changed key
        SCOPED_TRACE(acceptNew);
        THostOptions options = Options();
        options.AcceptNewHosts = acceptNew;
        std::string reason;
        EXPECT_EQ(RefusedAs(Folder(), options, &reason), THostError::KeyChanged);
        EXPECT_NE(reason.find(server_->Fingerprint()), std::string::npos) << reason;
    }
    // Neither refusal touched the line that was there.
    EXPECT_EQ(test::ReadFile(server_->KnownHosts()), server_->ChangedKnownHostsLine());
    // Not even the user name was offered.
    const std::string log = server_->Log();
    EXPECT_EQ(log.find("publickey"), std::string::npos) << log;
    EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
}

TEST_P(HostTest, RefusedKeyAndClosedPortEachSayWhy)
{
    // The host is accepted first, so the next refusal is about the login alone.
    Accepted("");
    THostOptions other = Options();
    // OtherKey is a key the server does not take for this user.
    other.Identity = server_->OtherKey();
    EXPECT_EQ(RefusedAs(Folder(), other), THostError::LoginRefused);
    // The folder is made before the kill, so it still names the port that is about to close.
    THostFolder closed = Folder();
    server_->Kill();
    EXPECT_EQ(RefusedAs(closed, Options()), THostError::Unreachable);
}

TEST_P(HostTest, ConfigAliasGivesHostNamePortUserAndKey)
{
    // A client config alias giving host name, port, user and key, so the folder named "lab:" needs
    // nothing else.
    test::WriteFile(server_->ClientConfig(), "Host lab\n"
                                             "  HostName 127.0.0.1\n"
                                             "  Port " + std::to_string(server_->Port()) + "\n"
                                             "  User " + server_->User() + "\n"
                                             "  IdentityFile " + server_->Key() + "\n");
    THostOptions options = Options();
    // Identity is cleared, so the only key offered is the alias's IdentityFile.
    options.Identity.clear();
    options.AcceptNewHosts = true;
    THostSession session(*ParseHostFolder("lab:"), options);
    EXPECT_EQ(session.Fingerprint(), server_->Fingerprint());
    // The log names the user from the config, so User was taken from it as well.
    EXPECT_NE(server_->Log().find("Accepted publickey for " + server_->User()), std::string::npos);
}

// A tree of a file, a larger file in a subfolder (several requests), an empty file and a link.
void MakeSourceTree(const std::string& src)
{
    test::MakeDirs(src + "/sub");
    test::WriteFile(src + "/a.txt", "new a");
    // 300 KiB plus 7 bytes, so the file does not fill a whole number of KiB.
    test::WriteFile(src + "/sub/big.bin", std::string(300 * 1024 + 7, 'x'));
    test::WriteFile(src + "/empty", "");
    test::MakeLink("a.txt", src + "/link");
    // a.txt gets mode 0640, access time 1500000000 and modification time 1600000000 (times[0] is
    // access, times[1] modification), so a copy's mode and time can be checked against the
    // source's.
    chmod((src + "/a.txt").c_str(), 0640);
    const struct timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
    utimensat(AT_FDCWD, (src + "/a.txt").c_str(), times, 0);
}

// One policy's expected result when a.txt is already on the host holding "old a".
struct TPolicyCase {
    TSameFilePolicy Policy;
    const char* AThere;      // what a.txt holds after the run
    const char* Numbered;    // a numbered copy made, or ""
    bool Asked;
};

TEST_P(HostTest, RunCopiesIntoTheHostUnderEachPolicy)
{
    // overwrite, and ask answered Yes, end with "new a"; skip and rename keep "old a", and rename
    // puts the new text in a_1.txt.
    const TPolicyCase cases[] = {
        {sfOverwrite, "new a", "", false},
        {sfSkip, "old a", "", false},
        {sfRename, "old a", "a_1.txt", false},
        {sfAsk, "new a", "", true},
    };
    test::TTempDir local;
    MakeSourceTree(local / "src");
    for (const TPolicyCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Policy));
        // Each policy gets its own destination folder, named by the policy's number.
        const std::string there = server_->Writable("dest" + std::to_string(static_cast<int>(c.Policy)));
        test::MakeDirs(there + "/src");
        test::WriteFile(there + "/src/a.txt", "old a");
        // As the other user, the src folder made by the test is given to the server's user, so its
        // login can write there.
        if (GetParam()) {
            ASSERT_EQ(chown((there + "/src").c_str(), UserOf(true), static_cast<gid_t>(-1)), 0);
        }
        TCopyJob job{{local / "src"}, {Accepted(there)}, c.Policy, false};
        job.Hosts = Options();
        // Under ask, a question of kind Ask naming a.txt is scripted with the answer true.
        test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
        if (c.Asked)
            prompt.ExpectPart(test::TPromptKind::Ask, "a.txt", true);
        test::TRecordingDisplay display;
        const TRunResult result = RunCopy(job, prompt, display);
        EXPECT_EQ(result.Status, TRunStatus::Done);
        for (const TFailure& f : result.Failures)
            ADD_FAILURE() << f.Item << ": " << f.Reason;
        EXPECT_EQ(test::ReadFile(there + "/src/a.txt"), c.AThere);
        // Numbered has text only under rename, and only then is the numbered copy read.
        if (*c.Numbered) {
            EXPECT_EQ(test::ReadFile(there + "/src/" + c.Numbered), "new a");
        }
        EXPECT_EQ(test::ReadFile(there + "/src/sub/big.bin"), std::string(300 * 1024 + 7, 'x'));
        EXPECT_EQ(test::ReadFile(there + "/src/empty"), "");
        EXPECT_EQ(test::LinkText(there + "/src/link"), "a.txt");
        // No partial file stays; modes and times are the source's.
        for (const std::string& name : test::Names(there + "/src"))
            EXPECT_EQ(name.rfind(".fanout-partial-", 0), std::string::npos) << name;
        struct stat st {};
        // The stat is of the file the run wrote: the numbered copy under rename, a.txt otherwise.
        ASSERT_EQ(stat((there + "/src/" + (*c.Numbered ? c.Numbered : "a.txt")).c_str(), &st), 0);
        // Mode and time are checked only under overwrite and ask, where a.txt holds the copy;
        // under skip it is still the old file.
        if (c.Policy != sfSkip && c.Policy != sfRename) {
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_mtime, 1600000000);
        }
        if (GetParam()) {
            // Written by the server's user, as its login (under skip a.txt is the test's own,
            // left as it was: a file the run made tells).
            if (c.Policy == sfSkip) {
                ASSERT_EQ(stat((there + "/src/sub/big.bin").c_str(), &st), 0);
            }
            // Under the other user the file's owner must be the server's user and not root, which
            // runs the test.
            EXPECT_EQ(st.st_uid, UserOf(true));
        }
    }
}

TEST_P(HostTest, SkipIdenticalLeavesWhatIsThereAlready)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    const std::string there = server_->Writable("dest");
    TCopyJob job{{local / "src"}, {Accepted(there)}, sfOverwrite, false};
    job.Hosts = Options();
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TRecordingDisplay display;
    ASSERT_EQ(RunCopy(job, prompt, display).Status, TRunStatus::Done);
    struct stat before {};
    // The inode is kept, so a file put in place again would show as a new one.
    ASSERT_EQ(stat((there + "/src/sub/big.bin").c_str(), &before), 0);
    job.SkipIdentical = true;
    const TRunResult again = RunCopy(job, prompt, display);
    EXPECT_EQ(again.Status, TRunStatus::Done);
    // The folder sub is not counted among the four.
    EXPECT_EQ(again.Summary.Destinations.at(0).Unchanged, 4u); // a.txt, big.bin, empty, link
    struct stat after {};
    ASSERT_EQ(stat((there + "/src/sub/big.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // not written again
}

TEST_P(HostTest, UnknownHostFailsItsDestinationAloneAndOthersGoOn)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    const std::string there = server_->Writable("dest");
    test::MakeDirs(local / "here");
    // Two destinations: the host, whose key is not accepted, and a local folder.
    TCopyJob job{{local / "src"}, {HostFolderText(Folder(there)), local / "here"}, sfOverwrite, false};
    job.Hosts = Options(); // the host is not in known_hosts
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_FALSE(result.Failures.empty());
    // The first failure's reason carries the fingerprint; nothing reaches the host, while the
    // local copy is made.
    EXPECT_NE(result.Failures.front().Reason.find(server_->Fingerprint()), std::string::npos);
    EXPECT_EQ(test::Names(there), std::vector<std::string>{});
    EXPECT_EQ(test::ReadFile(local / "here/src/a.txt"), "new a");
}

TEST_P(HostTest, FoldersItMakesAreWrittenSeveralFilesAtOnce)
{
    test::TTempDir local;
    // Three folders of forty files. File i in folder f holds i*997 bytes of the letter 'a'+f, so
    // file 0 is empty and file 39 has 38883 bytes, and any mix-up between folders or sizes shows
    // in the content.
    for (int f = 0; f < 3; ++f) {
        test::MakeDirs(local / ("src/f" + std::to_string(f)));
        for (int i = 0; i < 40; ++i)
            test::WriteFile(local / ("src/f" + std::to_string(f) + "/" + std::to_string(i)),
                            std::string(static_cast<std::size_t>(i * 997), static_cast<char>('a' + f)));
    }
    const std::string there = server_->Writable("dest");
    // The rename policy into an empty destination, with four files in flight.
    TCopyJob job{{local / "src"}, {Accepted(there)}, sfRename, false};
    job.Hosts = Options();
    job.Hosts.FilesInFlight = 4;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TEntryRows rows;
    const TRunResult result = RunCopy(job, prompt, rows);
    EXPECT_EQ(result.Status, TRunStatus::Done);
    // 3*40 = 120 files plus the 4 folders made: src, f0, f1 and f2.
    EXPECT_EQ(result.Summary.Destinations.at(0).Copied, 3u * 40 + 4); // files, and the folders made
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(test::ReadFile(there + "/src/f" + std::to_string(f) + "/" + std::to_string(i)),
                      std::string(static_cast<std::size_t>(i * 997), static_cast<char>('a' + f)));
    // Each file placed by a helper has its row, once.
    ASSERT_EQ(rows.Rows.size(), 1u);
    // The names of f1's files taken from the rows, each cut after the last slash.
    std::vector<std::string> files;
    for (const std::string& row : rows.Rows[0])
        if (row.find("/f1/") != std::string::npos && row.back() != '/') // the folder's own row left out
            files.push_back(row.substr(row.rfind('/') + 1));
    // Forty rows: each file of f1 has exactly one.
    ASSERT_EQ(files.size(), 40u);
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> walked = test::Names(local / "src/f1");
    // The sorted row names must match the source's names, so no file is missing or counted twice.
    EXPECT_EQ(sorted, walked);
    // The destination's own connection, the one that added the host, and the helpers'.
    std::size_t logins = 0;
    // Counts every "Accepted publickey" in the server log; each search resumes one character past
    // the last hit.
    for (std::size_t at = 0; (at = server_->Log().find("Accepted publickey", at)) != std::string::npos; ++at)
        ++logins;
    EXPECT_EQ(logins, 2u + 4u);
}

// In a folder that was there already, files go several at once too under overwrite and
// skip (each name looked at and decided on its own): the old ones replaced or kept, the
// new ones written, no partial file left, modes and times set, one row each, in walk
// order; identical ones left unchanged on a second run.
TEST_P(HostTest, FoldersThereAlreadyAreWrittenSeveralFilesAtOnce)
{
    test::TTempDir local;
    test::MakeDirs(local / "src/f");
    // Access time 1500000000 and modification time 1600000000, the same for every file.
    const struct timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
    for (int i = 0; i < 30; ++i) {
        const std::string file = local / ("src/f/" + std::to_string(i));
        // File i holds "new i" followed by i*331 'n': file 4, for example, is "new 4" and 1324
        // n's.
        test::WriteFile(file, "new " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 331), 'n'));
        chmod(file.c_str(), 0640);
        utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    test::MakeLink("0", local / "src/f/link");
    const std::string there = server_->Writable("dest");
    test::MakeDirs(there + "/src/f");
    // Old files at 0, 3, ..., 27: ten names already taken on the host.
    for (int i = 0; i < 30; i += 3)
        test::WriteFile(there + "/src/f/" + std::to_string(i), "old");
    // As the other user, both folders and the old files are given to the server's user, so the run
    // can replace them.
    if (GetParam()) {
        ASSERT_EQ(chown((there + "/src").c_str(), UserOf(true), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chown((there + "/src/f").c_str(), UserOf(true), static_cast<gid_t>(-1)), 0);
        for (int i = 0; i < 30; i += 3)
            ASSERT_EQ(chown((there + "/src/f/" + std::to_string(i)).c_str(), UserOf(true), static_cast<gid_t>(-1)), 0);
    }
    // Counts the logins the server log shows so far.
    auto logins = [this] {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = server_->Log().find("Accepted publickey", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    // The first run uses skip, with four files in flight.
    TCopyJob job{{local / "src"}, {Accepted(there)}, sfSkip, false};
    job.Hosts = Options();
    job.Hosts.FilesInFlight = 4;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    {
        test::TRecordingDisplay display;
        const TRunResult kept = RunCopy(job, prompt, display);
        EXPECT_EQ(kept.Status, TRunStatus::Done);
        EXPECT_EQ(kept.Summary.Destinations.at(0).Skipped, 10u);
        EXPECT_EQ(kept.Summary.Destinations.at(0).Copied, 21u); // 20 files and the link
        // f/3 keeps its old text, while f/4, which was not on the host, is written.
        EXPECT_EQ(test::ReadFile(there + "/src/f/3"), "old");
        EXPECT_EQ(test::ReadFile(there + "/src/f/4"), "new 4" + std::string(4 * 331, 'n'));
    }
    // The destination's own connection, the one that added the host, and the helpers'.
    EXPECT_EQ(logins(), 2u + 4u);
    // The second run uses overwrite over the same folder.
    job.Policy = sfOverwrite;
    test::TEntryRows rows;
    const TRunResult result = RunCopy(job, prompt, rows);
    EXPECT_EQ(result.Status, TRunStatus::Done);
    for (const TFailure& f : result.Failures)
        ADD_FAILURE() << f.Item << ": " << f.Reason;
    // All 30 files and the link now exist, so each is replaced (31) and nothing is new to copy.
    EXPECT_EQ(result.Summary.Destinations.at(0).Replaced, 31u);
    EXPECT_EQ(result.Summary.Destinations.at(0).Copied, 0u);
    for (int i = 0; i < 30; ++i) {
        const std::string file = there + "/src/f/" + std::to_string(i);
        ASSERT_EQ(test::ReadFile(file), "new " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 331), 'n'));
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << i;
        EXPECT_EQ(st.st_mtime, 1600000000) << i;
    }
    EXPECT_EQ(test::LinkText(there + "/src/f/link"), "0");
    for (const std::string& name : test::Names(there + "/src/f"))
        EXPECT_EQ(name.rfind(".fanout-partial-", 0), std::string::npos) << name;
    ASSERT_EQ(rows.Rows.size(), 1u);
    std::vector<std::string> files;
    for (const std::string& row : rows.Rows[0])
        if (row.find("/f/") != std::string::npos && row.back() != '/')
            files.push_back(row.substr(row.rfind('/') + 1));
    std::vector<std::string> walked = test::Names(local / "src/f");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, walked);
    // The second run adds its own connection and four helpers; there is no further probe, because
    // Accepted ran once.
    EXPECT_EQ(logins(), 2u + 4u + 1u + 4u);
    // The third run uses skip identical: every file and the link now match the source, so all 31
    // are unchanged.
    job.SkipIdentical = true;
    test::TRecordingDisplay display;
    const TRunResult again = RunCopy(job, prompt, display);
    EXPECT_EQ(again.Status, TRunStatus::Done);
    EXPECT_EQ(again.Summary.Destinations.at(0).Unchanged, 31u);
}

// The helpers' connections of all hosts are bounded together: what is asked beyond what is
// left is not granted, and what is given back can be taken again.
TEST(HostHelpers, ConnectionsInAllAreBounded)
{
    // Takes all but eight from the pool shared by every host. The expectations below hold only if
    // the pool is full, kHelperConnectionsInAll, when the test starts.
    const std::size_t first = TakeHelperConnections(kHelperConnectionsInAll - 8);
    EXPECT_EQ(first, kHelperConnectionsInAll - 8);
    // Asking 16 with 8 left grants the 8, and then nothing is left for even one.
    EXPECT_EQ(TakeHelperConnections(16), 8u);
    EXPECT_EQ(TakeHelperConnections(1), 0u);
    // The eight given back can be taken again, but no more than that.
    GiveBackHelperConnections(8);
    EXPECT_EQ(TakeHelperConnections(16), 8u);
    // Once everything is given back the whole pool is taken in one call and returned, so the pool
    // ends as full as it began.
    GiveBackHelperConnections(first + 8);
    EXPECT_EQ(TakeHelperConnections(kHelperConnectionsInAll), kHelperConnectionsInAll);
    GiveBackHelperConnections(kHelperConnectionsInAll);
}

// Answers every same-name question Yes, killing the server first: the connection drops
// in the middle of a run.
class TKillAtQuestion : public test::TScriptedPrompt {
public:
    explicit TKillAtQuestion(TSshServer& server) : TScriptedPrompt(kAnyWarning), server_(server) {}
    TAnswer AskSameName(const std::string&, const TSameName&) override
    {
        // The first same-name question comes from a.txt, which is on the host under ask; killing
        // the server there drops the connection while the run is under way.
        server_.Kill();
        return TAnswer::Yes;
    }

private:
    TSshServer& server_;
};

TEST_P(HostTest, ConnectionDroppedMidRunFailsThatHostAloneAndLeavesNoHalfFile)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    // Thirty more files of 70000 bytes each, so there is copying left after the kill.
    for (int i = 0; i < 30; ++i)
        test::WriteFile(local / ("src/more" + std::to_string(i)), std::string(70000, 'm'));
    const std::string there = server_->Writable("dest");
    test::MakeDirs(there + "/src");
    test::WriteFile(there + "/src/a.txt", "old a");
    test::MakeDirs(local / "here");
    TCopyJob job{{local / "src"}, {Accepted(there), local / "here"}, sfAsk, false};
    job.Hosts = Options();
    TKillAtQuestion prompt(*server_);
    test::TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    // The local destination has no failure and holds the last file; only the host fails.
    EXPECT_EQ(result.Summary.Destinations.at(1).Failed, 0u);
    EXPECT_EQ(test::ReadFile(local / "here/src/more29"), std::string(70000, 'm'));
    EXPECT_GT(result.Summary.Destinations.at(0).Failed, 0u);
    // On the host, each real name holds a whole file or none.
    for (const std::string& name : test::Names(there + "/src")) {
        // Any "more" file that reached the host is whole, and a.txt is either old or new, never
        // something between.
        if (name.rfind("more", 0) == 0) {
            EXPECT_EQ(test::ReadFile(there + "/src/" + name), std::string(70000, 'm')) << name;
        }
    }
    const std::string a = test::ReadFile(there + "/src/a.txt");
    EXPECT_TRUE(a == "old a" || a == "new a") << a;
}

// Everything in the tree below path becomes the server's user's (as root, for another user).
void GiveTo(const std::string& path, uid_t uid)
{
    // Nothing is done when uid is the test's own. -R covers the whole tree, and -h changes links
    // themselves rather than what they point to.
    if (uid != getuid())
        test::CommandOutput("chown -R -h " + std::to_string(uid) + " '" + path + "'");
}

bool NoPartialBelow(const std::string& path)
{
    // find prints each match, so empty output means no partial file anywhere below path.
    return test::CommandOutput("find '" + path + "' -name '.fanout-partial-*'") == "";
}

TEST_P(HostTest, EmptyingFirstRemovesWhatTheFolderHoldsKeepsListedFoldersAndFollowsNoLink)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    // Outside the destination: a folder and a file its links point to.
    const std::string outside = server_->Writable("outside");
    test::WriteFile(outside + "/precious", "keep me");
    const std::string there = server_->Writable("dest");
    test::MakeDirs(there + "/old/deeper");
    test::WriteFile(there + "/old/deeper/f", "old");
    test::WriteFile(there + "/top.txt", "old");
    // Links inside the destination pointing at the outside folder and at its file.
    test::MakeLink(outside, there + "/to-folder");
    test::MakeLink(outside + "/precious", there + "/to-file");
    // inner is also listed as a destination of its own.
    test::MakeDirs(there + "/inner/stuff");
    test::WriteFile(there + "/inner/stuff/x", "old");
    GiveTo(there, UserOf(GetParam()));
    const std::string url = Accepted(there);
    // Two destinations, the folder and its inner folder, with the rename policy and the last field
    // true for emptying first.
    TCopyJob job{{local / "src"}, {url, HostFolderText(Folder(there + "/inner"))}, sfRename, true};
    job.Hosts = Options();
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TEntryRows rows;
    const TRunResult result = RunCopy(job, prompt, rows);
    EXPECT_EQ(result.Status, TRunStatus::Done);
    for (const TFailure& f : result.Failures)
        ADD_FAILURE() << f.Item << ": " << f.Reason;
    // The listed folder inside is emptied and stays; the rest is gone, links as links.
    EXPECT_EQ(test::Names(there), (std::vector<std::string>{"inner", "src"}));
    EXPECT_EQ(test::Names(there + "/inner"), std::vector<std::string>{"src"});
    EXPECT_EQ(test::ReadFile(there + "/src/a.txt"), "new a");
    EXPECT_EQ(test::ReadFile(there + "/inner/src/a.txt"), "new a");
    // The links were removed, not followed: the outside folder and its file are untouched.
    EXPECT_EQ(test::Names(outside), std::vector<std::string>{"precious"});
    EXPECT_EQ(test::ReadFile(outside + "/precious"), "keep me");
    // Each removal is a row of its destination; the kept folder says it stays.
    ASSERT_EQ(rows.Rows.size(), 2u);
    // Looks for part in any row of the first destination.
    auto has = [&](const std::string& part) {
        return std::any_of(rows.Rows[0].begin(), rows.Rows[0].end(),
                           [&](const std::string& row) { return row.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("/old/deeper/f"));
    EXPECT_TRUE(has("/to-folder"));
    // inner/ has a row of its own, as the listed folder that is kept.
    EXPECT_TRUE(has("/inner/"));
}

TEST_P(HostTest, EmptyingFirstNeverRemovesTheFolderNamedAndStopsThere)
{
    test::TTempDir local;
    test::MakeDirs(local / "src");
    test::WriteFile(local / "src/a", "a");
    const std::string there = server_->Writable("dest");
    for (int i = 0; i < 5; ++i)
        test::WriteFile(there + "/f" + std::to_string(i), "old");
    GiveTo(there, UserOf(GetParam()));
    const std::string url = Accepted(there);
    // A stop raised before the run: nothing is emptied, nothing copied.
    std::atomic<bool> stop{true};
    TCopyJob job{{local / "src"}, {url}, sfRename, true};
    job.Hosts = Options();
    // The stop is already raised when the run starts.
    job.Stop = &stop;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TRecordingDisplay display;
    EXPECT_EQ(RunCopy(job, prompt, display).Status, TRunStatus::Stopped);
    // All five old files remain, so emptying was stopped too.
    EXPECT_EQ(test::Names(there).size(), 5u);
    // With only an empty source folder, the destination ends empty but is there.
    stop = false;
    test::TTempDir empty;
    test::MakeDirs(empty / "none");
    // Only an empty folder, "none", as the source, with emptying first.
    TCopyJob emptied{{empty / "none"}, {url}, sfRename, true};
    emptied.Hosts = Options();
    EXPECT_EQ(RunCopy(emptied, prompt, display).Status, TRunStatus::Done);
    // f0 to f4 are gone and only the copied folder is left; the named folder itself remains.
    EXPECT_EQ(test::Names(there), std::vector<std::string>{"none"});
}

TEST_P(HostTest, ChecksumListIsWrittenAtTheTopReplacingALinkAndChecksAsXxh128sum)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    const std::string outside = server_->Writable("outside");
    test::WriteFile(outside + "/target", "not a list");
    const std::string there = server_->Writable("dest");
    test::MakeLink(outside + "/target", there + "/SUMS"); // planted under the list's name
    GiveTo(there, UserOf(GetParam()));
    TCopyJob job{{local / "src"}, {Accepted(there)}, sfOverwrite, false};
    job.Hosts = Options();
    // Checksums names the list, SUMS, written at the top of the destination.
    job.Checksums = "SUMS";
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);
    EXPECT_EQ(result.Status, TRunStatus::Done);
    for (const TFailure& f : result.Failures)
        ADD_FAILURE() << f.Item << ": " << f.Reason;
    // The outside target keeps its text, so nothing was written through the link.
    EXPECT_EQ(test::ReadFile(outside + "/target"), "not a list");
    struct stat listed {};
    ASSERT_EQ(lstat((there + "/SUMS").c_str(), &listed), 0);
    EXPECT_TRUE(S_ISREG(listed.st_mode)) << "the link is replaced, not written through";
    const std::string list = test::ReadFile(there + "/SUMS");
    // Each line ends with two spaces and the path relative to the destination, the layout that
    // xxh128sum -c reads.
    EXPECT_NE(list.find("  src/sub/big.bin\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  src/a.txt\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  src/empty\n"), std::string::npos) << list;
    int status = -1;
    // Run inside the destination, xxh128sum -c hashes every listed file again and exits 0 only
    // when each one matches.
    const std::string checked = test::CommandOutput("cd '" + there + "' && xxh128sum -c SUMS 2>&1", &status);
    EXPECT_EQ(status, 0) << checked;
    EXPECT_TRUE(NoPartialBelow(there));
    // Again with skip identical: the files left as they are still have their lines.
    job.SkipIdentical = true;
    EXPECT_EQ(RunCopy(job, prompt, display).Status, TRunStatus::Done);
    // The list comes out byte for byte the same as before.
    EXPECT_EQ(test::ReadFile(there + "/SUMS"), list);
}

TEST_P(HostTest, SyncFlushesEachFileOnTheHostAndSaysSo)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    const std::string there = server_->Writable("dest");
    TCopyJob job{{local / "src"}, {Accepted(there)}, sfOverwrite, false};
    job.Hosts = Options();
    job.Flush = true;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);
    EXPECT_EQ(result.Status, TRunStatus::Done);
    // The summary reports the host as flushed only when Flush was set.
    EXPECT_TRUE(result.Summary.Destinations.at(0).Flushed);
    // Without --sync it is not said to be on the disk.
    job.Flush = false;
    job.Policy = sfOverwrite;
    EXPECT_FALSE(RunCopy(job, prompt, display).Summary.Destinations.at(0).Flushed);
}

TEST_P(HostTest, AFullHostFailsAloneLeavesNoPartialAndSkipIdenticalFinishesItLater)
{
    if (getuid() != 0)
        GTEST_SKIP() << "a small tmpfs for the host's disk needs root (mount)";
    const std::string there = server_->Writable("full");
    // A 256 KiB tmpfs over the host folder, too small for the 1 MiB file.
    if (::mount("tmpfs", there.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    // TUnmount detaches the mount when the scope ends, also when an ASSERT returns early, so the
    // tmpfs does not outlive the test.
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{there};
    GiveTo(there, UserOf(GetParam()));
    chmod(there.c_str(), 0755);
    test::TTempDir local;
    test::MakeDirs(local / "src");
    test::WriteFile(local / "src/a-small", "small");
    test::WriteFile(local / "src/b-big", std::string(1024 * 1024, 'b'));
    test::WriteFile(local / "src/c-after", "after");
    test::MakeDirs(local / "here");
    TCopyJob job{{local / "src"}, {Accepted(there), local / "here"}, sfOverwrite, false};
    job.Hosts = Options();
    // One file at a time on the host.
    job.Hosts.FilesInFlight = 1;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    EXPECT_EQ(result.Summary.Destinations.at(1).Failed, 0u);
    EXPECT_EQ(test::ReadFile(local / "here/src/b-big"), std::string(1024 * 1024, 'b'));
    bool saysFull = false;
    for (const TFailure& f : result.Failures)
        saysFull = saysFull || f.Error == ENOSPC;
    EXPECT_TRUE(saysFull);
    EXPECT_TRUE(NoPartialBelow(there));
    const std::vector<std::string> names = test::Names(there + "/src");
    // The file that did not fit leaves neither a partial nor its own name behind.
    EXPECT_EQ(std::count(names.begin(), names.end(), "b-big"), 0);
    // Space freed: a second run with skip identical finishes it.
    ASSERT_EQ(::mount("tmpfs", there.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0) << std::strerror(errno);
    // With skip identical, files that arrived the first time are left as they are and the rest are
    // written.
    job.SkipIdentical = true;
    const TRunResult again = RunCopy(job, prompt, display);
    EXPECT_EQ(again.Status, TRunStatus::Done);
    for (const TFailure& f : again.Failures)
        ADD_FAILURE() << f.Item << ": " << f.Reason;
    EXPECT_EQ(test::ReadFile(there + "/src/b-big"), std::string(1024 * 1024, 'b'));
    EXPECT_EQ(test::ReadFile(there + "/src/c-after"), "after");
}

// Answers each same-name question Yes and raises the stop with the first.
class TStopAtQuestion : public test::TScriptedPrompt {
public:
    explicit TStopAtQuestion(std::atomic<bool>& stop) : TScriptedPrompt(kAnyWarning), stop_(stop) {}
    TAnswer AskSameName(const std::string&, const TSameName&) override
    {
        // The stop is raised at the first question, which comes from a.txt on the host under ask.
        stop_ = true;
        return TAnswer::Yes;
    }

private:
    std::atomic<bool>& stop_;
};

TEST_P(HostTest, StopEndsTheHostsPartWithNoPartialFileLeft)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    // Twenty more files of 70000 bytes each, so the stop cuts the run short.
    for (int i = 0; i < 20; ++i)
        test::WriteFile(local / ("src/more" + std::to_string(i)), std::string(70000, 'm'));
    const std::string there = server_->Writable("dest");
    test::MakeDirs(there + "/src");
    test::WriteFile(there + "/src/a.txt", "old a");
    GiveTo(there, UserOf(GetParam()));
    std::atomic<bool> stop{false};
    TCopyJob job{{local / "src"}, {Accepted(there)}, sfAsk, false};
    job.Hosts = Options();
    job.Stop = &stop;
    TStopAtQuestion prompt(stop);
    test::TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);
    EXPECT_EQ(result.Status, TRunStatus::Stopped);
    EXPECT_TRUE(NoPartialBelow(there));
    // The 24 are a.txt, sub, empty, link and more0 to more19.
    const std::vector<std::string> names = test::Names(there + "/src");
    EXPECT_LT(names.size(), 24u) << "not every entry was copied after the stop"; // 24 in all
    // Any "more" file that made it to the host is whole.
    for (const std::string& name : names) {
        if (name.rfind("more", 0) == 0) {
            EXPECT_EQ(test::ReadFile(there + "/src/" + name), std::string(70000, 'm')) << name;
        }
    }
}

TEST_P(HostTest, RetryOfAFailedHostReconnectsAndFinishesIt)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    const std::string there = server_->Writable("dest");
    test::MakeDirs(local / "here");
    const std::string url = HostFolderText(Folder(there));
    TCopyJob job{{local / "src"}, {url, local / "here"}, sfOverwrite, false};
    job.Hosts = Options(); // the host is not known yet: it fails
    // A checksum list is asked for, so the retry must bring it up to date as well.
    job.Checksums = "SUMS";
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TRecordingDisplay display;
    const TRunResult first = RunCopy(job, prompt, display);
    ASSERT_EQ(first.Status, TRunStatus::Failures);
    // The failed first run leaves the host folder empty.
    EXPECT_EQ(test::Names(there), std::vector<std::string>{});
    Accepted(there); // the user accepts its key; the retry connects again
    // RetryJobs builds jobs from the failures; each one aims only at the host URL, with its
    // trailing slash, and not at the local folder that was done.
    const std::vector<TCopyJob> retry = RetryJobs(job, first.Failures);
    ASSERT_FALSE(retry.empty());
    for (const TCopyJob& part : retry)
        EXPECT_EQ(part.Destinations, std::vector<Path>{WithTrailingSlash(url)});
    const TRunResult again = RunRetry(retry, prompt, display);
    EXPECT_EQ(again.Status, TRunStatus::Done);
    for (const TFailure& f : again.Failures)
        ADD_FAILURE() << f.Item << ": " << f.Reason;
    EXPECT_EQ(test::ReadFile(there + "/src/sub/big.bin"), std::string(300 * 1024 + 7, 'x'));
    EXPECT_EQ(test::LinkText(there + "/src/link"), "a.txt");
    // The retry brings the host's checksum list up to date, as the run would have written it.
    int status = -1;
    const std::string checked = test::CommandOutput("cd '" + there + "' && xxh128sum -c SUMS 2>&1", &status);
    EXPECT_EQ(status, 0) << checked;
    EXPECT_NE(checked.find("src/sub/big.bin: OK"), std::string::npos) << checked;
}

TEST_P(HostTest, APausedRunWritesNothingMoreOnTheHostUntilResumedAndAStopWhilePausedStops)
{
    test::TTempDir local;
    MakeSourceTree(local / "src");
    const std::string url = Accepted(server_->Writable("dest"));
    const std::string there = server_->Writable("dest");
    for (const bool stopWhilePaused : {false, true}) {
        SCOPED_TRACE(stopWhilePaused);
        // Each round starts without src on the host, so both rounds check the same empty folder.
        test::CommandOutput("rm -rf '" + there + "/src'");
        TPauseGate gate;
        gate.Pause(); // paused before it begins: it connects, then holds
        std::atomic<bool> stop{false};
        TCopyJob job{{local / "src"}, {url}, sfOverwrite, false};
        job.Hosts = Options();
        job.Pause = &gate;
        job.Stop = &stop;
        test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
        test::TRecordingDisplay display;
        TRunResult result;
        // RunCopy runs on its own thread so this one can look at the host while the run is held;
        // result is read only after join.
        std::thread run([&] { result = RunCopy(job, prompt, display); });
        // Returns once the gate reports one held, so the check below happens while the run is
        // paused.
        gate.AwaitHeld(1);
        EXPECT_EQ(test::Names(there), std::vector<std::string>{}) << "nothing written while paused";
        if (stopWhilePaused) {
            // The stop is raised first, then Wake lets the held run see it without resuming;
            // otherwise Resume lets it go on.
            stop = true;
            gate.Wake();
        } else
            gate.Resume();
        run.join();
        if (stopWhilePaused) {
            EXPECT_EQ(result.Status, TRunStatus::Stopped);
            EXPECT_TRUE(NoPartialBelow(there));
        } else {
            EXPECT_EQ(result.Status, TRunStatus::Done);
            EXPECT_EQ(test::ReadFile(there + "/src/sub/big.bin"), std::string(300 * 1024 + 7, 'x'));
        }
    }
}

TEST_P(HostTest, EmptyNowOnTheHostCountsFirstThenRemovesWhatItCounted)
{
    const std::string there = server_->Writable("dest");
    test::MakeDirs(there + "/a/b");
    test::WriteFile(there + "/a/b/f", "1");
    test::WriteFile(there + "/g", "2");
    test::MakeLink("/", there + "/root-link");
    test::MakeDirs(there + "/listed/inside");
    GiveTo(there, UserOf(GetParam()));
    const std::string url = Accepted(there);
    // Two destinations: the folder and its listed subfolder.
    const std::vector<Path> dests{url, HostFolderText(Folder(there + "/listed"))};
    // a/, a/b/, a/b/f, g, root-link, listed/inside/ (listed/ stays)
    const TEmptyCount count = CountHostToEmpty(url, dests, Options(), 1000);
    EXPECT_EQ(count.Items, 6u);
    EXPECT_TRUE(count.Complete);
    EXPECT_EQ(count.Error, 0);
    // With a limit of 2 the count stops at two and says it is not complete.
    const TEmptyCount limited = CountHostToEmpty(url, dests, Options(), 2);
    EXPECT_EQ(limited.Items, 2u);
    EXPECT_FALSE(limited.Complete);
    EXPECT_EQ(test::Names(there).size(), 4u) << "counting removes nothing";
    THostOptions unknown = Options();
    // A known_hosts in another folder, without the host, so counting cannot connect and reports a
    // nonzero Error.
    unknown.KnownHosts = server_->Writable("other") + "/known_hosts";
    EXPECT_NE(CountHostToEmpty(url, dests, unknown, 1000).Error, 0);
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    // EmptyDestinations gives back an empty list, and only listed remains, itself emptied of
    // inside.
    EXPECT_TRUE(EmptyDestinations(dests, prompt, nullptr, nullptr, nullptr, Options()).empty());
    EXPECT_EQ(test::Names(there), std::vector<std::string>{"listed"});
    EXPECT_EQ(test::Names(there + "/listed"), std::vector<std::string>{});
}

// Each test runs twice, named OwnUser for false and OtherUser for true.
INSTANTIATE_TEST_SUITE_P(Users, HostTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherUser" : "OwnUser"; });

} // namespace
} // namespace fanout
