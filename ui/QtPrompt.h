// Message boxes: modal, captioned with the application title.
#pragma once

#include "fanout/Files.h"
#include "fanout/Hosts.h"
#include "fanout/Run.h"

#include "fanout/Texts.h"

#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QMessageBox;
class QWidget;

namespace fanout::ui {

// The window's questions beyond the core's. A window given a prompt without them asks
// Yes or No instead.
class IWindowPrompt : public IUserPrompt {
public:
    // A question with Yes, No and Cancel, Esc being Cancel: true for Yes, false for No,
    // nothing for Cancel.
    virtual std::optional<bool> AskYesNoCancel(const std::string& text) = 0;
    // A warning with details that offers a command beside OK (action, its caption): true
    // when the user chose it. A prompt without a place for it shows the warning alone.
    virtual bool WarningOffering(const std::string& text, const std::string& details, const std::string& action)
    {
        (void)action;
        Warning(text, details);
        return false;
    }
    // A host not yet in known_hosts: whether to trust it. A prompt without its own dialog
    // asks Yes or No.
    virtual bool TrustNewHost(const THostKeyQuestion& question)
    {
        return AskYesNo(texts::FormatArgs(texts::kHostTrustQuestion, {question.Host, question.KeyType, question.Fingerprint}));
    }
    // A password or a key's passphrase, typed unseen; nullopt: cancelled, or no way to ask.
    virtual std::optional<std::string> AskSecret(const std::string& prompt)
    {
        (void)prompt;
        return std::nullopt;
    }
};

class TQtPrompt : public IWindowPrompt {
public:
    explicit TQtPrompt(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    void Notice(const std::string& text) override;
    // An information box; the details go behind its "Show Details..." button.
    void NoticeDetails(const std::string& text, const std::string& details) override;
    bool AskYesNo(const std::string& text) override;
    // Yes is the default button, Cancel the one Esc presses.
    std::optional<bool> AskYesNoCancel(const std::string& text) override;
    // The same-name question: Yes, No, "全部是" and "全部否"; Esc is No. With the facts,
    // its details give the size and time of the file that is there and of the one that
    // would replace it.
    TAnswer AskYesNoAll(const std::string& text) override;
    TAnswer AskSameName(const std::string& text, const TSameName& facts) override;
    bool ConfirmWarning(const std::string& text) override;
    // With details (the items a command could not do), a box the user can enlarge, whose
    // list can be saved to a file (TReportBox).
    void Warning(const std::string& text, const std::string& details) override;
    // The same box with the action's button beside OK.
    bool WarningOffering(const std::string& text, const std::string& details, const std::string& action) override;
    // The host-key dialog and the password dialog (HostDialog).
    bool TrustNewHost(const THostKeyQuestion& question) override;
    std::optional<std::string> AskSecret(const std::string& prompt) override;

private:
    TAnswer AskToAll(const std::string& text, const std::string& details);

    QWidget* parent_;
};

// Gives the box's text a width at which a message of up to about forty characters stays
// on one line and a longer one wraps at a comfortable width, not at a few characters.
// Chinese text may break between any two characters, so a narrow box splits words.
void SetTextWidth(QMessageBox& box);
// The same for any label of a box; parent is the window the box shows over. The lines of
// alsoFit (details shown below the label at its width) count as the label's own.
void SetLabelWidth(QLabel& label, const QWidget* parent, const QString& alsoFit = {});

} // namespace fanout::ui
