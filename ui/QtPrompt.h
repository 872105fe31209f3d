// Message boxes: modal, captioned with the application title.
#pragma once

#include "Interfaces.h"

class QMessageBox;
class QWidget;

namespace fanout::ui {

class TQtPrompt : public IUserPrompt {
public:
    explicit TQtPrompt(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    void Notice(const std::string& text) override;
    // An information box; the details go behind its "Show Details..." button.
    void NoticeDetails(const std::string& text, const std::string& details) override;
    bool AskYesNo(const std::string& text) override;
    bool ConfirmWarning(const std::string& text) override;
    void Warning(const std::string& text, const std::string& details) override;

private:
    QWidget* parent_;
};

// Gives the box's text a width at which a message of up to about forty characters stays
// on one line and a longer one wraps at a comfortable width, not at a few characters.
// Chinese text may break between any two characters, so a narrow box splits words.
void SetTextWidth(QMessageBox& box);

} // namespace fanout::ui
