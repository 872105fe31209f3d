/*
 * Builds the modal dialogs for remote hosts: a host-folder dialog, a host-key trust dialog and a
 * secret dialog. THostDialog rebuilds its name from the host, user, port and folder fields on
 * every change. It enables OK only when that name parses back to the same host and user. The trust
 * dialog makes Cancel the default button. The secret dialog clears its field and wipes its local
 * copies when the secret is read. AskTrustInDialog and AskSecretInDialog run their dialog with
 * exec and return its answer.
 */
#include "HostDialog.h"

#include "fanout/Texts.h"
#include "Mnemonics.h"
#include "QtPrompt.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include <string.h>

namespace fanout::ui {

namespace {

QString Qt8(const char* text) { return QString::fromUtf8(text); }
QString Qt8(const std::string& text) { return QString::fromStdString(text); }

// Gives assistive tools the field's name and, when one is passed, its description, both read as
// UTF-8.
void Named(QWidget* widget, const char* name, const char* description = nullptr)
{
    widget->setAccessibleName(Qt8(name));
    if (description)
        widget->setAccessibleDescription(Qt8(description));
}

// A label for a field, with its Alt+letter.
QLabel* LabelFor(QWidget* field, const char* caption, char key, QWidget* parent)
{
    // The buddy makes the label's Alt+key move focus to the field.
    auto* label = new QLabel(WithMnemonic(Qt8(caption), key), parent);
    label->setBuddy(field);
    return label;
}

} // namespace

THostDialog::THostDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("HostDialog");
    setWindowTitle(Qt8(texts::kHostDialogTitle));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(Qt8(texts::kHostDialogIntro), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    host_ = new QLineEdit(this);
    host_->setObjectName("HostEdit");
    // A name, an address or an alias of ~/.ssh/config: no spaces, slashes or '@'.
    host_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\s/@]*")), host_));
    Named(host_, texts::kHostDialogHost, texts::kDescHostDialogHost);
    form->addRow(LabelFor(host_, texts::kHostDialogHost, 'H', this), host_);

    user_ = new QLineEdit(this);
    user_->setObjectName("UserEdit");
    // The user field refuses whitespace, '/', '@' and ':'.
    user_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\s/@:]*")), user_));
    user_->setPlaceholderText(Qt8(texts::kHostDialogFromConfig));
    Named(user_, texts::kHostDialogUser, texts::kDescHostDialogUser);
    form->addRow(LabelFor(user_, texts::kHostDialogUser, 'U', this), user_);

    port_ = new QSpinBox(this);
    port_->setObjectName("PortSpin");
    port_->setRange(0, 65535);
    port_->setSpecialValueText(Qt8(texts::kHostDialogFromConfig)); // 0: as ~/.ssh/config says, else 22
    Named(port_, texts::kHostDialogPort, texts::kDescHostDialogPort);
    form->addRow(LabelFor(port_, texts::kHostDialogPort, 'P', this), port_);

    folder_ = new QLineEdit(this);
    folder_->setObjectName("FolderEdit");
    folder_->setPlaceholderText(Qt8(texts::kHostDialogHome));
    Named(folder_, texts::kHostDialogFolder, texts::kDescHostDialogFolder);
    form->addRow(LabelFor(folder_, texts::kHostDialogFolder, 'F', this), folder_);

    shown_ = new QLabel(this);
    shown_->setObjectName("HostNameShown");
    shown_->setTextFormat(Qt::PlainText);
    shown_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The dialog grows with the name rather than cutting it.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    form->addRow(new QLabel(Qt8(texts::kHostDialogName), this), shown_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName("HostDialogButtons");
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Every edit or port change reruns Update, so the shown name and the OK state follow the
    // typing.
    for (QLineEdit* edit : {host_, user_, folder_})
        connect(edit, &QLineEdit::textChanged, this, &THostDialog::Update);
    connect(port_, &QSpinBox::valueChanged, this, &THostDialog::Update);
    // Room for a path and the name it makes, at about fifty characters.
    folder_->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    // The first Update runs with an empty host, so OK starts disabled.
    Update();
}

std::string THostDialog::Name() const
{
    THostFolder folder;
    folder.Host = host_->text().trimmed().toStdString();
    // An empty host yields an empty name, which Update treats as not ready.
    if (folder.Host.empty())
        return {};
    folder.User = user_->text().trimmed().toStdString();
    folder.Port = port_->value();
    // The folder is taken as typed, without trimming.
    folder.Path = folder_->text().toStdString();
    // Url is set only when a port is given; port 0 leaves it false.
    folder.Url = folder.Port != 0;
    const std::string name = HostFolderText(folder);
    // Only what reads back as this very folder.
    std::string error;
    const std::optional<THostFolder> back = ParseHostFolder(name, &error);
    // A name that fails to parse, or reads back with another host or user, becomes empty and keeps
    // OK disabled. Port and path are not compared here.
    return back && back->Host == folder.Host && back->User == folder.User ? name : std::string();
}

void THostDialog::Update()
{
    const std::string name = Name();
    shown_->setText(Qt8(name));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(!name.empty());
}

THostKeyDialog::THostKeyDialog(const THostKeyQuestion& question, QWidget* parent) : QDialog(parent)
{
    setObjectName("HostKeyDialog");
    setWindowTitle(Qt8(texts::kHostKeyTitle));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        Qt8(texts::FormatArgs(texts::kHostTrustQuestion, {question.Host, question.KeyType, question.Fingerprint})),
        this);
    text->setObjectName("HostKeyText");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFocusPolicy(Qt::StrongFocus); // the fingerprint can be reached and read aloud
    Named(text, texts::kHostKeyTitle);
    SetLabelWidth(*text, parent);
    // The description repeats the whole question, so the host, key type and fingerprint are read
    // out along with the title.
    text->setAccessibleDescription(text->text());
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* trust = buttons->addButton(Qt8(texts::kHostTrustButton), QDialogButtonBox::AcceptRole);
    trust->setObjectName("TrustButton");
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("CancelButton");
    // Trusting is a choice made on purpose: Enter and Esc both cancel.
    cancel->setDefault(true);
    // With auto-default off, tabbing onto Trust does not make Enter press it.
    trust->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    cancel->setFocus();
}

bool AskTrustInDialog(const THostKeyQuestion& question, QWidget* parent)
{
    THostKeyDialog dialog(question, parent);
    // True only when Trust was pressed; Cancel, Esc and closing the dialog all give false.
    return dialog.exec() == QDialog::Accepted;
}

TSecretDialog::TSecretDialog(const std::string& prompt, QWidget* parent) : QDialog(parent)
{
    setObjectName("SecretDialog");
    setWindowTitle(Qt8(texts::kHostSecretTitle));
    auto* layout = new QVBoxLayout(this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("SecretEdit");
    edit_->setEchoMode(QLineEdit::Password);
    // These hints ask input methods not to show, predict or keep the typed text.
    edit_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    auto* label = new QLabel(Qt8(prompt), this);
    label->setObjectName("SecretPrompt");
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(edit_);
    // The prompt is also the field's accessible name, so a screen reader announces what is asked.
    Named(edit_, prompt.c_str(), texts::kDescHostSecret);
    layout->addWidget(label);
    layout->addWidget(edit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("SecretButtons");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    edit_->setFocus();
}

// Clearing here also empties the field when Secret was never called, as on Cancel.
TSecretDialog::~TSecretDialog() { edit_->clear(); }

std::optional<std::string> TSecretDialog::Secret()
{
    QString text = edit_->text();
    // Reading empties the field, so a second Secret call gives an empty string.
    edit_->clear();
    QByteArray bytes = text.toUtf8();
    std::string secret(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The copies this side of the field, wiped.
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    if (!text.isEmpty())
        text.fill(QLatin1Char(' '));
    return secret;
}

std::optional<std::string> AskSecretInDialog(const std::string& prompt, QWidget* parent)
{
    TSecretDialog dialog(prompt, parent);
    // Cancel gives nullopt, which is distinct from an accepted empty secret; Secret itself always
    // returns a value.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Secret();
}

} // namespace fanout::ui
