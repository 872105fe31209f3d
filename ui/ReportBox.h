// The warning of a command that ended with a list (the items that failed, what each
// destination got): the text as a message box shows it, the list below in a field the
// user can enlarge with the box, select, copy and save to a file.
#pragma once

#include "fanout/Files.h"

#include <QDialog>
#include <QMessageBox>

#include <functional>
#include <optional>
#include <string>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace fanout::ui {

class TReportBox : public QDialog {
    Q_OBJECT
public:
    // chooseFile asks where to save the list; nothing on Cancel. By default a save dialog.
    using TChooseFile = std::function<std::optional<Path>(QWidget* parent)>;
    TReportBox(QMessageBox::Icon icon, const QString& text, const QString& details, QWidget* parent = nullptr,
               TChooseFile chooseFile = {});

    QLabel* Text() const { return text_; }
    QPlainTextEdit* Details() const { return details_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* OkButton() const { return ok_; }
    // A button beside OK that closes the box with Chosen() true (a command the report
    // offers, such as retrying what failed).
    QPushButton* AddAction(const QString& caption);
    bool Chosen() const { return chosen_; }

    // Writes the list to file as it is shown, UTF-8 with one line each; a failure is shown
    // in a warning box and gives false.
    bool SaveTo(const Path& file);
    // The list as saved.
    QString SavedText() const;
    // The same, as the UTF-8 bytes written.
    std::string SavedBytes() const;

protected:
    // Shows body where the list field was (Details() is then null); saved gives the list as
    // saved, in UTF-8, made only when it is saved (a long list would hold the window up).
    void SetBody(QWidget* body, std::function<std::string()> saved);

private:
    void SaveClick();

    QLabel* text_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* ok_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    bool chosen_ = false;
    TChooseFile chooseFile_;
    std::function<std::string()> saved_; // with a body of its own: the list it saves
};

// The save dialog of the list: a text file, "fanout-report.txt" suggested.
std::optional<Path> ChooseReportFile(QWidget* parent);

} // namespace fanout::ui
