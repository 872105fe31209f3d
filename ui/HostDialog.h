// The window's dialogs for folders on other computers: naming one (host, user, port,
// folder), whether to trust a host not yet known (its key's fingerprint shown), and a
// password or a key's passphrase (typed unseen). Each keyboard-reachable, each field named
// for screen readers.
#pragma once

#include "fanout/Hosts.h"

#include <QDialog>

#include <optional>
#include <string>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace fanout::ui {

// "Add a folder on another computer": the name it gives is as scp writes it
// (`[user@]host:folder`), or `sftp://[user@]host:port/folder` when a port is given (which
// the scp form cannot hold). OK is enabled once the fields make a name a destination
// list takes.
class THostDialog : public QDialog {
    Q_OBJECT
public:
    explicit THostDialog(QWidget* parent = nullptr);
    // The destination's name the fields make, or empty while they make none.
    std::string Name() const;

private:
    void Update();

    QLineEdit* host_;
    QLineEdit* user_;
    QSpinBox* port_;
    QLineEdit* folder_;
    QLabel* shown_; // the name, as it goes into the list
    QDialogButtonBox* buttons_;
};

// The question about a host not yet in known_hosts: "trust and continue" or "cancel"
// (the default, and Esc). True to trust.
class THostKeyDialog : public QDialog {
    Q_OBJECT
public:
    THostKeyDialog(const THostKeyQuestion& question, QWidget* parent = nullptr);
};
bool AskTrustInDialog(const THostKeyQuestion& question, QWidget* parent);

// A password or a passphrase, typed with echo off; nullopt when cancelled. The field is
// emptied when the dialog ends.
class TSecretDialog : public QDialog {
    Q_OBJECT
public:
    TSecretDialog(const std::string& prompt, QWidget* parent = nullptr);
    ~TSecretDialog() override;
    std::optional<std::string> Secret();

private:
    QLineEdit* edit_;
};
std::optional<std::string> AskSecretInDialog(const std::string& prompt, QWidget* parent);

} // namespace fanout::ui
