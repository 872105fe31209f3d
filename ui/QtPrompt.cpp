#include "QtPrompt.h"

#include "UserTexts.h"

#include <QMessageBox>

namespace fanout::ui {

namespace {
QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const std::string& text,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton byDefault,
                                 const std::string& details = {})
{
    QMessageBox box(icon, QString::fromUtf8(texts::kAppTitle), QString::fromStdString(text), buttons, parent);
    box.setDefaultButton(byDefault);
    if (!details.empty())
        box.setDetailedText(QString::fromStdString(details));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
} // namespace

void TQtPrompt::Notice(const std::string& text)
{
    Show(parent_, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool TQtPrompt::AskYesNo(const std::string& text)
{
    return Show(parent_, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

bool TQtPrompt::ConfirmWarning(const std::string& text)
{
    return Show(parent_, QMessageBox::Warning, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void TQtPrompt::Warning(const std::string& text, const std::string& details)
{
    Show(parent_, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok, details);
}

} // namespace fanout::ui
