// Twenty hosts in one run, each a real sshd of its own (tests/SshServer) on its own port,
// with its own key, reached through ~/.ssh/config aliases: every copy on every host is the
// source's; one server killed in the middle of the run fails that host alone, with its
// reason, no half-written file under a real name there, and the nineteen others finish.
#include "CopyRun.h"
#include "HostSession.h"
#include "SshServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace fanout {
namespace {

using test::TSshServer;

constexpr int kHosts = 20;
constexpr int kStopped = 7; // the host whose server is killed mid-run

// Answers the one same-name question (only the stopped host holds a file of that name)
// Yes, killing that host's server first.
class TKillAtQuestion : public test::TScriptedPrompt {
public:
    explicit TKillAtQuestion(TSshServer& server) : TScriptedPrompt(kAnyWarning), server_(server) {}
    TAnswer AskSameName(const std::string&, const TSameName&) override
    {
        ++asked;
        server_.Kill();
        return TAnswer::Yes;
    }
    int asked = 0;

private:
    TSshServer& server_;
};

class HostManyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string config, known;
        for (int h = 0; h < kHosts; ++h) {
            servers_.push_back(std::make_unique<TSshServer>());
            const TSshServer& s = *servers_.back();
            if (!s.Running())
                GTEST_SKIP() << s.Reason();
            config += "Host h" + std::to_string(h) + "\n  HostName 127.0.0.1\n  Port " + std::to_string(s.Port()) +
                      "\n  User " + s.User() + "\n  IdentityFile " + s.Key() + "\n";
            known += s.KnownHostsLine();
        }
        test::WriteFile(dir_ / "config", config);
        test::WriteFile(dir_ / "known_hosts", known);
    }
    THostOptions Options() const
    {
        THostOptions options;
        options.ConfigFile = dir_ / "config";
        options.KnownHosts = dir_ / "known_hosts";
        options.UseAgent = false;
        options.TimeoutSeconds = 10;
        options.FilesInFlight = 4;
        return options;
    }

    test::TTempDir dir_;
    std::vector<std::unique_ptr<TSshServer>> servers_;
};

std::string Content(const std::string& folder, int i)
{
    return std::string(static_cast<std::size_t>(i * 1531 + 1), static_cast<char>('a' + folder[0] % 26));
}

TEST_F(HostManyTest, TwentyHostsInOneRunAndOneKilledMidRunFailsAlone)
{
    test::TTempDir local;
    const std::vector<std::string> folders = {"a", "b", "z"};
    for (const std::string& f : folders) {
        test::MakeDirs(local / ("src/" + f));
        for (int i = 0; i < 12; ++i)
            test::WriteFile(local / ("src/" + f + "/" + std::to_string(i)), Content(f, i));
    }
    // Between the folders in the walk's order: the stopped host has written some by then.
    test::WriteFile(local / "src/m-same", "new");
    std::vector<Path> dests;
    std::vector<std::string> there;
    for (int h = 0; h < kHosts; ++h) {
        there.push_back(servers_[static_cast<std::size_t>(h)]->Writable("dest"));
        dests.push_back("h" + std::to_string(h) + ":" + there.back());
    }
    test::MakeDirs(there[kStopped] + "/src");
    test::WriteFile(there[kStopped] + "/src/m-same", "old");

    TCopyJob job{{local / "src"}, dests, sfAsk, false};
    job.Hosts = Options();
    TKillAtQuestion prompt(*servers_[kStopped]);
    test::TRecordingDisplay display;
    const TRunResult result = RunCopy(job, prompt, display);

    EXPECT_EQ(result.Status, TRunStatus::Failures);
    EXPECT_EQ(prompt.asked, 1);
    ASSERT_EQ(result.Summary.Destinations.size(), static_cast<std::size_t>(kHosts));
    ASSERT_FALSE(result.Failures.empty());
    for (const TFailure& f : result.Failures) {
        // Each failure is the stopped host's, and says why.
        EXPECT_EQ(f.Item.rfind(dests[kStopped], 0), 0u) << f.Item << ": " << f.Reason;
        EXPECT_FALSE(f.Reason.empty()) << f.Item;
    }
    for (int h = 0; h < kHosts; ++h) {
        SCOPED_TRACE(dests[static_cast<std::size_t>(h)]);
        const auto& sum = result.Summary.Destinations.at(static_cast<std::size_t>(h));
        const std::string& to = there[static_cast<std::size_t>(h)];
        if (h == kStopped) {
            EXPECT_GT(sum.Failed, 0u);
            // Each real name holds the whole file or is not there.
            for (const std::string& f : folders)
                for (const std::string& name : test::Names(to + "/src/" + f)) {
                    if (name.rfind(".fanout-partial-", 0) != 0) {
                        EXPECT_EQ(test::ReadFile(to + "/src/" + f + "/" + name), Content(f, std::stoi(name))) << name;
                    }
                }
            const std::string same = test::ReadFile(to + "/src/m-same");
            EXPECT_TRUE(same == "old" || same == "new") << same;
            continue;
        }
        EXPECT_EQ(sum.Failed, 0u);
        EXPECT_EQ(sum.Copied, 3u * 12 + 1 + 4); // the files, and the folders made
        for (const std::string& f : folders)
            for (int i = 0; i < 12; ++i)
                ASSERT_EQ(test::ReadFile(to + "/src/" + f + "/" + std::to_string(i)), Content(f, i));
        EXPECT_EQ(test::ReadFile(to + "/src/m-same"), "new");
        for (const std::string& f : folders)
            for (const std::string& name : test::Names(to + "/src/" + f))
                EXPECT_EQ(name.rfind(".fanout-partial-", 0), std::string::npos) << name;
    }
}

} // namespace
} // namespace fanout
