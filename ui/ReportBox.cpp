/*
 * Builds the report dialog: an icon and the message at the top, the read-only list below taking
 * the extra height, and a button row with a save button and OK. Saving asks chooseFile_ for a
 * path. It then writes the list field's text, or, once SetBody has replaced that field, the text
 * the saved_ callback makes. AddAction adds buttons that close the dialog and mark it chosen. The
 * default save dialog, ChooseReportFile, is here too.
 */
#include "ReportBox.h"

#include "fanout/Files.h"
#include "fanout/Texts.h"
#include "PathText.h"
#include "QtPrompt.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

namespace fanout::ui {

namespace {

// NoIcon falls to the default branch with Warning, so both get the warning pixmap.
QStyle::StandardPixmap PixmapOf(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Information: return QStyle::SP_MessageBoxInformation;
    case QMessageBox::Question: return QStyle::SP_MessageBoxQuestion;
    case QMessageBox::Critical: return QStyle::SP_MessageBoxCritical;
    default: return QStyle::SP_MessageBoxWarning;
    }
}

} // namespace

std::optional<Path> ChooseReportFile(QWidget* parent)
{
    // A save-mode dialog that appends .txt when the user types no suffix. It gives nullopt when
    // cancelled or when no file was selected.
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QString::fromUtf8(texts::kReportFileType));
    dialog.setDefaultSuffix("txt");
    dialog.selectFile("fanout-report.txt");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return PathFromQt(dialog.selectedFiles().first());
}

// An empty chooseFile becomes ChooseReportFile, so SaveClick can always call chooseFile_.
TReportBox::TReportBox(QMessageBox::Icon icon, const QString& text, const QString& details, QWidget* parent,
                       TChooseFile chooseFile)
    : QDialog(parent), chooseFile_(chooseFile ? std::move(chooseFile) : TChooseFile(ChooseReportFile))
{
    setObjectName("ReportBox");
    setWindowTitle(QString::fromUtf8(texts::kAppTitle));
    setSizeGripEnabled(true);

    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName("ReportIcon");
    // The icon is drawn at the style's message-box icon size, so it matches the size QMessageBox
    // would use.
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    iconLabel->setPixmap(style()->standardIcon(PixmapOf(icon), nullptr, this).pixmap(side, side));
    iconLabel->setAlignment(Qt::AlignTop);

    text_ = new QLabel(text, this);
    text_->setObjectName("ReportText");
    text_->setTextFormat(Qt::PlainText); // paths may hold '<' and '&'
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // No alsoFit is given here: the list has its own field, which scrolls long lines rather than
    // widening the label.
    SetLabelWidth(*text_, parent);

    details_ = new QPlainTextEdit(this);
    details_->setObjectName("ReportDetails");
    details_->setReadOnly(true);
    details_->setLineWrapMode(QPlainTextEdit::NoWrap); // one item a line, however long its path
    details_->setPlainText(details);

    auto* buttons = buttons_ = new QDialogButtonBox(this);
    buttons->setObjectName("ReportButtons");
    save_ = buttons->addButton(QString::fromUtf8(texts::kSaveReport), QDialogButtonBox::ActionRole);
    save_->setObjectName("ReportSave");
    // Save is kept from being auto-default so that Enter presses OK, which is the default.
    save_->setAutoDefault(false);
    ok_ = buttons->addButton(QDialogButtonBox::Ok);
    ok_->setDefault(true);
    // The button box emits accepted only for buttons in the accept role. The save and action
    // buttons have ActionRole, so they never close the box through this connection.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(save_, &QPushButton::clicked, this, &TReportBox::SaveClick);

    auto* top = new QHBoxLayout;
    top->addWidget(iconLabel);
    top->addWidget(text_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(details_, 1);
    layout->addWidget(buttons);

    // Room for a list at first sight; the user makes it as large as the screen allows.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->availableGeometry().size() : QSize(1024, 768);
    const QSize wanted = QSize(640, 440).expandedTo(sizeHint());
    // For example, a 1920x1080 area and a small size hint open the box at 640x440. A larger hint
    // is bounded to 90% of the area, which is 1728x972.
    resize(wanted.boundedTo(area * 9 / 10));
    ok_->setFocus();
}

std::string TReportBox::SavedBytes() const
{
    // The list field is the source while it exists. After SetBody the saved_ callback is the
    // source, and with neither the text is empty.
    if (details_)
        return details_->toPlainText().toStdString();
    return saved_ ? saved_() : std::string();
}

QString TReportBox::SavedText() const { return QString::fromStdString(SavedBytes()); }

void TReportBox::SetBody(QWidget* body, std::function<std::string()> saved)
{
    // The body takes the field's place in the layout. Then the field is deleted and details_ set
    // to null, so that SavedBytes turns to saved_.
    layout()->replaceWidget(details_, body);
    delete std::exchange(details_, nullptr);
    saved_ = std::move(saved);
}

bool TReportBox::SaveTo(const Path& file)
{
    // A non-empty list gets a final newline when it lacks one, and an empty list is written as an
    // empty file.
    std::string bytes = SavedBytes();
    if (!bytes.empty() && bytes.back() != '\n')
        bytes += '\n';
    try {
        WriteFileAtomically(file, bytes);
        return true;
    } catch (const TFileError& e) {
        // A write failure is shown over the report itself, with the error's text as plain text,
        // and the report stays open.
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8(texts::kAppTitle), QString::fromStdString(e.what()),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        SetTextWidth(box);
        box.exec();
        return false;
    }
}

QPushButton* TReportBox::AddAction(const QString& caption)
{
    QPushButton* action = buttons_->addButton(caption, QDialogButtonBox::ActionRole);
    action->setObjectName("ReportAction");
    action->setAutoDefault(false);
    // chosen_ is set before accept, so Chosen() is already true when exec returns.
    connect(action, &QPushButton::clicked, this, [this] {
        chosen_ = true;
        accept();
    });
    return action;
}

void TReportBox::SaveClick()
{
    // Nothing happens on Cancel. SaveTo's result is not needed here because it has already shown
    // its own warning.
    if (auto file = chooseFile_(this))
        SaveTo(*file);
}

} // namespace fanout::ui
