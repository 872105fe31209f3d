/*
 * Shows the prompt's messages and questions as modal boxes over parent_. Each box is captioned
 * with the application title, shows its text as plain text the user can select, and is sized by
 * SetTextWidth. Show builds the ordinary boxes from an icon, the buttons and the default. AskToAll
 * builds the four-button box itself so it can recaption the two to-all buttons. A warning with
 * details, and WarningOffering, use a TReportBox instead, and the host and secret questions go to
 * the dialogs of HostDialog.
 */
#include "QtPrompt.h"

#include "fanout/Texts.h"
#include "HostDialog.h"
#include "ReportBox.h"
#include "RunTexts.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

namespace fanout::ui {

namespace {

// Runs one modal box and returns the button that ended it. With standard buttons exec returns that
// button's value, which is why the cast holds. A byEscape of NoButton leaves Qt's own choice of
// the Esc button, and empty details give a box with no details button.
QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const std::string& text,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton byDefault,
                                 const std::string& details = {},
                                 QMessageBox::StandardButton byEscape = QMessageBox::NoButton)
{
    QMessageBox box(icon, QString::fromUtf8(texts::kAppTitle), QString::fromStdString(text), buttons, parent);
    box.setTextFormat(Qt::PlainText); // paths may hold '<' and '&'
    box.setDefaultButton(byDefault);
    if (byEscape != QMessageBox::NoButton)
        box.setEscapeButton(byEscape);
    if (!details.empty())
        box.setDetailedText(QString::fromStdString(details));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Sizing comes last, after the details are set, because SetTextWidth measures the detail lines
    // as well as the text.
    SetTextWidth(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

// Finds the box's text label by the object name QMessageBox gives it. If no such child is found,
// the box keeps Qt's own width.
void SetTextWidth(QMessageBox& box)
{
    // The details take the box's width, which the label sets: lines such as a summary's
    // would otherwise wrap at the width of a short text.
    if (auto* label = box.findChild<QLabel*>("qt_msgbox_label"))
        SetLabelWidth(*label, box.parentWidget(), box.detailedText());
}

void SetLabelWidth(QLabel& label, const QWidget* parent, const QString& alsoFit)
{
    // The widest line of the label's text and of alsoFit, in pixels of the label's font. A text
    // without newlines counts as one line.
    const QFontMetrics metrics(label.font());
    int widest = 0;
    for (const QString& text : {label.text(), alsoFit})
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // The fallback of 1024 pixels holds only when there is no screen at all. For example, with
    // Chinese characters 16 pixels wide and a screen 1920 wide, comfortable is min(640, 960) =
    // 640. A widest line of 300 then gives a minimum of 300 plus one average character, while a
    // line of 900 is held to 640 and wraps.
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    // Forty of the font's Chinese characters, and never more than half the screen.
    const int comfortable = std::min(40 * metrics.horizontalAdvance(QChar(0x6587)), screenWidth / 2);
    // A little slack, so that rounding does not push the last character to a new line.
    label.setMinimumWidth(std::min(widest + metrics.averageCharWidth(), comfortable));
}

void TQtPrompt::Notice(const std::string& text)
{
    Show(parent_, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

void TQtPrompt::NoticeDetails(const std::string& text, const std::string& details)
{
    Show(parent_, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok, details);
}

// Any result but Yes, whether No, Esc or a closed box, gives false.
bool TQtPrompt::AskYesNo(const std::string& text)
{
    return Show(parent_, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

std::optional<bool> TQtPrompt::AskYesNoCancel(const std::string& text)
{
    // Cancel is made the Esc button, and every result other than Yes or No maps to nullopt.
    switch (Show(parent_, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                 QMessageBox::Yes, {}, QMessageBox::Cancel)) {
    case QMessageBox::Yes: return true;
    case QMessageBox::No: return false;
    default: return std::nullopt;
    }
}

bool TQtPrompt::ConfirmWarning(const std::string& text)
{
    // Unlike AskYesNo, No is the default here, so pressing Enter alone never confirms a warning.
    return Show(parent_, QMessageBox::Warning, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// With no facts the details are empty, so the box shows no details button.
TAnswer TQtPrompt::AskYesNoAll(const std::string& text) { return AskToAll(text, {}); }

TAnswer TQtPrompt::AskSameName(const std::string& text, const TSameName& facts)
{
    return AskToAll(text, SameNameDetails(facts));
}

TAnswer TQtPrompt::AskToAll(const std::string& text, const std::string& details)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(texts::kAppTitle), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll, parent_);
    box.setTextFormat(Qt::PlainText);
    // The to-all buttons keep their standard roles, so exec still returns YesToAll and NoToAll.
    // Only their captions come from the text catalogue.
    box.button(QMessageBox::YesToAll)->setText(QString::fromUtf8(texts::kYesToAll));
    box.button(QMessageBox::NoToAll)->setText(QString::fromUtf8(texts::kNoToAll));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    if (!details.empty())
        box.setDetailedText(QString::fromStdString(details));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    SetTextWidth(box);
    // Yes, YesToAll and NoToAll map to their answers. No, Esc and anything else give No.
    switch (box.exec()) {
    case QMessageBox::Yes: return TAnswer::Yes;
    case QMessageBox::YesToAll: return TAnswer::YesToAll;
    case QMessageBox::NoToAll: return TAnswer::NoToAll;
    default: return TAnswer::No;
    }
}

void TQtPrompt::Warning(const std::string& text, const std::string& details)
{
    // Without details there is no list to save, so a plain message box serves.
    if (details.empty()) {
        Show(parent_, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    TReportBox box(QMessageBox::Warning, QString::fromStdString(text), QString::fromStdString(details), parent_);
    box.exec();
}

// Chosen() is read after exec. It is true only when the added action button closed the box, and
// false for OK or Esc.
bool TQtPrompt::WarningOffering(const std::string& text, const std::string& details, const std::string& action)
{
    TReportBox box(QMessageBox::Warning, QString::fromStdString(text), QString::fromStdString(details), parent_);
    box.AddAction(QString::fromStdString(action));
    box.exec();
    return box.Chosen();
}

bool TQtPrompt::TrustNewHost(const THostKeyQuestion& question) { return AskTrustInDialog(question, parent_); }

std::optional<std::string> TQtPrompt::AskSecret(const std::string& prompt) { return AskSecretInDialog(prompt, parent_); }

} // namespace fanout::ui
