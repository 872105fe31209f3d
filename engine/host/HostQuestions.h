// The questions the connections of one run ask the user (a host's key, a password, a key's
// passphrase), put through one place: they come from the run's worker threads, many
// connections at once (each destination on a host, and its helpers for files in flight),
// and the user must see them one at a time, each once.
#pragma once

#include "HostSession.h"

#include <functional>
#include <optional>
#include <string>

namespace fanout {

// The front end's answers. Each is called on one of the run's worker threads, never two
// at once; a front end that must answer on a thread of its own (the window) waits there.
struct THostAnswers {
    // nullopt: declined, or no one there to type it.
    std::function<std::optional<std::string>(const std::string& prompt, bool echo)> Secret;
    std::function<bool(const THostKeyQuestion&)> TrustNewHost;
};

// Fills options' AskSecret, SecretRefused and TrustNewHost from answers. One question at a
// time over every copy of these options; a host's key is asked about once per run (a host
// and fingerprint answered no is not asked again); a secret is asked once and given again
// to the other connections asking the same (the same host's), until the server refuses
// it. Secrets are kept only as long as the options (the run), and wiped then.
void AskThrough(THostOptions& options, THostAnswers answers);

} // namespace fanout
