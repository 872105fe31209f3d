// Message boxes: modal, captioned with the application title.
#pragma once

#include "Interfaces.h"

class QWidget;

namespace fanout::ui {

class TQtPrompt : public IUserPrompt {
public:
    explicit TQtPrompt(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    void Notice(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    bool ConfirmWarning(const std::string& text) override;
    void Warning(const std::string& text, const std::string& details) override;

private:
    QWidget* parent_;
};

} // namespace fanout::ui
