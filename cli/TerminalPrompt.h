// The user prompt and run display on a terminal: messages on stderr, answers from stdin.
#pragma once

#include "Interfaces.h"

#include <chrono>
#include <cstdio>

namespace fanout::cli {

class TTerminalPrompt : public IUserPrompt {
public:
    void Notice(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    bool ConfirmWarning(const std::string& text) override;
    void Warning(const std::string& text, const std::string& details) override;
};

enum class TProgressMode { Auto, Plain, None };

class TTerminalDisplay : public IRunDisplay {
public:
    explicit TTerminalDisplay(TProgressMode mode);
    void RunStarted() override {}
    void ShowProgress(int percent) override;
    void RunEnded() override;

private:
    bool plain_ = false;
    bool bar_ = false;
    bool barShown_ = false;
};

} // namespace fanout::cli
