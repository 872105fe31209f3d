// The user prompt on a terminal: messages on stderr, answers from stdin.
#pragma once

#include "fanout/Run.h"

namespace fanout::cli {

class TTerminalPrompt : public IUserPrompt {
public:
    void Notice(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    // y, yes, 是: Yes; a, all, 全部是: Yes to all; none, 全部否: No to all; else No.
    TAnswer AskYesNoAll(const std::string& text) override;
    bool ConfirmWarning(const std::string& text) override;
    void Warning(const std::string& text, const std::string& details) override;
};

} // namespace fanout::cli
