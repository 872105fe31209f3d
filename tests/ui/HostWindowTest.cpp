// The window with folders on other computers, against a real OpenSSH server
// (tests/SshServer) and the window's real dialogs: a host folder added through "Add a
// folder on another computer…" (host, user, port, folder; the name as it goes into the
// list), names pasted into the destination list (a host's taken, `./a:b` kept local), a
// run to the host whose unknown key is asked about (trusted: added and copied; cancelled:
// that host refused, the local destination done), a key's wrong passphrase asked again and
// the right one taken, and the board's host rows.
#include "HostDialog.h"
#include "Language.h"
#include "DestinationsView.h"
#include "QtPrompt.h"
#include "SshServer.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "UserTexts.h"
#include "ui_Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace fanout::ui {
namespace {

namespace tx = fanout::texts;
using test::TSshServer;

// The dialogs the test expects, in order, each handled when it is the window's modal one:
// a timer of the window's thread looks (a dialog's exec turns the event loop, so it fires
// while the dialog is open). A name "" takes any message box, which is closed with OK.
class TDialogSteps {
public:
    using TStep = std::function<void(QDialog&)>;
    TDialogSteps()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(10);
    }
    ~TDialogSteps()
    {
        for (const auto& [name, step] : steps_)
            ADD_FAILURE() << "expected dialog never came: " << (name.isEmpty() ? "a message box" : name.toStdString());
    }
    TDialogSteps& Expect(const QString& name, TStep step)
    {
        steps_.emplace_back(name, std::move(step));
        return *this;
    }
    // A message or report box (any dialog but the host's), its texts kept in Messages, then
    // closed; during acts while it is open.
    TDialogSteps& ExpectMessage(std::function<void()> during = {})
    {
        return Expect({}, [during](QDialog&) {
            if (during)
                during();
        });
    }
    bool Done() const { return steps_.empty(); }
    std::vector<std::string> Messages;

private:
    void Look()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || busy_)
            return;
        if (steps_.empty()) {
            ADD_FAILURE() << "unexpected dialog: " << dialog->objectName().toStdString() << " "
                          << dialog->windowTitle().toStdString();
            dialog->done(0);
            return;
        }
        auto [name, step] = std::move(steps_.front());
        steps_.pop_front();
        busy_ = true;
        if (name.isEmpty()) {
            const std::string got = dialog->objectName().toStdString();
            EXPECT_TRUE(got != "HostDialog" && got != "HostKeyDialog" && got != "SecretDialog")
                << "a message expected, got " << got;
            std::string texts;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                texts += label->text().toStdString() + "\n";
            for (QPlainTextEdit* edit : dialog->findChildren<QPlainTextEdit*>())
                texts += edit->toPlainText().toStdString() + "\n";
            for (QTextEdit* edit : dialog->findChildren<QTextEdit*>())
                texts += edit->toPlainText().toStdString() + "\n";
            Messages.push_back(texts);
            step(*dialog);
            dialog->done(0);
        } else {
            EXPECT_EQ(dialog->objectName().toStdString(), name.toStdString());
            step(*dialog);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the step left " << name.toStdString() << " open";
                dialog->done(0);
            }
        }
        busy_ = false;
    }
    QTimer timer_;
    std::deque<std::pair<QString, TStep>> steps_;
    bool busy_ = false;
};

template <class T> T* Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(name);
    EXPECT_TRUE(child) << "no " << name;
    return child;
}

class HostWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
        server_ = std::make_unique<TSshServer>();
        if (!server_->Running())
            GTEST_SKIP() << server_->Reason();
        form = std::make_unique<TForm1>(&prompt);
        ui = form->Form();
        prompt.SetParent(form.get());
        form->SetHostOptions(Options());
        form->show();
        test::MakeDirs(t / "src");
        test::WriteFile(t / "src/a.txt", "over ssh");
        form->AddCommandLineSources({t / "src"});
        dest = server_->Writable("dest");
    }
    void TearDown() override
    {
        if (form) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !form->Running(); }, 30000));
        }
    }
    THostOptions Options() const
    {
        THostOptions options;
        options.KnownHosts = server_->KnownHosts();
        options.ConfigFile = server_->ClientConfig();
        options.Identity = server_->Key();
        options.UseAgent = false;
        options.TimeoutSeconds = 5;
        return options;
    }
    std::string HostName(const std::string& folder) const
    {
        return "sftp://" + server_->User() + "@127.0.0.1:" + std::to_string(server_->Port()) + folder;
    }
    // The host folder added through its dialog, the fields typed as a user types them.
    void AddByDialog(TDialogSteps& steps, const std::string& folder)
    {
        steps.Expect("HostDialog", [&](QDialog& d) {
            auto* ok = Child<QDialogButtonBox>(d, "HostDialogButtons")->button(QDialogButtonBox::Ok);
            EXPECT_FALSE(ok->isEnabled()) << "no host yet";
            QTest::keyClicks(Child<QLineEdit>(d, "HostEdit"), "127.0.0.1");
            QTest::keyClicks(Child<QLineEdit>(d, "UserEdit"), QString::fromStdString(server_->User()));
            auto* port = Child<QSpinBox>(d, "PortSpin");
            port->selectAll();
            QTest::keyClicks(port, QString::number(server_->Port()));
            QTest::keyClicks(Child<QLineEdit>(d, "FolderEdit"), QString::fromStdString(folder));
            EXPECT_EQ(Child<QLabel>(d, "HostNameShown")->text().toStdString(), HostName(folder));
            EXPECT_TRUE(ok->isEnabled());
            for (const char* field : {"HostEdit", "UserEdit", "PortSpin", "FolderEdit"})
                EXPECT_FALSE(Child<QWidget>(d, field)->accessibleName().isEmpty()) << field;
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QTest::mouseClick(ui->BtnAddHostDest, Qt::LeftButton);
    }
    // Text pasted into the destination list with Ctrl+V, as a user pastes it.
    void Paste(const std::string& text)
    {
        QApplication::clipboard()->setText(QString::fromStdString(text));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ui->ListBox2->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui->ListBox2->hasFocus(); }));
        QTest::keyClick(ui->ListBox2, Qt::Key_V, Qt::ControlModifier);
    }
    bool RunEnds() { return QTest::qWaitFor([&] { return !form->Running(); }, 30000); }
    void Run()
    {
        QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
        EXPECT_TRUE(RunEnds());
    }
    std::vector<Path> Listed() const { return form->DirList().Items(); }

    test::TTempDir t;
    std::unique_ptr<TSshServer> server_;
    TQtPrompt prompt;
    std::unique_ptr<TForm1> form;
    Ui::TForm1* ui = nullptr;
    std::string dest;
};

TEST_F(HostWindow, FolderAddedByTheDialogAndTheNewHostTrusted)
{
    EXPECT_EQ(ui->BtnAddHostDest->text().toStdString(), std::string(tx::kAddHostFolder) + "(&J)");
    EXPECT_FALSE(ui->BtnAddHostDest->accessibleDescription().isEmpty());
    TDialogSteps steps;
    AddByDialog(steps, dest);
    ASSERT_EQ(Listed(), std::vector<Path>{HostName(dest) + "/"});
    // And a local folder too: the board shows both.
    test::MakeDirs(t / "local");
    Paste(t / "local");
    steps.Expect("HostKeyDialog", [&](QDialog& d) {
        const std::string text = Child<QLabel>(d, "HostKeyText")->text().toStdString();
        EXPECT_NE(text.find(server_->Fingerprint()), std::string::npos) << text;
        EXPECT_NE(text.find("ssh-ed25519"), std::string::npos) << text;
        auto* cancel = Child<QPushButton>(d, "CancelButton");
        EXPECT_TRUE(cancel->isDefault()) << "Enter does not trust";
        QTest::mouseClick(Child<QPushButton>(d, "TrustButton"), Qt::LeftButton);
    });
    // The board as the closing message comes: the host's row by its name, done as the
    // local one is; only the local one offers to be opened on this desktop.
    std::vector<std::string> rows, opens;
    steps.ExpectMessage([&] {
        TDestinationsView& board = form->DestinationsView();
        for (int row = 0; row < board.Model().rowCount(); ++row) {
            rows.push_back(board.Text(row, TDestinationsView::kDestination).toStdString() + " | " +
                           board.Text(row, TDestinationsView::kState).toStdString());
            opens.push_back(board.Text(row, TDestinationsView::kOpen).toStdString());
        }
    });
    Run();
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(test::ReadFile(dest + "/src/a.txt"), "over ssh");
    EXPECT_EQ(test::ReadFile(t / "local/src/a.txt"), "over ssh");
    EXPECT_NE(test::ReadFile(server_->KnownHosts()), "");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].substr(0, rows[0].find(" | ")), HostName(dest) + "/");
    EXPECT_EQ(rows[0].substr(rows[0].find(" | ")), rows[1].substr(rows[1].find(" | "))) << rows[0] << "\n" << rows[1];
    EXPECT_EQ(opens, (std::vector<std::string>{"", tx::kOpenFolder}));
}

TEST_F(HostWindow, NewHostCancelledIsRefusedAndTheLocalDestinationDone)
{
    test::MakeDirs(t / "local");
    Paste(t / "local");
    Paste(HostName(dest) + "\n");
    ASSERT_EQ(Listed(), (std::vector<Path>{t / "local/", HostName(dest) + "/"}));
    TDialogSteps steps;
    steps.Expect("HostKeyDialog", [&](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    steps.ExpectMessage();
    Run();
    EXPECT_TRUE(steps.Done());
    ASSERT_EQ(steps.Messages.size(), 1u);
    EXPECT_NE(steps.Messages[0].find(server_->Fingerprint()), std::string::npos) << steps.Messages[0];
    EXPECT_EQ(test::ReadFile(server_->KnownHosts()), "");
    EXPECT_EQ(test::ReadFile(t / "local/src/a.txt"), "over ssh");
    EXPECT_FALSE(test::Exists(dest + "/src"));
    EXPECT_EQ(server_->Log().find("Accepted"), std::string::npos) << "nothing sent to the host";
}

TEST_F(HostWindow, WrongPassphraseAskedAgainThenTheRightOneTaken)
{
    // The server's key, locked with a passphrase; the host known already.
    const std::string key = server_->Writable("keys") + "/locked";
    test::CommandOutput("cp " + server_->Key() + " " + key + " && cp " + server_->Key() + ".pub " + key + ".pub");
    int status = -1;
    test::CommandOutput("ssh-keygen -q -p -P '' -N 'right words' -f " + key + " >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    THostOptions options = Options();
    options.Identity = key;
    options.AcceptNewHosts = true;
    form->SetHostOptions(options);
    Paste(HostName(dest));
    TDialogSteps steps;
    for (const char* typed : {"wrong words", "right words"})
        steps.Expect("SecretDialog", [typed](QDialog& d) {
            auto* edit = Child<QLineEdit>(d, "SecretEdit");
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << "typed unseen";
            EXPECT_EQ(d.focusWidget(), edit) << "the field takes the keys";
            EXPECT_EQ(Child<QLabel>(d, "SecretPrompt")->text().toStdString(), tx::kHostPassphrasePrompt);
            EXPECT_FALSE(edit->accessibleName().isEmpty());
            QTest::keyClicks(edit, typed);
            QTest::keyClick(edit, Qt::Key_Return);
        });
    steps.ExpectMessage();
    Run();
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(test::ReadFile(dest + "/src/a.txt"), "over ssh");
    for (const std::string& message : steps.Messages)
        EXPECT_EQ(message.find("words"), std::string::npos) << message;
}

TEST_F(HostWindow, PastedNamesFollowTheListRules)
{
    test::MakeDirs(t / "a:b");
    Paste("lab:shared\n" + t / "a:b" + "\n");
    EXPECT_EQ(Listed(), (std::vector<Path>{"lab:shared/", t / "a:b/"}));
    // A name that is a host's but cannot be one is refused, and said so.
    TDialogSteps steps;
    steps.ExpectMessage();
    Paste("sftp://host:99999/x");
    EXPECT_TRUE(QTest::qWaitFor([&] { return steps.Done(); }, 5000));
    EXPECT_EQ(Listed().size(), 2u);
}

// Pictures to look at (FANOUT_SHOTS_DIR): the dialog, the host-key question, and the board
// with hosts, in Chinese and English.
TEST_F(HostWindow, Screenshots)
{
    const char* shots = std::getenv("FANOUT_SHOTS_DIR");
    if (!shots)
        GTEST_SKIP() << "FANOUT_SHOTS_DIR names no folder for the pictures";
    struct TBack {
        ~TBack() { tx::UseLanguage(TLanguage::Chinese); }
    } back;
    for (TLanguage language : {TLanguage::Chinese, TLanguage::English}) {
        const QString tag = language == TLanguage::Chinese ? "zh" : "en";
        tx::UseLanguage(language);
        form = std::make_unique<TForm1>(&prompt);
        ui = form->Form();
        prompt.SetParent(form.get());
        form->SetHostOptions(Options());
        form->show();
        form->AddCommandLineSources({t / "src"});
        test::WriteFile(server_->KnownHosts(), "");
        {
            TDialogSteps steps;
            steps.Expect("HostDialog", [&](QDialog& d) {
                QTest::keyClicks(Child<QLineEdit>(d, "HostEdit"), "127.0.0.1");
                QTest::keyClicks(Child<QLineEdit>(d, "UserEdit"), QString::fromStdString(server_->User()));
                Child<QSpinBox>(d, "PortSpin")->setValue(server_->Port());
                QTest::keyClicks(Child<QLineEdit>(d, "FolderEdit"), QString::fromStdString(dest));
                d.layout()->activate();
                d.grab().save(QString("%1/host-dialog-%2.png").arg(shots, tag));
                d.accept();
            });
            QTest::mouseClick(ui->BtnAddHostDest, Qt::LeftButton);
            for (int i = 1; i <= 3; ++i) {
                test::MakeDirs(t / ("pc" + std::to_string(i)));
                Paste(t / ("pc" + std::to_string(i)));
            }
            Paste("lab-pc-4:handouts\nteacher@10.0.0.99:handouts");
            steps.Expect("HostKeyDialog", [&](QDialog& d) {
                d.grab().save(QString("%1/host-key-%2.png").arg(shots, tag));
                QTest::mouseClick(Child<QPushButton>(d, "TrustButton"), Qt::LeftButton);
            });
            steps.ExpectMessage();
            QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
            // The board while the run works: the host trusted and done, the unreachable
            // one still being tried.
            TDestinationsView& board = form->DestinationsView();
            // (A picture only: a run that ends first leaves none, and fails nothing.)
            (void)QTest::qWaitFor(
                [&] {
                    return board.Table()->isVisible() && board.Model().rowCount() == 6 && steps.Messages.empty() &&
                           test::Exists(dest + "/src/a.txt");
                },
                20000);
            board.Settle();
            if (form->Running() && steps.Messages.empty() && board.Table()->isVisible())
                form->grab().save(QString("%1/board-hosts-%2.png").arg(shots, tag));
            EXPECT_TRUE(QTest::qWaitFor([&] { return steps.Done(); }, 60000));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->Running(); }, 60000));
    }
}

} // namespace
} // namespace fanout::ui
