// The questions a connection asks, against a real OpenSSH server (tests/SshServer): a host
// not in known_hosts asked about with its key type and fingerprint (yes: added as
// accept-new adds it; no: refused, nothing added, nothing sent), a changed key never asked
// about, a key's wrong passphrase asked again and the right one taken, and many
// connections at once asking the user once and one at a time.
#include "HostQuestions.h"
#include "HostSession.h"
#include "SshServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace fanout {
namespace {

using test::TSshServer;

// A fixture that starts a fresh server as the test's own user for each test; its known_hosts
// starts with no line for the server, so every first connection meets an unknown host.
class HostQuestionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // When the server cannot be started here, each test is skipped with the server's reason
        // instead of failing.
        server_ = std::make_unique<TSshServer>();
        if (!server_->Running())
            GTEST_SKIP() << server_->Reason();
    }
    // The server's own known_hosts and client config, its key as the only identity, no agent and a
    // five-second timeout; AcceptNewHosts stays off, so only the callbacks a test sets can let an
    // unknown host in.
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
    // The path is left empty: these tests only connect and never copy.
    THostFolder Folder() const { return THostFolder{server_->User(), "127.0.0.1", server_->Port(), "", true}; }
    // The server's key, encrypted with passphrase, in a file of its own.
    std::string EncryptedKey(const std::string& passphrase) const
    {
        const std::string dir = server_->Writable("keys");
        const std::string key = dir + "/locked";
        // The private key and its .pub are copied side by side, and the private one is made
        // owner-only, as OpenSSH requires of a key file.
        test::CommandOutput("cp " + server_->Key() + " " + key + " && cp " + server_->Key() + ".pub " + key +
                            ".pub && chmod 600 " + key);
        int status = -1;
        // ssh-keygen -p rewrites the copy's passphrase from none (-P '') to the given one (-N); a
        // nonzero status fails the test, but the path is still returned.
        test::CommandOutput("ssh-keygen -q -p -P '' -N '" + passphrase + "' -f " + key + " >/dev/null 2>&1", &status);
        EXPECT_EQ(status, 0);
        return key;
    }

    std::unique_ptr<TSshServer> server_;
};

TEST_F(HostQuestionTest, UnknownHostAskedWithItsKeyAndAddedOnYes)
{
    std::vector<THostKeyQuestion> asked;
    THostOptions options = Options();
    // Each trust question is recorded and answered Yes.
    options.TrustNewHost = [&](const THostKeyQuestion& q) {
        asked.push_back(q);
        return true;
    };
    {
        THostSession session(Folder(), options);
        EXPECT_TRUE(session.AddedHost());
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Fingerprint, server_->Fingerprint());
    EXPECT_EQ(asked[0].KeyType, "ssh-ed25519");
    EXPECT_NE(asked[0].Host.find("127.0.0.1"), std::string::npos) << asked[0].Host;
    int status = -1;
    // ssh-keygen -F looks the host up under the bracketed [host]:port form that OpenSSH writes for
    // a port other than 22, and it exits 0 only when a line is found.
    test::CommandOutput("ssh-keygen -F '[127.0.0.1]:" + std::to_string(server_->Port()) + "' -f " +
                            server_->KnownHosts() + " >/dev/null",
                        &status);
    EXPECT_EQ(status, 0);
    // Known now: not asked again.
    THostSession again(Folder(), options);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(HostQuestionTest, UnknownHostAnsweredNoIsRefusedAndNotAdded)
{
    int asked = 0;
    THostOptions options = Options();
    options.TrustNewHost = [&](const THostKeyQuestion&) {
        ++asked;
        return false;
    };
    try {
        THostSession session(Folder(), options);
        ADD_FAILURE() << "connected";
    } catch (const THostError& e) {
        EXPECT_EQ(e.Kind, THostError::UnknownHost);
        // The refusal names the fingerprint that was asked about, so the user can compare it with
        // the host's.
        EXPECT_NE(std::string(e.what()).find(server_->Fingerprint()), std::string::npos) << e.what();
    }
    EXPECT_EQ(asked, 1);
    // Answering No leaves known_hosts as empty as it started, and the server log shows no accepted
    // login: nothing was sent.
    EXPECT_EQ(test::ReadFile(server_->KnownHosts()), "");
    EXPECT_EQ(server_->Log().find("Accepted"), std::string::npos);
}

TEST_F(HostQuestionTest, ChangedKeyIsNeverAskedAbout)
{
    // known_hosts gets a line with another key for this server, so its real key looks changed.
    test::WriteFile(server_->KnownHosts(), server_->ChangedKnownHostsLine());
    int asked = 0;
    THostOptions options = Options();
    options.TrustNewHost = [&](const THostKeyQuestion&) {
        ++asked;
        return true;
    };
    try {
        THostSession session(Folder(), options);
        ADD_FAILURE() << "connected";
    } catch (const THostError& e) {
        EXPECT_EQ(e.Kind, THostError::KeyChanged);
    }
    // The callback would answer Yes, but it is never called for a changed key, and the line is
    // left as it was.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(test::ReadFile(server_->KnownHosts()), server_->ChangedKnownHostsLine());
}

TEST_F(HostQuestionTest, WrongPassphraseAskedAgainThenTheRightOneTaken)
{
    THostOptions options = Options();
    // AcceptNewHosts takes the unknown host without a question, so only the passphrase is asked
    // about here.
    options.AcceptNewHosts = true;
    options.Identity = EncryptedKey("right one");
    std::deque<std::string> answers{"wrong", "right one"};
    std::vector<std::string> prompts;
    // AskThrough puts both answers in options: first the passphrase callback, then an empty trust
    // callback. Each call must not ask for echo. It records the prompt and gives the next answer,
    // or std::nullopt once the deque is empty.
    AskThrough(options, THostAnswers{[&](const std::string& prompt, bool echo) -> std::optional<std::string> {
                                         EXPECT_FALSE(echo);
                                         prompts.push_back(prompt);
                                         if (answers.empty())
                                             return std::nullopt;
                                         std::string a = answers.front();
                                         answers.pop_front();
                                         return a;
                                     },
                                     {}});
    THostSession session(Folder(), options);
    // Two prompts: "wrong" is rejected and the question is asked again, then "right one" is taken
    // and the server accepts the key.
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_NE(server_->Log().find("Accepted publickey"), std::string::npos);
    // Another connection of the same run takes the passphrase given: not asked again.
    THostSession second(Folder(), options);
    EXPECT_EQ(prompts.size(), 2u);
}

TEST_F(HostQuestionTest, PassphraseDeclinedRefusesTheLogin)
{
    THostOptions options = Options();
    options.AcceptNewHosts = true;
    options.Identity = EncryptedKey("secret");
    int asked = 0;
    // std::nullopt declines, so the one question stays the only one and the login is refused
    // rather than asked again.
    AskThrough(options, THostAnswers{[&](const std::string&, bool) -> std::optional<std::string> {
                                         ++asked;
                                         return std::nullopt;
                                     },
                                     {}});
    try {
        THostSession session(Folder(), options);
        ADD_FAILURE() << "connected";
    } catch (const THostError& e) {
        EXPECT_EQ(e.Kind, THostError::LoginRefused);
    }
    EXPECT_EQ(asked, 1);
}

TEST_F(HostQuestionTest, ManyConnectionsAtOnceAskOnceAndOneAtATime)
{
    THostOptions options = Options();
    options.Identity = EncryptedKey("pass");
    // inside counts the callbacks running at this moment and most keeps the largest count seen;
    // trustAsked and secretAsked count the two kinds of question.
    std::atomic<int> inside{0}, most{0}, trustAsked{0}, secretAsked{0};
    auto enter = [&] {
        const int now = ++inside;
        // Raises most to now unless it is already as large. A failed compare_exchange_weak reloads
        // seen, and the loop ends once seen >= now. For example, with inside at 2 and most at 1,
        // the loop stores 2.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);)
            ;
        // The yield lets another thread enter while this one is still inside, so callbacks that
        // overlapped would push most above 1.
        std::this_thread::yield();
        --inside;
    };
    AskThrough(options, THostAnswers{[&](const std::string&, bool) -> std::optional<std::string> {
                                         ++secretAsked;
                                         enter();
                                         return std::string("pass");
                                     },
                                     [&](const THostKeyQuestion&) {
                                         ++trustAsked;
                                         enter();
                                         return true;
                                     }});
    std::vector<std::thread> threads;
    std::atomic<int> connected{0};
    // Six threads connect at once with the same options. The host is unknown and the key is
    // locked, so each connection needs both answers.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            try {
                THostSession session(Folder(), options);
                ++connected;
            } catch (const THostError& e) {
                ADD_FAILURE() << e.what();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(connected.load(), 6);
    // One trust question and one passphrase serve all six connections, and most stays at 1: no two
    // callbacks ever ran together.
    EXPECT_EQ(trustAsked.load(), 1);
    EXPECT_EQ(secretAsked.load(), 1);
    EXPECT_EQ(most.load(), 1);
}

} // namespace
} // namespace fanout
