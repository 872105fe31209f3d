// How the core talks to whoever drives it: the window or the terminal.
#pragma once

#include <string>

namespace fanout {

// Messages and questions. Every call blocks until the user has answered.
class IUserPrompt {
public:
    virtual ~IUserPrompt() = default;
    // Information with an OK button.
    virtual void Notice(const std::string& text) = 0;
    // Information with an OK button and details (possibly empty) the user can expand and
    // copy, such as the paths a list file names that no longer exist. A prompt without a
    // place for details shows them below the text.
    virtual void NoticeDetails(const std::string& text, const std::string& details)
    {
        Notice(details.empty() ? text : text + "\n" + details);
    }
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // A warning with Yes and No, No being the default; true for Yes.
    virtual bool ConfirmWarning(const std::string& text) = 0;
    // A warning with an OK button; details (possibly empty) is a longer text the user
    // can expand and copy, such as the full list of failed items.
    virtual void Warning(const std::string& text, const std::string& details) = 0;
};

// What a copy run shows while it works.
class IRunDisplay {
public:
    virtual ~IRunDisplay() = default;
    virtual void RunStarted() = 0;
    virtual void ShowProgress(int percent) = 0;
    virtual void RunEnded() = 0;
    // Offered between files and within long files, so a window can keep painting.
    // Called often: an implementation throttles itself.
    virtual void KeepAlive() {}
};

} // namespace fanout
