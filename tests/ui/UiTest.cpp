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

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <cstdlib>
#include <deque>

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

    p->ComboBox1->lineEdit()->clear();
    QTest::keyClicks(p->ComboBox1->lineEdit(), "1a2");
    EXPECT_EQ(p->ComboBox1->currentText(), "12");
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
    // A slow disk: each in-kernel copy call moves 64 KiB and takes 30 ms.
    struct SlowDisk : ISysCalls {
        ssize_t CopyFileRange(int in, int out, size_t n) override
        {
            QTest::qSleep(30);
            return ISysCalls::CopyFileRange(in, out, std::min<size_t>(n, 64 * 1024));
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
    QTRY_VERIFY(!form->isVisible()); // the deferred close happens once the run has ended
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

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
