/*
 * Asks for passwords, passphrases and trust in new host keys on the controlling terminal. When
 * nobody can answer, it says on standard error that a question was not asked. Secrets are read
 * with echo off. While echo is off, handlers for interrupt, terminate, hang-up and quit put the
 * terminal back first and then pass the signal on to the action set before. Reads poll, so a stop
 * request ends a question within a fraction of a second.
 */
#include "HostPrompts.h"

#include "fanout/Texts.h"
#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace fanout::cli {

namespace {

// The terminal as it was before echo went off, for a signal handler to put back.
std::atomic<int> g_ttyFd{-1};
// Written by TEchoOff before the handlers go in. The earlier action of kEchoSignals[i] is kept in
// g_before[i].
struct termios g_saved;
constexpr int kEchoSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_before[std::size(kEchoSignals)];

// exchange lets only one caller restore, even if the destructor and a handler both try; TCSAFLUSH
// also drops typed input not yet read.
void RestoreEcho()
{
    const int fd = g_ttyFd.exchange(-1);
    if (fd >= 0)
        tcsetattr(fd, TCSAFLUSH, &g_saved);
}

// Puts the echo back, then does what was done before for this signal (a stop request, the
// second SIGINT's end, or the default end).
void OnSignalWhileHidden(int sig)
{
    // errno is saved and put back because tcsetattr and the earlier handler may change it under
    // the interrupted code.
    const int saved = errno;
    const int fd = g_ttyFd.load();
    if (fd >= 0)
        tcsetattr(fd, TCSANOW, &g_saved);
    for (std::size_t i = 0; i < std::size(kEchoSignals); ++i) {
        if (kEchoSignals[i] != sig)
            continue;
        const struct sigaction& before = g_before[i];
        // An ignored signal does nothing more. A default one is reset and raised again, so the
        // process ends as it would have, with echo already back.
        if (before.sa_handler == SIG_IGN)
            break;
        if (before.sa_handler == SIG_DFL) {
            signal(sig, SIG_DFL);
            raise(sig);
            break;
        }
        before.sa_handler(sig);
        break;
    }
    // Still reading: echo stays off for what is typed next.
    if (fd >= 0 && g_ttyFd.load() == fd) {
        struct termios hidden = g_saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSANOW, &hidden);
    }
    errno = saved;
}

// /dev/tty, open while a question is asked.
class TTty {
public:
    // Opened per question; O_NOCTTY keeps it from becoming the controlling terminal.
    TTty() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~TTty()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    TTty(const TTty&) = delete;
    TTty& operator=(const TTty&) = delete;
    int Fd() const { return fd_; }
    void Write(const std::string& text) const
    {
        // Loops over partial writes and retries after EINTR. It gives up without a word on an
        // error or a zero-byte write.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    // One line, without its end; nullopt at the end of input, or when a stop was asked.
    std::optional<std::string> ReadLine() const
    {
        std::string line;
        for (;;) {
            // explicit_bzero wipes a partly typed secret before it is dropped; a whole line is
            // returned as it is.
            if (StopAsked()) {
                explicit_bzero(line.data(), line.size());
                return std::nullopt;
            }
            pollfd input{fd_, POLLIN, 0};
            // A 200 ms wait lets the stop flag be looked at about five times a second while
            // nothing is typed.
            const int ready = poll(&input, 1, 200);
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            char c = 0;
            // One byte at a time, so nothing past the end of the line is taken from the terminal.
            const ssize_t n = ready < 0 ? -1 : read(fd_, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                explicit_bzero(line.data(), line.size());
                return std::nullopt;
            }
            // Either Enter form ends the line; an empty line gives an empty string, not nullopt.
            if (c == '\n' || c == '\r')
                return line;
            line.push_back(c);
        }
    }

private:
    int fd_;
};

// Echo off on the terminal while it lives; back as it was when it ends, or at a signal.
class TEchoOff {
public:
    explicit TEchoOff(int fd)
    {
        // When fd is not a terminal, nothing is changed and the destructor does nothing.
        if (tcgetattr(fd, &g_saved) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = OnSignalWhileHidden;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // Handlers go in before echo goes off, so a signal at any later moment restores it.
        for (std::size_t i = 0; i < std::size(kEchoSignals); ++i)
            sigaction(kEchoSignals[i], &action, &g_before[i]);
        g_ttyFd.store(fd);
        struct termios hidden = g_saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still shows the newline of Enter while the secret itself stays hidden.
        hidden.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &hidden);
        on_ = true;
    }
    ~TEchoOff()
    {
        if (!on_)
            return;
        RestoreEcho();
        // Echo is back before the earlier handlers return.
        for (std::size_t i = 0; i < std::size(kEchoSignals); ++i)
            sigaction(kEchoSignals[i], &g_before[i], nullptr);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

private:
    bool on_ = false;
};

std::optional<std::string> AskSecretOnTty(const std::string& prompt)
{
    TTty tty;
    if (tty.Fd() < 0)
        return std::nullopt;
    TEchoOff hidden(tty.Fd());
    tty.Write("\n" + prompt);
    std::optional<std::string> line = tty.ReadLine();
    // Echo was off, so after a stop or end of input a newline keeps the next output off the
    // prompt's line.
    if (!line)
        tty.Write("\n");
    return line;
}

bool IsYes(std::string a)
{
    // Only spaces are trimmed; anything but the listed words, an empty answer included, is a No.
    while (!a.empty() && a.back() == ' ')
        a.pop_back();
    while (!a.empty() && a.front() == ' ')
        a.erase(a.begin());
    return a == "y" || a == "Y" || a == "yes" || a == "Yes" || a == "YES" || a == "是";
}

bool TrustOnTty(const THostKeyQuestion& question)
{
    TTty tty;
    if (tty.Fd() < 0)
        return false;
    tty.Write("\n" + texts::FormatArgs(texts::kHostTrustQuestion, {question.Host, question.KeyType, question.Fingerprint}) +
              texts::kHostTrustAnswers);
    const std::optional<std::string> answer = tty.ReadLine();
    // No terminal, end of input or a stop all mean the host is not trusted.
    return answer && IsYes(*answer);
}

} // namespace

bool CanAskOnTerminal(bool noQuestions)
{
    // Standard input must be a terminal and /dev/tty must open; noQuestions turns asking off
    // before either is checked.
    if (noQuestions || !isatty(STDIN_FILENO))
        return false;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

THostAnswers TerminalHostAnswers(bool interactive)
{
    THostAnswers answers;
    if (interactive) {
        answers.Secret = [](const std::string& prompt, bool) { return AskSecretOnTty(prompt); };
        answers.TrustNewHost = TrustOnTty;
    } else {
        // Said once per question (AskThrough asks each once until answered).
        answers.Secret = [](const std::string& prompt, bool) -> std::optional<std::string> {
            std::string shown = prompt;
            while (!shown.empty() && (shown.back() == ' ' || shown.back() == ':'))
                shown.pop_back();
            // The full-width colon is three bytes in UTF-8. With the loop above, "Password: " is
            // shown as "Password", and a prompt ending in "：" loses that colon too.
            if (shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "：") == 0)
                shown.resize(shown.size() - 3);
            std::cerr << texts::Format(texts::kHostNotAsked, shown) << '\n';
            return std::nullopt;
        };
    }
    return answers;
}

} // namespace fanout::cli
