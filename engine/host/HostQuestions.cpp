/*
 * Wraps the front end's answers in closures that share one TAsked through a shared_ptr, so every
 * copy of the options locks one mutex and uses one cache. Secrets are cached by prompt until
 * SecretRefused drops them, and host-key answers by host and fingerprint; the last copy to go
 * destroys TAsked, which zeroes its secrets.
 */
#include "HostQuestions.h"

#include <map>
#include <memory>
#include <mutex>
#include <string.h>

namespace fanout {

namespace {

struct TAsked {
    explicit TAsked(THostAnswers answers) : Answers(std::move(answers)) {}
    ~TAsked()
    {
        for (auto& [prompt, secret] : Secrets)
            Wipe(secret);
    }
    // explicit_bzero zeroes the bytes even though the string is cleared right after, where a plain
    // memset could be optimised away.
    static void Wipe(std::string& secret)
    {
        if (!secret.empty())
            explicit_bzero(secret.data(), secret.size());
        secret.clear();
    }

    THostAnswers Answers;
    std::mutex Mutex; // held while the user is asked: one question at a time
    std::map<std::string, bool> Trusted; // host and fingerprint: the answer
    std::map<std::string, std::string> Secrets; // prompt: the secret given
};

} // namespace

void AskThrough(THostOptions& options, THostAnswers answers)
{
    auto asked = std::make_shared<TAsked>(std::move(answers));
    if (asked->Answers.Secret) {
        options.AskSecret = [asked](const std::string& prompt, bool echo) -> std::optional<std::string> {
            std::lock_guard lock(asked->Mutex);
            if (auto known = asked->Secrets.find(prompt); known != asked->Secrets.end())
                return known->second;
            std::optional<std::string> answer = asked->Answers.Secret(prompt, echo);
            // A declined answer (nullopt) is not cached, so the next connection asks again.
            if (answer)
                asked->Secrets[prompt] = *answer;
            return answer;
        };
        options.SecretRefused = [asked](const std::string& prompt) {
            std::lock_guard lock(asked->Mutex);
            if (auto known = asked->Secrets.find(prompt); known != asked->Secrets.end()) {
                TAsked::Wipe(known->second);
                asked->Secrets.erase(known);
            }
        };
    }
    if (asked->Answers.TrustNewHost) {
        options.TrustNewHost = [asked](const THostKeyQuestion& question) {
            // The lock is held while the user answers, so a second connection with the same
            // question waits and then finds the answer cached.
            std::lock_guard lock(asked->Mutex);
            const std::string key = question.Host + '\n' + question.Fingerprint;
            if (auto known = asked->Trusted.find(key); known != asked->Trusted.end())
                return known->second;
            const bool yes = asked->Answers.TrustNewHost(question);
            asked->Trusted[key] = yes;
            return yes;
        };
    }
}

} // namespace fanout
