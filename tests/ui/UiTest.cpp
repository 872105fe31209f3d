// The real window driven through its controls, with every message box and dialog
// scripted: an unexpected prompt fails the test instead of opening a modal box.
#include "Dialogs.h"
#include "ListFile.h"
#include "Settings.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "UserTexts.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include "Language.h"
#include "QtPrompt.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <map>

using namespace fanout;
using namespace fanout::test;
using namespace fanout::ui;
namespace tx = fanout::texts;

namespace {

// Dialog answers in the order the test expects the dialogs to open.
class TScriptedDialogs : public IDialogs {
public:
    ~TScriptedDialogs() override
    {
        for (auto& left : script_)
            ADD_FAILURE() << "expected dialog never opened: " << left.Kind;
    }
    struct TStep {
        std::string Kind;
        std::vector<Path> Paths;                    // answer; empty for Cancel
        std::function<void(TForm2&)> SetUpPicker;   // for the picker: what the user did in it
    };
    TScriptedDialogs& Expect(std::string kind, std::vector<Path> answer = {}, std::function<void(TForm2&)> picker = {})
    {
        script_.push_back({std::move(kind), std::move(answer), std::move(picker)});
        return *this;
    }

    std::vector<Path> ChooseFiles(QWidget*) override { return Take("files").Paths; }
    std::optional<Path> ChooseFolder(QWidget*) override { return First(Take("folder")); }
    std::optional<Path> ChooseListToSave(QWidget*, const std::string& suggested) override
    {
        LastSuggested = suggested;
        return First(Take("save"));
    }
    std::optional<Path> ChooseListToOpen(QWidget*) override { return First(Take("open")); }
    bool ShowFolderPicker(TForm2& picker) override
    {
        TStep step = Take("picker");
        if (step.SetUpPicker)
            step.SetUpPicker(picker);
        return !step.Paths.empty();
    }
    std::string LastSuggested;

private:
    static std::optional<Path> First(const TStep& s)
    {
        return s.Paths.empty() ? std::nullopt : std::optional<Path>(s.Paths.front());
    }
    TStep Take(const std::string& kind)
    {
        if (script_.empty()) {
            ADD_FAILURE() << "unexpected dialog: " << kind;
            return {};
        }
        TStep step = script_.front();
        script_.pop_front();
        EXPECT_EQ(step.Kind, kind);
        return step;
    }
    std::deque<TStep> script_;
};

// Runs check on the real modal dialog of type T (a message box, a file dialog) as soon as
// the code under test has opened it; check answers it. A dialog that stays open after the
// check, or a wait of more than five seconds, closes whatever is open, so a fault cannot
// hang the run. Returns a flag that turns true when the dialog was seen.
template <class T> std::shared_ptr<bool> WhenOpen(std::function<void(T&)> check)
{
    auto seen = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<T*>(modal); dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *seen = true;
            check(*dialog);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the check left the dialog open";
                static_cast<QDialog*>(dialog)->done(0);
            }
        } else if (since->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            if (modal)
                static_cast<QDialog*>(modal)->done(0);
        }
    });
    timer->start(10);
    return seen;
}

// The text a user reads on a button: "是(&Y)" reads "是(Y)".
std::string Shown(const QAbstractButton* button) { return button->text().remove('&').toStdString(); }

// Whether the row of index is inside the visible part of the tree.
bool InView(const QTreeView* tree, const QModelIndex& index)
{
    const QRect row = tree->visualRect(index);
    return index.isValid() && !row.isEmpty() && tree->viewport()->rect().contains(row);
}

// Sets an environment variable for the scope, restoring it at the end.
class TEnvVar {
public:
    TEnvVar(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~TEnvVar()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class Window : public ::testing::Test {
protected:
    TTempDir t;
    TScriptedPrompt prompt;
    TScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    Ui::TForm1* ui = nullptr;

    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
        Open();
    }
    void Open()
    {
        form = std::make_unique<TForm1>(&prompt, &dialogs);
        ui = form->Form();
    }
    std::vector<std::string> Shown(QListWidget* box)
    {
        std::vector<std::string> out;
        for (int i = 0; i < box->count(); ++i)
            out.push_back(box->item(i)->text().toStdString());
        return out;
    }
    void Drop(QListWidget* box, const std::vector<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(QList<QUrl>(urls.begin(), urls.end()));
        QPoint at(10, 10);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box->viewport(), &drop);
    }
    static QUrl Url(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }
    std::function<void(TForm2&)> Pick(const std::string& folder, bool all = false, bool levels = false,
                                      const char* levelText = "1")
    {
        return [=](TForm2& picker) {
            picker.SelectPath(folder);
            if (all)
                picker.Form()->CheckBox1->setChecked(true);
            if (levels)
                picker.Form()->CheckBox2->setChecked(true);
            picker.Form()->ComboBox1->setCurrentText(levelText);
        };
    }
};

} // namespace

TEST_F(Window, FirstStart)
{
    EXPECT_EQ(form->windowTitle(), "Fanout");
    EXPECT_TRUE(ui->RbRename->isChecked()) << "no settings file: the numbered name";
    EXPECT_TRUE(ui->BtnEmptyDestFolder->isHidden());
    EXPECT_EQ(ui->PageControl1->currentIndex(), 0);
    EXPECT_EQ(ui->BtnEmptyDestFolder->toolTip().toStdString(), "立即清空（删除）目标文件夹中的原有内容");
    EXPECT_TRUE(ui->WebBrowser1->toPlainText().contains(QString::fromUtf8("自动编号同名文件"))) << "help page shipped";
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(Window, SourceListCommands)
{
    WriteFile(t / "a.txt", "");
    MakeDirs(t / "work");
    dialogs.Expect("files", {t / "a.txt", t / "a.txt"}).Expect("folder", {"/"}).Expect("folder", {t / "work"}).Expect("files");
    prompt.Expect(TPromptKind::Notice, tx::kDriveRefused);
    QTest::mouseClick(ui->Button1, Qt::LeftButton);
    QTest::mouseClick(ui->Button5, Qt::LeftButton);
    QTest::mouseClick(ui->Button5, Qt::LeftButton);
    QTest::mouseClick(ui->Button1, Qt::LeftButton); // cancelled
    EXPECT_EQ(Shown(ui->ListBox1), (std::vector<std::string>{t / "a.txt", t / "work/"}));

    ui->ListBox1->setCurrentRow(-1);
    QTest::mouseClick(ui->Button2, Qt::LeftButton);
    EXPECT_EQ(ui->ListBox1->count(), 2);
    ui->ListBox1->setCurrentRow(0);
    QTest::keyClick(ui->ListBox1, Qt::Key_Delete);
    EXPECT_EQ(Shown(ui->ListBox1), std::vector<std::string>{t / "work/"});
    QTest::mouseClick(ui->Button6, Qt::LeftButton);
    EXPECT_EQ(ui->ListBox1->count(), 0);
    EXPECT_TRUE(form->FileList().empty());
}

TEST_F(Window, FolderPickerAddsAloneAllOrLevels)
{
    MakeDirs(t / "w/a/deep");
    MakeDirs(t / "w/b");
    dialogs.Expect("picker", {}, Pick(t / "w"))                 // Cancel
        .Expect("picker", {"ok"}, Pick(t / "w"))                // both clear: the folder alone
        .Expect("picker", {"ok"}, Pick(t / "w", false, true, "1"))
        .Expect("picker", {"ok"}, Pick(t / "w", true));
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    EXPECT_TRUE(ui->BtnEmptyDestFolder->isHidden()) << "Cancel leaves the button as it was";
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    EXPECT_EQ(form->DirList().Items(), std::vector<std::string>{t / "w/"});
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isHidden());
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    EXPECT_EQ(form->DirList().Items(), (std::vector<std::string>{t / "w/", t / "w/a/", t / "w/b/"}));
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    EXPECT_EQ(form->DirList().Items(), (std::vector<std::string>{t / "w/", t / "w/a/", t / "w/b/", t / "w/a/deep/"}));
    EXPECT_EQ(ui->ListBox2->count(), 4);

    // Deleting down to empty hides the button again.
    for (int i = 0; i < 4; ++i) {
        ui->ListBox2->setCurrentRow(0);
        QTest::keyClick(ui->ListBox2, Qt::Key_Delete);
    }
    EXPECT_TRUE(ui->BtnEmptyDestFolder->isHidden());
}

TEST_F(Window, PickerLevelTextErrors)
{
    MakeDirs(t / "w");
    for (const char* text : {"", "99999999999"}) {
        dialogs.Expect("picker", {"ok"}, Pick(t / "w", false, true, text));
        prompt.Expect(TPromptKind::Warning, tx::Format(tx::kNotInteger, text));
        QTest::mouseClick(ui->Button3, Qt::LeftButton);
        EXPECT_TRUE(form->DirList().empty());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is reset";
    }
}

TEST_F(Window, PickerCheckBoxesAndLevelField)
{
    Ui::TForm2* p = form->Picker().Form();
    p->CheckBox1->setChecked(false);
    p->CheckBox2->setChecked(false);
    QTest::mouseClick(p->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(p->CheckBox1->isChecked());
    EXPECT_FALSE(p->CheckBox2->isChecked());
    QTest::mouseClick(p->CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(p->CheckBox1->isChecked());
    EXPECT_TRUE(p->CheckBox2->isChecked());
    EXPECT_TRUE(p->ComboBox1->isEnabled());

    // Typed keys go to the combo box (the line edit inside is its focus proxy's target).
    form->Picker().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form->Picker()));
    p->ComboBox1->lineEdit()->clear();
    QTest::keyClicks(p->ComboBox1, "1a2");
    EXPECT_EQ(p->ComboBox1->currentText(), "12");
    QTest::keyClicks(p->ComboBox1, " -x");
    EXPECT_EQ(p->ComboBox1->currentText(), "12");
    QTest::keyClick(p->ComboBox1, Qt::Key_Backspace);
    EXPECT_EQ(p->ComboBox1->currentText(), "1");
    // Letters pasted do not get in either.
    QApplication::clipboard()->setText("3x");
    QTest::keySequence(p->ComboBox1, QKeySequence::Paste);
    EXPECT_EQ(p->ComboBox1->currentText(), "1");
    QApplication::clipboard()->setText("4");
    QTest::keySequence(p->ComboBox1, QKeySequence::Paste);
    EXPECT_EQ(p->ComboBox1->currentText(), "14");
    // Enter still reaches the dialog's default button.
    QTest::keyClick(p->ComboBox1, Qt::Key_Return);
    EXPECT_FALSE(form->Picker().isVisible());
    EXPECT_EQ(form->Picker().result(), QDialog::Accepted);
    EXPECT_EQ(p->Label1->text().toStdString(), "级子目录");
    EXPECT_EQ(form->Picker().windowTitle().toStdString(), "选择要添加的目录（文件夹）");
    EXPECT_EQ(form->N1()->text().toStdString(), "立即清空（删除）目标文件夹中的原有内容");
}

TEST_F(Window, EmptyFirstWarningAndEmptyNow)
{
    prompt.Expect(TPromptKind::Confirm, tx::kEmptyWarning, false).Expect(TPromptKind::Confirm, tx::kEmptyWarning, true);
    QTest::mouseClick(ui->CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(ui->CheckBox1->isChecked());
    QTest::mouseClick(ui->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(ui->CheckBox1->isChecked());
    QTest::mouseClick(ui->CheckBox1, Qt::LeftButton); // unchecking asks nothing
    EXPECT_FALSE(ui->CheckBox1->isChecked());
    ui->CheckBox1->setChecked(true);

    MakeDirs(t / "d/sub");
    WriteFile(t / "d/sub/x", "");
    dialogs.Expect("picker", {"ok"}, Pick(t / "d"));
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    prompt.Expect(TPromptKind::Confirm, tx::kEmptyWarning, false);
    form->N1()->trigger();
    EXPECT_TRUE(Exists(t / "d/sub/x")) << "No touches nothing";
    prompt.Expect(TPromptKind::Confirm, tx::kEmptyWarning, true).Expect(TPromptKind::Notice, tx::kEmptyDone);
    form->N1()->trigger();
    EXPECT_TRUE(Names(t / "d").empty());
    EXPECT_TRUE(IsFolder(t / "d"));
    EXPECT_FALSE(ui->CheckBox1->isChecked());
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isEnabled());

    QTest::mouseClick(ui->Button7, Qt::LeftButton);
    EXPECT_TRUE(ui->BtnEmptyDestFolder->isHidden());
    dialogs.Expect("picker", {"ok"}, Pick(t / "d"));
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isHidden());
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isEnabled()) << "disabled for good after the empty-now command";
}

TEST_F(Window, DropsOnTheSourceList)
{
    WriteFile(t / "a.txt", "");
    MakeDirs(t / "x");
    prompt.Expect(TPromptKind::Notice, tx::kDriveRefused);
    Drop(ui->ListBox1, {Url("/"), Url(t / "a.txt"), QUrl("https://example.com/f"), Url(t / "a.txt"), Url(t / "x")});
    EXPECT_EQ(form->FileList().Items(), (std::vector<std::string>{t / "a.txt", t / "a.txt", t / "x"}));

    std::string odd = t / std::string("bad\xff");
    WriteFile(odd, "");
    QUrl url = QUrl::fromEncoded(QByteArray("file://") + QByteArray::fromStdString(odd).toPercentEncoding("/"));
    Drop(ui->ListBox1, {url});
    EXPECT_EQ(form->FileList().Items().back(), odd) << "the exact bytes reach the list";
}

TEST_F(Window, DropsOnTheDestinationList)
{
    MakeDirs(t / "x/sub");
    MakeDirs(t / "y");
    WriteFile(t / "f", "");
    prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, false);
    Drop(ui->ListBox2, {Url(t / "x"), Url(t / "y")});
    EXPECT_EQ(form->DirList().Items(), (std::vector<std::string>{t / "x/", t / "y/"}));
    QTest::mouseClick(ui->Button7, Qt::LeftButton);

    prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, true);
    Drop(ui->ListBox2, {Url(t / "x")});
    EXPECT_EQ(form->DirList().Items(), (std::vector<std::string>{t / "x/", t / "x/sub/"}));
    QTest::mouseClick(ui->Button7, Qt::LeftButton);

    prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, true);
    Drop(ui->ListBox2, {Url(t / "f")});
    EXPECT_TRUE(form->DirList().empty());
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isHidden());
}

TEST_F(Window, SettingsLoadedAndSaved)
{
    ui->Rb3->setChecked(true);
    form->close();
    EXPECT_EQ(ReadFile(t / "config/fanout/Fanout.ini"), "[Parameter]\nSameFile=3\n");
    Open();
    EXPECT_TRUE(ui->Rb3->isChecked());

    WriteFile(t / "blocker", "");
    ::setenv("XDG_CONFIG_HOME", (t / "blocker").c_str(), 1);
    prompt.ExpectPart(TPromptKind::Warning, t / "blocker/fanout/Fanout.ini");
    form->show();
    EXPECT_TRUE(form->close()) << "the window closes although saving failed";
}

TEST_F(Window, WholeCopyFromTheWindow)
{
    prompt.Expect(TPromptKind::Notice, tx::kNothingToCopy);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    EXPECT_TRUE(ui->BtnCopy->isEnabled());

    WriteFile(t / "x.txt", "data");
    MakeDirs(t / "1");
    MakeDirs(t / "2");
    dialogs.Expect("files", {t / "x.txt"});
    QTest::mouseClick(ui->Button1, Qt::LeftButton);
    prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, false);
    Drop(ui->ListBox2, {Url(t / "1"), Url(t / "2")});

    struct Watch : TScriptedPrompt {};
    int progressAtNotice = -1;
    bool buttonAtNotice = false;
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    QObject::connect(ui->ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
        if (v == 100) {
            progressAtNotice = v;
            buttonAtNotice = ui->BtnCopy->isEnabled();
        }
    });
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    EXPECT_EQ(progressAtNotice, 100);
    EXPECT_FALSE(buttonAtNotice) << "the button is disabled while the run works";
    EXPECT_EQ(ui->ProgressBar1->value(), 0);
    EXPECT_TRUE(ui->BtnCopy->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(ReadFile(t / "1/x.txt"), "data");
    EXPECT_EQ(ReadFile(t / "2/x.txt"), "data");
}

TEST_F(Window, StaysAliveButTakesNoInputDuringARun)
{
    WriteFile(t / "big", std::string(1 << 20, 'b'));
    MakeDirs(t / "d");
    // A slow disk: each call that moves data, however the engine copies, moves at most
    // 64 KiB and takes 30 ms.
    struct SlowDisk : ISysCalls {
        static size_t Slowly(size_t n)
        {
            QTest::qSleep(30);
            return std::min<size_t>(n, 64 * 1024);
        }
        ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) override
        {
            return ISysCalls::CopyFileRange(in, inOffset, out, outOffset, Slowly(n));
        }
        ssize_t Read(int fd, void* buf, size_t n) override { return ISysCalls::Read(fd, buf, Slowly(n)); }
        ssize_t PRead(int fd, void* buf, size_t n, off_t at) override { return ISysCalls::PRead(fd, buf, Slowly(n), at); }
        ssize_t Write(int fd, const void* buf, size_t n) override { return ISysCalls::Write(fd, buf, Slowly(n)); }
        ssize_t PWrite(int fd, const void* buf, size_t n, off_t at) override
        {
            return ISysCalls::PWrite(fd, buf, Slowly(n), at);
        }
    } slow;
    dialogs.Expect("files", {t / "big"});
    QTest::mouseClick(ui->Button1, Qt::LeftButton);
    prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, false);
    Drop(ui->ListBox2, {Url(t / "d")});
    form->show();

    bool firedDuringRun = false;
    QTimer::singleShot(50, [&] {
        firedDuringRun = form->Running();
        QTest::mouseClick(ui->Button6, Qt::LeftButton); // would clear the source list
        form->close();                                  // waits for the run
    });
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    SetSysCalls(&slow);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    SetSysCalls(nullptr);
    EXPECT_TRUE(firedDuringRun) << "the window kept processing events while copying";
    EXPECT_EQ(form->FileList().size(), 1u) << "no click reached the window during the run";
    EXPECT_EQ(ReadFile(t / "d/big").size(), 1u << 20);
    EXPECT_TRUE(form->isVisible());
    // The deferred close happens once the run has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }));
}

TEST_F(Window, ListFileCommands)
{
    prompt.Expect(TPromptKind::Notice, tx::kFileListEmpty).Expect(TPromptKind::Notice, tx::kDirListEmpty);
    QTest::mouseClick(ui->BtnSaveFileList, Qt::LeftButton);
    QTest::mouseClick(ui->BtnSaveDirLst, Qt::LeftButton);

    MakeDirs(t / "d1");
    WriteFile(t / "in.lst", t / "d1\r\n" + t / "gone\r\n");
    dialogs.Expect("open", {t / "in.lst"});
    prompt.Expect(TPromptKind::Notice, tx::kDirsMissing);
    QTest::mouseClick(ui->BtnImpDirLst, Qt::LeftButton);
    EXPECT_EQ(Shown(ui->ListBox2), std::vector<std::string>{t / "d1"});
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isHidden());

    dialogs.Expect("save", {t / "out"});
    QTest::mouseClick(ui->BtnSaveDirLst, Qt::LeftButton);
    EXPECT_EQ(dialogs.LastSuggested, "dir.lst");
    EXPECT_EQ(ReadFile(t / "out"), t / "d1\r\n");

    dialogs.Expect("open", {t / "absent.lst"});
    prompt.ExpectPart(TPromptKind::Warning, t / "absent.lst");
    QTest::mouseClick(ui->BtnImpFileList, Qt::LeftButton);
}

// "添加文件" on Linux: a "*.*" pattern hides every name without a dot. The real dialog the
// command opens lists Makefile, and choosing it adds it.
TEST_F(Window, AddFilesDialogListsFilesWithoutADot)
{
    WriteFile(t / "Makefile", "");
    WriteFile(t / "a.txt", "");
    TForm1 real(&prompt, nullptr);
    auto seen = WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.nameFilters(), QStringList{"所有文件 (*)"});
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        dialog.setDirectory(QString::fromStdString(t.Path()));
        auto* view = dialog.findChild<QListView*>("listView");
        ASSERT_NE(view, nullptr);
        auto listed = [&](const char* name) {
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                QModelIndex index = view->model()->index(row, 0, view->rootIndex());
                if (index.data().toString() == name)
                    return bool(index.flags() & Qt::ItemIsEnabled);
            }
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return listed("a.txt"); })) << "setup: the dialog lists the folder";
        EXPECT_TRUE(listed("Makefile"));
        // As the user does it: the name clicked, then the Open button.
        QModelIndex makefile;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            if (view->model()->index(row, 0, view->rootIndex()).data().toString() == "Makefile")
                makefile = view->model()->index(row, 0, view->rootIndex());
        view->scrollTo(makefile);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(makefile).center());
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    });
    QTest::mouseClick(real.Form()->Button1, Qt::LeftButton);
    EXPECT_TRUE(*seen);
    EXPECT_EQ(real.FileList().Items(), std::vector<std::string>{t / "Makefile"});
}

// Tab into a list gives it a current row but selects nothing: Delete and the remove
// buttons then remove nothing. A clicked entry is removed.
TEST_F(Window, RemovingActsOnTheSelectionOnly)
{
    WriteFile(t / "a", "");
    WriteFile(t / "b", "");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2");
    dialogs.Expect("files", {t / "a", t / "b"});
    QTest::mouseClick(ui->Button1, Qt::LeftButton);
    prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, false);
    Drop(ui->ListBox2, {Url(t / "d1"), Url(t / "d2")});
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    ui->PageControl1->tabBar()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), ui->ListBox1) << "setup: Tab leads from the tabs to the source list";
    ASSERT_TRUE(ui->ListBox1->selectedItems().isEmpty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QTest::mouseClick(ui->Button2, Qt::LeftButton);
    EXPECT_EQ(Shown(ui->ListBox1), (std::vector<std::string>{t / "a", t / "b"}));

    ui->BtnImpFileList->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), ui->ListBox2) << "setup: Tab leads from the source buttons to the destinations";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QTest::mouseClick(ui->Button4, Qt::LeftButton);
    EXPECT_EQ(Shown(ui->ListBox2), (std::vector<std::string>{t / "d1/", t / "d2/"}));
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isHidden());

    // What the user clicks is what goes.
    auto clickRow = [](QListWidget* box, int row) {
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(row)).center());
    };
    clickRow(ui->ListBox1, 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    EXPECT_EQ(Shown(ui->ListBox1), std::vector<std::string>{t / "a"});
    clickRow(ui->ListBox2, 0);
    QTest::mouseClick(ui->Button4, Qt::LeftButton);
    EXPECT_EQ(Shown(ui->ListBox2), std::vector<std::string>{t / "d2/"});
}

// After the empty-now command the "..." button is disabled; a click on it opens nothing.
TEST_F(Window, DisabledEmptyNowButtonOpensNoMenu)
{
    MakeDirs(t / "d");
    dialogs.Expect("picker", {"ok"}, Pick(t / "d"));
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

    QTest::mouseClick(ui->BtnEmptyDestFolder, Qt::LeftButton);
    ASSERT_TRUE(form->PopupMenu1()->isVisible()) << "the enabled button opens the menu";
    EXPECT_EQ(form->N1()->text().toStdString(), "立即清空（删除）目标文件夹中的原有内容");
    prompt.Expect(TPromptKind::Confirm, "清空（删除）操作是不可撤消（恢复）的，您确这要继续吗？", true)
        .Expect(TPromptKind::Notice, "目标文件夹下的内容已完全删除！");
    form->N1()->trigger();
    form->PopupMenu1()->hide();
    ASSERT_FALSE(ui->BtnEmptyDestFolder->isEnabled());

    QTest::mouseClick(ui->BtnEmptyDestFolder, Qt::LeftButton);
    QTest::mousePress(ui->BtnEmptyDestFolder, Qt::RightButton);
    EXPECT_FALSE(form->PopupMenu1()->isVisible());
}

// The picker keeps its selection in view on the first open, while the folders around it
// load, and on a reopen.
TEST_F(Window, PickerScrollsItsSelectionIntoView)
{
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%03d", i);
        MakeDirs(t / ("many/" + std::string(name)));
    }
    TEnvVar home("HOME", t / "many/d150");
    TForm2& picker = form->Picker();
    QTreeView* tree = picker.Form()->ShellTreeView1;
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    EXPECT_EQ(picker.SelectedPath(), t / "many/d150");
    EXPECT_TRUE(QTest::qWaitFor([&] { return InView(tree, tree->currentIndex()); }));
    QTest::qWait(300); // the folders above it have loaded and been sorted by now
    EXPECT_TRUE(InView(tree, tree->currentIndex()));
    picker.hide();

    picker.SelectPath(t / "many/d010");
    picker.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return InView(tree, tree->currentIndex()); }));
    QTest::qWait(300);
    EXPECT_TRUE(InView(tree, tree->currentIndex()));
    EXPECT_EQ(picker.SelectedPath(), t / "many/d010");

    // Once the user scrolls, the tree is theirs.
    tree->scrollToTop();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    const QModelIndex clicked = tree->currentIndex();
    QTest::qWait(100);
    EXPECT_TRUE(InView(tree, clicked));
    picker.hide();
}

// The picker is a fixed-size dialog whose folder tree shows no root decorations.
TEST_F(Window, PickerIsAFixedDialogWithoutRootDecorations)
{
    TForm2& picker = form->Picker();
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    EXPECT_FALSE(picker.Form()->ShellTreeView1->rootIsDecorated());
    const QSize size = picker.size();
    EXPECT_GE(size.width(), 409);
    EXPECT_GE(size.height(), 391);
    picker.resize(size + QSize(200, 200));
    EXPECT_EQ(picker.size(), size) << "the user cannot resize it";
    EXPECT_EQ(picker.minimumSize(), picker.maximumSize());
    picker.hide();
}

// A folder picked in the tree is added with the exact bytes of its name: decomposed
// accents (as macOS writes them) stay decomposed, Chinese stays UTF-8.
TEST_F(Window, PickerKeepsPathBytesExact)
{
    const std::string decomposed = t / "Cafe\xcc\x81 \xe6\x96\x87\xe6\xa1\xa3"; // "Café 文档", é as e + U+0301
    MakeDirs(decomposed);
    dialogs.Expect("picker", {"ok"}, [&](TForm2& picker) {
        picker.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
        QTreeView* tree = picker.Form()->ShellTreeView1;
        picker.SelectPath(t.Path());
        ASSERT_EQ(picker.SelectedPath(), t.Path()) << "setup: the tree shows the test folder";
        tree->expand(tree->currentIndex());
        QModelIndex child;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (child = tree->model()->index(0, 0, tree->currentIndex())).isValid(); }))
            << "setup: the tree lists the folder";
        tree->scrollTo(child);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(child).center());
        picker.hide();
    });
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    EXPECT_EQ(form->DirList().Items(), std::vector<std::string>{decomposed + "/"});

    // And back: selecting by those bytes finds the folder.
    form->Picker().SelectPath(decomposed);
    EXPECT_EQ(form->Picker().SelectedPath(), decomposed);
}

// The window opens centred with an outer frame of 760 × 570; height it gains goes to the
// two lists; at its smallest (under 480 px) every control is still there, none on another.
TEST_F(Window, SizeAndPlaceOfTheWindow)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_EQ(form->frameGeometry().size(), QSize(760, 570));
    EXPECT_LE((form->frameGeometry().center() - screen.center()).manhattanLength(), 2);

    auto heightOf = [](QWidget* w) { return w->height(); };
    const int list1 = heightOf(ui->ListBox1), list2 = heightOf(ui->ListBox2);
    const int options = heightOf(ui->GroupBox3), progress = heightOf(ui->GroupBox4);
    const int taller = form->height() + 200;
    form->resize(form->width(), taller);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->height() == taller; }));
    QApplication::sendPostedEvents();
    EXPECT_GE(heightOf(ui->ListBox1) + heightOf(ui->ListBox2) - list1 - list2, 195);
    EXPECT_EQ(heightOf(ui->GroupBox3), options);
    EXPECT_EQ(heightOf(ui->GroupBox4), progress);

    EXPECT_LE(form->minimumHeight(), 480);
    form->resize(form->width(), form->minimumHeight());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->height() == form->minimumHeight(); }));
    QApplication::sendPostedEvents();
    const QRect inside = form->rect();
    std::vector<QWidget*> controls = {ui->ListBox1, ui->ListBox2, ui->BtnCopy, ui->ProgressBar1, ui->CheckBox1,
                                      ui->RbRename};
    for (QWidget* group : {ui->GroupBox1, ui->GroupBox2})
        for (auto* button : group->findChildren<QPushButton*>())
            controls.push_back(button);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const QRect a(controls[i]->mapTo(form.get(), QPoint(0, 0)), controls[i]->size());
        EXPECT_TRUE(inside.contains(a)) << controls[i]->objectName().toStdString() << " is cut off";
        EXPECT_GT(a.height(), 20) << controls[i]->objectName().toStdString();
        for (std::size_t j = 0; j < i; ++j) {
            const QRect b(controls[j]->mapTo(form.get(), QPoint(0, 0)), controls[j]->size());
            EXPECT_FALSE(a.intersects(b)) << controls[i]->objectName().toStdString() << " covers "
                                          << controls[j]->objectName().toStdString();
        }
    }
}

// A screen smaller than the window (scale 2 on 1366 × 900 leaves 683 × 450): the frame fits
// the screen, title bar and left edge on it.
TEST(WindowPlace, FrameFitsASmallScreen)
{
    EXPECT_EQ(CentredFrame({760, 570}, {560, 420}, QRect(0, 0, 683, 450)), QRect(0, 0, 683, 450));
    EXPECT_EQ(CentredFrame({760, 570}, {560, 420}, QRect(0, 0, 1366, 900)), QRect(303, 165, 760, 570));
    EXPECT_EQ(CentredFrame({760, 570}, {560, 500}, QRect(0, 30, 683, 420)), QRect(0, 30, 683, 500));
}

// The import notice keeps its text and lists the folders that are gone in its details.
TEST_F(Window, ImportNoticeNamesTheMissingFolders)
{
    MakeDirs(t / "d1");
    WriteFile(t / "in.lst", t / "d1\r\n" + t / "gone\r\n" + t / "also gone\r\n");
    TForm1 real(nullptr, &dialogs);
    dialogs.Expect("open", {t / "in.lst"});
    auto seen = WhenOpen<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle().toStdString(), "Fanout");
        EXPECT_EQ(box.text().toStdString(), "列表文件中所保存某些目录已不存在，未能导入。");
        EXPECT_EQ(box.icon(), QMessageBox::Information);
        const std::string details = box.detailedText().toStdString();
        EXPECT_NE(details.find(t / "gone"), std::string::npos) << details;
        EXPECT_NE(details.find(t / "also gone"), std::string::npos) << details;
        EXPECT_EQ(details.find(t / "d1"), std::string::npos) << details;
        ASSERT_NE(box.button(QMessageBox::Ok), nullptr);
        QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(real.Form()->BtnImpDirLst, Qt::LeftButton);
    EXPECT_TRUE(*seen);
    EXPECT_EQ(real.DirList().Items(), std::vector<std::string>{t / "d1"});
}

// Files and folders named on the command line (Exec=fanout %F) join the source list as a
// drop would add them: the drive notice for "/", no trailing "/" added, no duplicate check.
TEST_F(Window, CommandLineSourcesAreAddedAsIfDropped)
{
    WriteFile(t / "a.txt", "");
    MakeDirs(t / "x");
    const std::string odd = t / std::string("bad\xff");
    WriteFile(odd, "");
    char* before = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(t.Path().c_str()), 0);
    prompt.Expect(TPromptKind::Notice, "不能对整个驱动器（磁盘）进行复制！");
    const std::string url =
        "file://" + QByteArray::fromStdString(t / "a.txt").toPercentEncoding("/").toStdString();
    form->AddCommandLineSources({"/", "a.txt", t / "x", "./x/", url, odd});
    EXPECT_EQ(::chdir(before), 0);
    std::free(before);
    EXPECT_EQ(form->FileList().Items(),
              (std::vector<std::string>{t / "a.txt", t / "x", t / "x/", t / "a.txt", odd}));
    EXPECT_EQ(ui->ListBox1->count(), 5);
}

// Short messages stay on one line: the box is wide enough not to break their words. CTest
// also runs this on a screen 683 px wide (as 1366 px at scale 2), where Qt's own width
// for a message box would split the warning after 18 of its 27 characters.
TEST_F(Window, MessageBoxesKeepShortTextsOnOneLine)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    TQtPrompt real(form.get());
    auto oneLine = [](QMessageBox& box) {
        auto* label = box.findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return label->height() > 0; }));
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing()) << label->text().toStdString();
    };
    auto seen = WhenOpen<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.text().toStdString(), "添加包括选定文件夹下的所有子文件夹吗？");
        oneLine(box);
        box.button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(real.AskYesNo(tx::kAskSubfolders));
    EXPECT_TRUE(*seen);
    seen = WhenOpen<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.text().toStdString(), "文件/home/user/文档/report-2024.pdf已存在，是否覆盖？");
        oneLine(box);
        box.button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(real.AskYesNo(tx::AskOverwrite("/home/user/文档/report-2024.pdf")));
    EXPECT_TRUE(*seen);
    seen = WhenOpen<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.text().toStdString(), "清空（删除）操作是不可撤消（恢复）的，您确这要继续吗？");
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::No));
        oneLine(box);
        box.button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(real.ConfirmWarning(tx::kEmptyWarning));
    EXPECT_TRUE(*seen);
}

// Qt's own texts follow the window's language, chosen from the locale as gettext does.
TEST(Language, ChosenFromTheLocale)
{
    struct TRow {
        std::map<std::string, std::string> Env;
        TUiLanguage Expected;
    };
    const TRow rows[] = {
        {{}, TUiLanguage::Chinese},
        {{{"LANG", "C"}}, TUiLanguage::Chinese},
        {{{"LANG", "POSIX"}}, TUiLanguage::Chinese},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, TUiLanguage::Chinese}, // LANGUAGE is not used in C
        {{{"LANG", "zh_CN.UTF-8"}}, TUiLanguage::Chinese},
        {{{"LANG", "de_DE.UTF-8"}}, TUiLanguage::Chinese},
        {{{"LANG", "en_US.UTF-8"}}, TUiLanguage::English},
        {{{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, TUiLanguage::English},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}}, TUiLanguage::Chinese},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "C"}}, TUiLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en"}}, TUiLanguage::English},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de:en"}}, TUiLanguage::English},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:zh_CN:en"}}, TUiLanguage::Chinese},
    };
    for (const TRow& row : rows) {
        auto env = [&](const char* name) -> const char* {
            auto it = row.Env.find(name);
            return it == row.Env.end() ? nullptr : it->second.c_str();
        };
        std::string shown;
        for (auto& [k, v] : row.Env)
            shown += k + "=" + v + " ";
        EXPECT_EQ(UiLanguage(env), row.Expected) << shown;
    }
}

// With Qt's Chinese translation the standard buttons and the file dialogs read Chinese;
// in English nothing is loaded and Qt's built-in English stays.
TEST(Language, QtTextsInChinese)
{
    QTranslator none;
    EXPECT_FALSE(LoadQtTranslation(none, TUiLanguage::English));
    EXPECT_TRUE(none.isEmpty());

    QTranslator chinese;
    ASSERT_TRUE(LoadQtTranslation(chinese, TUiLanguage::Chinese))
        << "setup: qtbase_zh_CN.qm is not in " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()
        << " (Debian package qt6-translations-l10n)";
    QApplication::installTranslator(&chinese);
    {
        QMessageBox box(QMessageBox::Question, "Fanout", "?",
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(Shown(box.button(QMessageBox::Yes)), "是(Y)");
        EXPECT_EQ(Shown(box.button(QMessageBox::No)), "否(N)");
        EXPECT_EQ(Shown(box.button(QMessageBox::Ok)), "确定");
        EXPECT_EQ(Shown(box.button(QMessageBox::Cancel)), "取消");
        QFileDialog dialog;
        SetUpFilesDialog(dialog);
        EXPECT_EQ(dialog.windowTitle().toStdString(), "打开");
        auto* type = dialog.findChild<QLabel*>("fileTypeLabel");
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->text().toStdString(), "文件类型：");
    }
    QApplication::removeTranslator(&chinese);
}

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
