#include "HostSession.h"

#include "UserTexts.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>
#include <string.h>

namespace fanout {

namespace {

std::mutex helpersLock;
std::size_t helpersTaken = 0; // of kHelperConnectionsInAll

// libssh's global state is set up once per process, before any thread uses it.
void InitLibssh()
{
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// A secret wiped from memory once it is no longer needed.
struct TSecret {
    std::string Text;
    ~TSecret()
    {
        if (!Text.empty())
            explicit_bzero(Text.data(), Text.size());
    }
};

std::string Sha256Fingerprint(ssh_key key)
{
    unsigned char* hash = nullptr;
    size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0)
        return {};
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    std::string fingerprint = text ? text : "";
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
    return fingerprint;
}

} // namespace

struct THostSession::TImpl {
    ssh_session Ssh = nullptr;
    sftp_session Sftp = nullptr;
    const THostOptions* Options = nullptr;
    ssh_callbacks_struct Callbacks{}; // the session holds on to them
    std::vector<std::string> Answered; // the passphrases' prompts answered since last looked at

    ~TImpl()
    {
        if (Sftp)
            sftp_free(Sftp);
        if (Ssh) {
            if (ssh_is_connected(Ssh))
                ssh_disconnect(Ssh);
            ssh_free(Ssh);
        }
    }

    // libssh asks here for a key's passphrase.
    // Its own prompt names no key, so the user's words replace it: one question for a key
    // however many hosts it opens.
    static int AskPassphrase(const char* /*prompt*/, char* buf, size_t len, int echo, int /*verify*/, void* userdata)
    {
        auto* self = static_cast<TImpl*>(userdata);
        if (!self->Options->AskSecret || len == 0)
            return -1;
        const std::string prompt = texts::kHostPassphrasePrompt;
        std::optional<std::string> answer = self->Options->AskSecret(prompt, echo != 0);
        if (!answer)
            return -1;
        TSecret secret{std::move(*answer)};
        self->Answered.push_back(prompt);
        if (secret.Text.size() >= len)
            return -1;
        std::memcpy(buf, secret.Text.c_str(), secret.Text.size() + 1);
        return 0;
    }
};

THostSession::THostSession(const THostFolder& folder, const THostOptions& options) : impl_(std::make_unique<TImpl>())
{
    InitLibssh();
    shown_ = HostShown(folder);
    impl_->Options = &options;
    ssh_session s = impl_->Ssh = ssh_new();
    if (!s)
        throw THostError(THostError::Unreachable, texts::Format(texts::kHostUnreachable, shown_, "ssh_new"));
    // What the name says comes first; ~/.ssh/config fills in only what it leaves open.
    ssh_options_set(s, SSH_OPTIONS_HOST, folder.Host.c_str());
    if (!folder.User.empty())
        ssh_options_set(s, SSH_OPTIONS_USER, folder.User.c_str());
    if (folder.Port) {
        const unsigned int port = static_cast<unsigned int>(folder.Port);
        ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    }
    if (!options.KnownHosts.empty())
        ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, options.KnownHosts.c_str());
    if (!options.Identity.empty())
        ssh_options_set(s, SSH_OPTIONS_ADD_IDENTITY, options.Identity.c_str());
    const long timeout = options.TimeoutSeconds;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    // Nothing goes on the terminal: libssh's log is off, whatever the environment says.
    const int quiet = SSH_LOG_NOLOG;
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    if (ssh_options_parse_config(s, options.ConfigFile.empty() ? nullptr : options.ConfigFile.c_str()) != 0)
        throw THostError(THostError::Unreachable, texts::Format(texts::kHostUnreachable, shown_, LastError()));
    if (!options.KnownHosts.empty()) // the config may name its own; the caller's wins
        ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, options.KnownHosts.c_str());

    if (ssh_connect(s) != SSH_OK)
        throw THostError(THostError::Unreachable, texts::Format(texts::kHostUnreachable, shown_, LastError()));

    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK)
        throw THostError(THostError::Unreachable, texts::Format(texts::kHostUnreachable, shown_, LastError()));
    fingerprint_ = Sha256Fingerprint(key);
    const char* keyType = ssh_key_type_to_char(ssh_key_type(key));
    const THostKeyQuestion question{shown_, keyType ? keyType : "?", fingerprint_};
    ssh_key_free(key);
    // Checked before logging in: to a host whose key changed not even a name is sent.
    switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK: break;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: // known with a key of another type: ssh refuses it too
        throw THostError(THostError::KeyChanged, texts::Format(texts::kHostKeyChanged, shown_, fingerprint_));
    case SSH_KNOWN_HOSTS_NOT_FOUND: // no known_hosts file yet
    case SSH_KNOWN_HOSTS_UNKNOWN:
        if (!options.AcceptNewHosts && !(options.TrustNewHost && options.TrustNewHost(question)))
            throw THostError(THostError::UnknownHost, texts::Format(texts::kHostUnknown, shown_, fingerprint_));
        if (!options.RecordNewHosts)
            break;
        if (ssh_session_update_known_hosts(s) != SSH_OK)
            throw THostError(THostError::KnownHostsFailed,
                             texts::Format(texts::kHostKnownHostsFailed, shown_, LastError()));
        added_ = true;
        break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        throw THostError(THostError::KnownHostsFailed, texts::Format(texts::kHostKnownHostsFailed, shown_, LastError()));
    }

    // The agent and the key files first (as ssh: the agent, IdentityFile, ~/.ssh/id_*),
    // then a password, asked for where the user is there to type it.
    ssh_callbacks_struct& callbacks = impl_->Callbacks;
    callbacks.userdata = impl_.get();
    callbacks.auth_function = &TImpl::AskPassphrase;
    ssh_callbacks_init(&callbacks);
    ssh_set_callbacks(s, &callbacks);
    if (!options.UseAgent)
        ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, "none"); // SSH_AUTH_SOCK is read otherwise
    // A secret refused is asked again, up to three times in all, as ssh asks.
    constexpr int kTries = 3;
    int auth = ssh_userauth_none(s, nullptr);
    for (int tries = 0; auth != SSH_AUTH_SUCCESS && tries < kTries; ++tries) {
        impl_->Answered.clear();
        auth = ssh_userauth_publickey_auto(s, nullptr, nullptr);
        if (auth != SSH_AUTH_DENIED || impl_->Answered.empty())
            break;
        // A key's passphrase was given and no key was taken: most likely a wrong passphrase,
        // not to be given again (to this connection, or to another of the run).
        if (options.SecretRefused)
            for (const std::string& prompt : impl_->Answered)
                options.SecretRefused(prompt);
    }
    if (auth == SSH_AUTH_DENIED && options.AskSecret &&
        (ssh_userauth_list(s, nullptr) & SSH_AUTH_METHOD_PASSWORD)) {
        const std::string prompt = texts::Format(texts::kHostPasswordPrompt, shown_);
        for (int tries = 0; auth == SSH_AUTH_DENIED && tries < kTries; ++tries) {
            std::optional<std::string> answer = options.AskSecret(prompt, false);
            if (!answer)
                break;
            TSecret password{std::move(*answer)};
            auth = ssh_userauth_password(s, nullptr, password.Text.c_str());
            if (auth == SSH_AUTH_DENIED && options.SecretRefused)
                options.SecretRefused(prompt);
        }
    }
    if (auth == SSH_AUTH_ERROR)
        throw THostError(THostError::Unreachable, texts::Format(texts::kHostUnreachable, shown_, LastError()));
    if (auth != SSH_AUTH_SUCCESS)
        throw THostError(THostError::LoginRefused, texts::Format(texts::kHostLoginRefused, shown_));

    impl_->Sftp = sftp_new(s);
    if (!impl_->Sftp || sftp_init(impl_->Sftp) != SSH_OK)
        throw THostError(THostError::NoSftp, texts::Format(texts::kHostNoSftp, shown_, LastError()));
}

THostSession::~THostSession() = default;

void* THostSession::Ssh() const { return impl_->Ssh; }
void* THostSession::Sftp() const { return impl_->Sftp; }

std::string THostSession::LastError() const
{
    const char* error = impl_->Ssh ? ssh_get_error(impl_->Ssh) : nullptr;
    return error && *error ? error : "?";
}

std::size_t TakeHelperConnections(std::size_t wanted)
{
    std::lock_guard lock(helpersLock);
    const std::size_t granted = std::min(wanted, kHelperConnectionsInAll - helpersTaken);
    helpersTaken += granted;
    return granted;
}

void GiveBackHelperConnections(std::size_t count)
{
    std::lock_guard lock(helpersLock);
    helpersTaken -= std::min(count, helpersTaken);
}

} // namespace fanout
