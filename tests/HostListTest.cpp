// Folders on other computers in the destination list: a host folder's subfolders listed over
// SFTP against a real sshd (tests/SshServer) under the rules of a local expansion (the same
// list as IndexDisk gives for the same tree, which the server here shares with the test),
// named in the parent's own form, never through a link; a host that cannot be listed kept
// alone with its reason. List files keep host lines as written, and a run takes two
// spellings of one host folder as one destination.
#include "CopyRun.h"
#include "HostIdentity.h"
#include "HostSession.h"
#include "Intake.h"
#include "ListFile.h"
#include "SshServer.h"
#include "SubfolderExpansion.h"
#include "TestSupport.h"
#include "UserTexts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace fanout {
namespace {

using test::TSshServer;

// The relative names each subfolder name adds to its parent.
TEST(HostSubfolderName, KeepsTheParentsForm)
{
    const struct {
        const char* Parent;
        const char* Relative;
        const char* Name;
    } rows[] = {
        {"me@lab:dir/", "sub/", "me@lab:dir/sub/"},
        {"me@lab:dir", "sub/deeper/", "me@lab:dir/sub/deeper/"},
        {"lab:", "sub/", "lab:sub/"},
        {"lab:/", "sub/", "lab:/sub/"},
        {"sftp://me@lab:2222/srv/x/", "a b/", "sftp://me@lab:2222/srv/x/a%20b/"},
        {"sftp://lab/srv/x", "100%/", "sftp://lab/srv/x/100%25/"},
        {"sftp://lab", "sub/", "sftp://lab/~/sub/"},
        {"sftp://lab/~/", "sub/", "sftp://lab/~/sub/"},
        {"[::1]:srv/", "sub/", "[::1]:srv/sub/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Parent);
        const std::string name = HostSubfolderName(row.Parent, row.Relative);
        EXPECT_EQ(name, row.Name);
        // It names the subfolder of what the parent names.
        const std::optional<THostFolder> parent = ParseHostFolder(row.Parent);
        const std::optional<THostFolder> child = ParseHostFolder(name);
        ASSERT_TRUE(parent && child);
        EXPECT_EQ(child->Host, parent->Host);
        EXPECT_EQ(child->Port, parent->Port);
        std::string path = parent->Path;
        if (!path.empty() && path.back() != '/')
            path += '/';
        EXPECT_EQ(child->Path, path + row.Relative);
    }
}

// A destination named on the command line gets its "/", except a host's login folder,
// which a slash would turn into the host's root.
TEST(HostNamedDestination, TheLoginFolderStaysTheLoginFolder)
{
    const struct {
        const char* Named;
        const char* Listed;
    } rows[] = {
        {"lab:", "lab:"},
        {"me@lab:", "me@lab:"},
        {"sftp://lab", "sftp://lab"},
        {"sftp://lab:2222", "sftp://lab:2222"},
        {"sftp://lab/~", "sftp://lab/~"},
        {"lab:dir", "lab:dir/"},
        {"lab:/", "lab:/"},
        {"sftp://lab/srv", "sftp://lab/srv/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Named);
        const TNamedFolder named = NamedDestination(row.Named);
        EXPECT_EQ(named.Error, 0);
        EXPECT_EQ(named.Folder, row.Listed);
        EXPECT_EQ(ParseHostFolder(named.Folder)->Path, ParseHostFolder(row.Named)->Path +
                                                           (std::string(row.Listed) != row.Named ? "/" : ""));
    }
}

TEST(HostFolderKey, SpellingsOfOneFolderAreOne)
{
    test::TTempDir dir;
    test::WriteFile(dir / "config", "Host lab\n  HostName 10.0.0.5\n  User me\n  Port 2222\n");
    THostOptions options;
    options.ConfigFile = dir / "config";
    auto key = [&](const char* name) { return HostFolderKey(*ParseHostFolder(name), options); };
    const std::string one = key("lab:/srv/x");
    for (const char* same : {"lab:/srv/x/", "lab:/srv//x/.", "sftp://lab/srv/x", "sftp://me@10.0.0.5:2222/srv/x/",
                             "LAB:/srv/x"})
        EXPECT_EQ(key(same), one) << same;
    for (const char* other : {"lab:/srv/y", "lab:srv/x", "you@lab:/srv/x", "me@10.0.0.5:/srv/x" /* port 22 */,
                              "sftp://me@10.0.0.6:2222/srv/x", "lab:/srv/X"})
        EXPECT_NE(key(other), one) << other;
    // The login folder, however written.
    EXPECT_EQ(key("lab:"), key("sftp://lab/~"));
    EXPECT_EQ(key("lab:"), key("lab:."));
    EXPECT_EQ(key("lab:sub"), key("sftp://lab/~/sub/"));
}

// The server's user: the test's own, or (as root) the tests' own unprivileged user.
uid_t UserOf(bool other) { return other ? test::TestUser() : getuid(); }

class HostListTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && getuid() != 0)
            GTEST_SKIP() << "a server as another user needs root";
        std::string noUser;
        if (GetParam() && test::TestUser(&noUser) == static_cast<uid_t>(-1))
            GTEST_SKIP() << noUser;
        server_ = std::make_unique<TSshServer>(UserOf(GetParam()));
        if (!server_->Running())
            GTEST_SKIP() << server_->Reason();
        test::WriteFile(server_->ClientConfig(), "Host lab\n"
                                                 "  HostName 127.0.0.1\n"
                                                 "  Port " + std::to_string(server_->Port()) + "\n"
                                                 "  User " + server_->User() + "\n");
    }
    THostOptions Options(bool acceptNew = true) const
    {
        THostOptions options;
        options.KnownHosts = server_->KnownHosts();
        options.ConfigFile = server_->ClientConfig();
        options.Identity = server_->Key();
        options.UseAgent = false;
        options.TimeoutSeconds = 5;
        options.AcceptNewHosts = acceptNew;
        return options;
    }
    // A tree of folders, hidden ones, system ones, links to folders, a file.
    std::string MakeTree()
    {
        const std::string there = server_->Writable("tree");
        for (const char* dir : {"a/b/c", "a/b2", "z", ".hidden/in", "lost+found/below", ".Trash/x", ".Trash-1000/x",
                                ".Trash-me/in", "a b/%x"})
            test::MakeDirs(there + "/" + dir);
        test::MakeLink("a", there + "/alink");
        test::MakeLink(there + "/z", there + "/a/zlink");
        test::WriteFile(there + "/a/file", "f");
        test::WriteFile(there + "/a/b/file", "f");
        if (GetParam())
            test::CommandOutput("chown -R " + std::string(test::kTestUser) + " " + there);
        return there;
    }
    // The entries of list with prefix taken off each (each must start with it).
    static std::vector<std::string> Below(const TDirList& list, const std::string& prefix)
    {
        std::vector<std::string> rest;
        for (const Path& entry : list.Items()) {
            EXPECT_EQ(entry.rfind(prefix, 0), 0u) << entry;
            rest.push_back(entry.substr(prefix.size()));
        }
        return rest;
    }

    std::unique_ptr<TSshServer> server_;
};

TEST_P(HostListTest, SubfoldersAreTheLocalExpansionsOfTheSameTree)
{
    const std::string there = MakeTree();
    TDirList local;
    IndexDisk(local, there + "/");
    const std::vector<std::string> expected = Below(local, there + "/");
    ASSERT_EQ(expected.front(), "");
    ASSERT_GT(expected.size(), 6u);
    // As the user wrote the folder: through the config's alias, and as a URL.
    for (const std::string& parent :
         {"lab:" + there + "/", "sftp://" + server_->User() + "@127.0.0.1:" + std::to_string(server_->Port()) + there + "/"}) {
        SCOPED_TRACE(parent);
        TDirList hosts;
        int added = 0;
        EXPECT_EQ(IndexHost(hosts, parent, -1, Options(), [&] { ++added; }), "");
        std::vector<std::string> got = Below(hosts, parent);
        for (std::string& name : got) // a URL escapes the space and the percent sign
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"%20", " "}, {"%25", "%"}})
                for (std::size_t at; (at = name.find(from)) != std::string::npos;)
                    name.replace(at, from.size(), to);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(added, static_cast<int>(expected.size()));
    }
    // What a local expansion leaves out, this does too: system folders, links.
    const std::vector<std::string> names = expected;
    for (const char* gone : {"lost+found/", ".Trash/", ".Trash-1000/", "alink/", "a/zlink/", "a/file/"})
        EXPECT_EQ(std::find(names.begin(), names.end(), gone), names.end()) << gone;
    for (const char* kept : {"a/b/c/", ".hidden/in/", ".Trash-me/in/", "a b/%x/", "z/"})
        EXPECT_NE(std::find(names.begin(), names.end(), kept), names.end()) << kept;
}

TEST_P(HostListTest, LevelsGoAsDeepAsAsked)
{
    const std::string there = MakeTree();
    const std::string parent = "lab:" + there;
    for (const int levels : {0, 1, 2}) {
        SCOPED_TRACE(levels);
        TDirList local, hosts;
        IndexDisk2(local, there + "/", levels);
        EXPECT_EQ(IndexHost(hosts, parent + "/", levels, Options()), "");
        EXPECT_EQ(Below(hosts, parent + "/"), Below(local, there + "/"));
    }
    TDirList one;
    IndexHost(one, parent + "/", 1, Options());
    EXPECT_EQ(Below(one, parent + "/"),
              (std::vector<std::string>{"", ".Trash-me/", ".hidden/", "a/", "a b/", "z/"}));
}

TEST_P(HostListTest, AFolderThatCannotBeListedIsKeptAloneWithItsReason)
{
    const std::string there = MakeTree();
    // An unknown host: refused with its fingerprint, nothing connected to below it.
    {
        TDirList list;
        const std::string reason = IndexHost(list, "lab:" + there + "/", -1, Options(false));
        EXPECT_NE(reason.find(server_->Fingerprint()), std::string::npos) << reason;
        EXPECT_EQ(list.Items(), std::vector<Path>{"lab:" + there + "/"});
        EXPECT_EQ(test::ReadFile(server_->KnownHosts()), "");
    }
    // A link to a folder, a file, a missing name.
    for (const std::string& name : {there + "/alink", there + "/a/file", there + "/none"}) {
        SCOPED_TRACE(name);
        TDirList list;
        EXPECT_NE(IndexHost(list, "lab:" + name + "/", -1, Options()), "");
        EXPECT_EQ(list.size(), 1u);
    }
    // A subfolder the login cannot read is listed, not entered (root reads them all).
    if (GetParam()) {
        ASSERT_EQ(chmod((there + "/a/b").c_str(), 0), 0);
        TDirList list;
        EXPECT_EQ(IndexHost(list, "lab:" + there + "/", -1, Options()), "");
        std::vector<std::string> got = Below(list, "lab:" + there + "/");
        EXPECT_NE(std::find(got.begin(), got.end(), "a/b/"), got.end());
        EXPECT_EQ(std::find(got.begin(), got.end(), "a/b/c/"), got.end());
        EXPECT_NE(std::find(got.begin(), got.end(), "a/b2/"), got.end());
        chmod((there + "/a/b").c_str(), 0755);
    }
}

TEST_P(HostListTest, ListFilesKeepHostLinesAsWrittenAndARunWritesOneFolderOnce)
{
    const std::string there = server_->Writable("dest");
    test::TTempDir local;
    test::MakeDirs(local / "here");
    test::MakeDirs(local / "a:b");
    const std::string url = "sftp://" + server_->User() + "@127.0.0.1:" + std::to_string(server_->Port()) + there;
    const std::vector<std::string> lines = {"lab:" + there, url + "/", "lab:" + there + "/.", local / "here",
                                            local / "a:b", "lab:" + there};
    test::WriteFile(local / "dests.lst", ListFileBytes(lines));
    TDirList list;
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    bool missing = false;
    EXPECT_EQ(ImportDirList(list, local / "dests.lst", prompt, {}, &missing), 5); // the last line is the first's
    EXPECT_FALSE(missing);
    WriteListFile(local / "again.lst", list.Items());
    EXPECT_EQ(ReadListFile(local / "again.lst"), std::vector<std::string>(lines.begin(), lines.end() - 1));
    // Three spellings of one folder on the host: written once, into the first.
    test::MakeDirs(local / "src");
    test::WriteFile(local / "src/f", "one");
    TCopyJob job{{local / "src"}, list.Items(), sfRename, false};
    job.Hosts = Options();
    test::TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);
    for (const TFailure& f : result.Failures)
        ADD_FAILURE() << f.Item << ": " << f.Reason;
    EXPECT_EQ(result.Status, TRunStatus::Done);
    EXPECT_EQ(test::Names(there + "/src"), std::vector<std::string>{"f"}); // no f_1: one copy
    EXPECT_EQ(test::ReadFile(local / "a:b/src/f"), "one");                // a colon after a slash: local
    ASSERT_EQ(result.LeftOut.size(), 2u);
    EXPECT_EQ(result.LeftOut[0].Entry, url + "/");
    EXPECT_EQ(result.LeftOut[0].SameAs, "lab:" + there);
    EXPECT_EQ(result.LeftOut[1].Entry, "lab:" + there + "/.");
}

// A destination named with a trailing slash, as the lists add one, that is a link on the
// host: refused as a link, nothing written where it points.
TEST_P(HostListTest, ALinkNamedWithASlashIsRefusedAsADestination)
{
    const std::string there = server_->Writable("dest");
    test::MakeDirs(there + "/real");
    test::MakeLink(there + "/real", there + "/link");
    test::TTempDir local;
    test::MakeDirs(local / "src");
    test::WriteFile(local / "src/f", "one");
    TCopyJob job{{local / "src"}, {"lab:" + there + "/link/"}, sfRename, false};
    job.Hosts = Options();
    test::TScriptedPrompt prompt(test::TScriptedPrompt::kAnyWarning);
    test::TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);
    EXPECT_EQ(result.Status, TRunStatus::Failures);
    ASSERT_EQ(result.Failures.size(), 1u);
    EXPECT_EQ(result.Failures[0].Reason, texts::kReasonTargetIsLink);
    EXPECT_EQ(test::Names(there + "/real"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Users, HostListTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherUser" : "OwnUser"; });

} // namespace
} // namespace fanout
