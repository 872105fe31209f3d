#include "TerminalPrompt.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <unistd.h>

namespace fanout::cli {

namespace {
// One line of standard input; end of input is No.
bool ReadYes()
{
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES" || answer == "是";
}
} // namespace

void TTerminalPrompt::Notice(const std::string& text) { std::cerr << text << '\n'; }

bool TTerminalPrompt::AskYesNo(const std::string& text)
{
    std::cerr << text << " [y/N] " << std::flush;
    return ReadYes();
}

bool TTerminalPrompt::ConfirmWarning(const std::string& text) { return AskYesNo(text); }

void TTerminalPrompt::Warning(const std::string& text, const std::string& details)
{
    std::cerr << text << '\n';
    // The text shows the first 20 items; a script reading stderr gets every one.
    if (std::count(details.begin(), details.end(), '\n') > 20)
        std::cerr << "--\n" << details;
}

TTerminalDisplay::TTerminalDisplay(TProgressMode mode)
{
    plain_ = mode == TProgressMode::Plain;
    bar_ = mode == TProgressMode::Auto && ::isatty(STDERR_FILENO);
}

void TTerminalDisplay::ShowProgress(int percent)
{
    if (plain_) {
        std::cerr << percent << "%\n";
    } else if (bar_ && (percent > 0 || barShown_)) {
        constexpr int kWidth = 40;
        int filled = percent * kWidth / 100;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] " << percent << "%"
                  << std::flush;
        barShown_ = percent > 0;
    }
}

void TTerminalDisplay::RunEnded()
{
    if (bar_ && barShown_) {
        std::cerr << '\n';
        barShown_ = false;
    }
}

} // namespace fanout::cli
