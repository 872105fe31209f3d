#include "TerminalPrompt.h"

#include "fanout/Texts.h"
#include "StopSignals.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace fanout::cli {

namespace {
// Until standard input has something to read, or a stop signal came (false). The signals
// restart calls and may land on another thread, so the wait looks at the flag a few times
// a second rather than hoping for EINTR.
bool WaitForInput()
{
    if (std::cin.rdbuf()->in_avail() > 0)
        return true;
    for (;;) {
        if (StopAsked())
            return false;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 200);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true; // getline then reads the line, or finds the end
    }
}

// One line of standard input, trimmed and in lower case; end of input, or a stop signal
// while waiting, is empty.
std::string ReadAnswer()
{
    std::string answer;
    if (!WaitForInput() || !std::getline(std::cin, answer))
        return {};
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    while (!answer.empty() && answer.front() == ' ')
        answer.erase(answer.begin());
    for (char& c : answer)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return answer;
}

bool IsYes(const std::string& a) { return a == "y" || a == "yes" || a == "是"; }
} // namespace

void TTerminalPrompt::Notice(const std::string& text) { std::cerr << text << '\n'; }

bool TTerminalPrompt::AskYesNo(const std::string& text)
{
    std::cerr << text << " [y/N] " << std::flush;
    return IsYes(ReadAnswer());
}

TAnswer TTerminalPrompt::AskYesNoAll(const std::string& text)
{
    std::cerr << text << texts::kAskAllChoices << std::flush;
    const std::string a = ReadAnswer();
    if (IsYes(a))
        return TAnswer::Yes;
    if (a == "a" || a == "all" || a == "全部是")
        return TAnswer::YesToAll;
    if (a == "none" || a == "全部否")
        return TAnswer::NoToAll;
    return TAnswer::No;
}

bool TTerminalPrompt::ConfirmWarning(const std::string& text) { return AskYesNo(text); }

void TTerminalPrompt::Warning(const std::string& text, const std::string& details)
{
    std::cerr << text << '\n';
    // The text shows the first 20 items; a script reading stderr gets every one.
    if (std::count(details.begin(), details.end(), '\n') > 20)
        std::cerr << "--\n" << details;
}

} // namespace fanout::cli
