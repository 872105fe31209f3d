// The real window driven through its controls, with every message box and dialog
// scripted: an unexpected prompt fails the test instead of opening a modal box.
#include "ContentHash.h"
#include "DestinationsView.h"
#include "DrivesRow.h"
#include "Desktop.h"
#include "Dialogs.h"
#include "ListFile.h"
#include "Settings.h"
#include "SingleInstance.h"
#include "SysCalls.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "UserTexts.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include "Language.h"
#include "PathText.h"
#include "QtPrompt.h"
#include "PreviewBox.h"
#include "ReportBox.h"
#include "RunController.h"
#include "RunTexts.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QHeaderView>
#include <QTableView>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTranslator>
#include <QTreeView>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <ctime>
#include <deque>
#include <map>
#include <random>
#include <cstring>
#include <sys/mount.h>
#include <set>
#include <thread>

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

// The empty-now command as the user meets it: the preview of what would go (closed with
// OK), then the warning from prompt's script, and whatever follows it.
template <class Prompt> void EmptyNowThroughPreview(fanout::ui::TForm1& form, Prompt& prompt)
{
    auto previewed = WhenOpen<TReportBox>([](TReportBox& box) {
        EXPECT_EQ(box.Text()->text().toStdString(), texts::kEmptyPreviewHead);
        QTest::mouseClick(box.OkButton(), Qt::LeftButton);
    });
    form.N1()->trigger();
    QTRY_VERIFY(*previewed);
    QTRY_VERIFY(prompt.Done());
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

// The prompt of the window's tests: the messages and questions the test expects, in
// order, each answered from the script; anything else fails the test, and so does a call
// that does not come on the window's thread (a run's worker waits while its question is
// answered there). A step may act while its box would be open.
class TWindowPrompt : public IWindowPrompt {
public:
    ~TWindowPrompt() override
    {
        for (const auto& left : script_)
            ADD_FAILURE() << "expected prompt never came: " << (left.Texts.empty() ? "" : left.Texts.front());
    }
    TWindowPrompt& Expect(TPromptKind kind, const std::string& text, bool answer = false,
                          std::function<void()> during = {})
    {
        script_.push_back({kind, {text}, false, answer, std::nullopt, std::move(during)});
        return *this;
    }
    TWindowPrompt& ExpectPart(TPromptKind kind, const std::string& part, bool answer = false,
                              std::function<void()> during = {})
    {
        script_.push_back({kind, {part}, true, answer, std::nullopt, std::move(during)});
        return *this;
    }
    // The same-name question with its four answers; its text is one of texts.
    TWindowPrompt& ExpectAll(std::vector<std::string> texts, TAnswer answer, std::function<void()> during = {})
    {
        script_.push_back({TPromptKind::Ask, std::move(texts), false, false, answer, std::move(during)});
        return *this;
    }
    bool Done() const { return script_.empty(); }

    void Notice(const std::string& text) override { Take(TPromptKind::Notice, false, text); }
    void NoticeDetails(const std::string& text, const std::string& details) override
    {
        LastDetails = details;
        Take(TPromptKind::Notice, false, text);
    }
    // A Yes/No/Cancel question answers Cancel.
    TWindowPrompt& ExpectCancel(const std::string& text)
    {
        script_.push_back({TPromptKind::Ask, {text}, false, false, std::nullopt, {}, true});
        return *this;
    }
    bool AskYesNo(const std::string& text) override
    {
        TStep step = Take(TPromptKind::Ask, false, text);
        EXPECT_FALSE(step.Cancel) << "a Yes/No question where Cancel was expected: " << text;
        return step.Answer;
    }
    std::optional<bool> AskYesNoCancel(const std::string& text) override
    {
        TStep step = Take(TPromptKind::Ask, false, text);
        return step.Cancel ? std::nullopt : std::optional<bool>(step.Answer);
    }
    TAnswer AskYesNoAll(const std::string& text) override
    {
        TStep step = Take(TPromptKind::Ask, true, text);
        return step.All.value_or(TAnswer::No);
    }
    bool ConfirmWarning(const std::string& text) override { return Take(TPromptKind::Confirm, false, text).Answer; }
    void Warning(const std::string& text, const std::string& details) override
    {
        LastDetails = details;
        Take(TPromptKind::Warning, false, text);
    }
    // The warning's answer says whether its action is chosen.
    bool WarningOffering(const std::string& text, const std::string& details, const std::string& action) override
    {
        LastDetails = details;
        Offered.push_back(action);
        return Take(TPromptKind::Warning, false, text).Answer;
    }
    std::vector<std::string> Offered; // the actions warnings offered

    std::vector<std::string> Seen; // every text shown, in order
    std::string LastDetails;       // of the last notice or warning with details

private:
    struct TStep {
        TPromptKind Kind;
        std::vector<std::string> Texts;
        bool Partial = false;
        bool Answer = false;
        std::optional<TAnswer> All; // a same-name question
        std::function<void()> During;
        bool Cancel = false; // the answer of a Yes/No/Cancel question
    };
    TStep Take(TPromptKind kind, bool all, const std::string& text)
    {
        Seen.push_back(text);
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << "prompt off the window's thread: " << text;
        if (script_.empty()) {
            ADD_FAILURE() << "unexpected prompt: " << text;
            return {};
        }
        TStep step = std::move(script_.front());
        script_.pop_front();
        EXPECT_EQ(static_cast<int>(step.Kind), static_cast<int>(kind)) << "for prompt: " << text;
        EXPECT_EQ(step.All.has_value(), all) << (all ? "a same-name question where a Yes/No question was expected: "
                                                     : "a Yes/No question where the same-name question was expected: ")
                                              << text;
        bool matched = false;
        for (const std::string& expected : step.Texts)
            matched = matched || (step.Partial ? text.find(expected) != std::string::npos : text == expected);
        EXPECT_TRUE(matched) << "prompt: " << text << "\nexpected" << (step.Partial ? " a part: " : ": ")
                             << (step.Texts.empty() ? "" : step.Texts.front());
        if (step.During)
            step.During();
        return step;
    }
    std::deque<TStep> script_;
};

// A disk for runs that are stopped or closed halfway: each data write from the run's
// threads (never from the window's) moves at most 64 KiB, may take a while, and the Nth
// one waits until the test opens the gate (at most 20 s, so a fault cannot hang the test).
// SyncFs is counted.
class TGatedDisk : public ISysCalls {
public:
    explicit TGatedDisk(int holdAt = 0, int delayMs = 0) : holdAt_(holdAt), delayMs_(delayMs) {}
    std::atomic<bool> Held{false};
    std::atomic<bool> Open{false};
    std::atomic<int> Writes{0};
    std::atomic<int> Syncs{0};
    std::atomic<bool> OffTheWindowThread{true};
    std::atomic<int> UnlinksToHold{0}; // > 0: the emptying waits at that unlink instead
    // Every write from the held one on waits too, so no other destination runs to its end
    // while the test acts.
    std::atomic<bool> HoldEveryWriteFrom{false};

    ssize_t Write(int fd, const void* buf, size_t n) override { return ISysCalls::Write(fd, buf, Pass(n)); }
    ssize_t PWrite(int fd, const void* buf, size_t n, off_t at) override
    {
        return ISysCalls::PWrite(fd, buf, Pass(n), at);
    }
    ssize_t CopyFileRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) override
    {
        return ISysCalls::CopyFileRange(in, inOffset, out, outOffset, Pass(n));
    }
    int SyncFs(int fd) override
    {
        ++Syncs;
        return ISysCalls::SyncFs(fd);
    }
    int UnlinkAt(int dirFd, const char* path, int flags) override
    {
        if (!OnWindowThread() && UnlinksToHold > 0 && --UnlinksToHold == 0)
            Hold();
        return ISysCalls::UnlinkAt(dirFd, path, flags);
    }

private:
    bool OnWindowThread() const { return std::this_thread::get_id() == window_; }
    void Hold()
    {
        Held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Open && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    size_t Pass(size_t n)
    {
        if (OnWindowThread())
            return n;
        if (delayMs_)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
        const int write = ++Writes;
        if (write == holdAt_ || (HoldEveryWriteFrom && holdAt_ > 0 && write > holdAt_))
            Hold();
        return std::min<size_t>(n, 64 * 1024);
    }
    const int holdAt_;
    const int delayMs_;
    const std::thread::id window_ = std::this_thread::get_id();
};

// Installs calls for the scope.
struct TSysCallsInUse {
    explicit TSysCallsInUse(ISysCalls& calls) { SetSysCalls(&calls); }
    ~TSysCallsInUse() { SetSysCalls(nullptr); }
};

// The desktop as the window's tests see it: every call recorded.
class TRecordingDesktop : public IDesktop {
public:
    void LauncherEntry(const TLauncherState& state) override { Launcher.push_back(state); }
    void Notify(const std::string& summary, const std::string& body) override { Notes.push_back({summary, body}); }
    std::vector<TLauncherState> Launcher;
    std::vector<std::pair<std::string, std::string>> Notes;
};

// Every path below folder, files and folders, relative to it.
std::vector<std::string> TreeOf(const std::string& folder, const std::string& below = "")
{
    std::vector<std::string> out;
    for (const std::string& name : Names(folder + "/" + below)) {
        const std::string rel = below.empty() ? name : below + "/" + name;
        out.push_back(rel);
        struct stat st {};
        if (::lstat((folder + "/" + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            for (const std::string& deeper : TreeOf(folder, rel))
                out.push_back(deeper);
    }
    return out;
}

bool IsPartialName(const std::string& rel)
{
    const std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    return name.starts_with(".fanout-partial-");
}

// A destination's own line of the closing summary up to its figures that vary (bytes
// and time): "<dest>：新建 2，替换 0，跳过 0，编号 0，失败 0，共 ".
std::string SummaryHead(const std::string& dest, const TDestinationTally& t)
{
    return dest + "：新建 " + std::to_string(t.Copied) + "，替换 " + std::to_string(t.Replaced) + "，跳过 " +
           std::to_string(t.Skipped) + "，编号 " + std::to_string(t.Renamed) + "，失败 " + std::to_string(t.Failed) +
           "，共 ";
}

// The line of details that begins with head, or "".
std::string LineStartingWith(const std::string& details, const std::string& head)
{
    std::size_t at = 0;
    while (at < details.size()) {
        const std::size_t end = std::min(details.find('\n', at), details.size());
        const std::string line = details.substr(at, end - at);
        if (line.starts_with(head))
            return line;
        at = end + 1;
    }
    return {};
}

// The warning of the empty-now command for folders with the items each holds.
// The total is theirs unless given.
std::string EmptyNowText(const std::vector<std::pair<std::string, int>>& folders, const std::string& more = "",
                         int total = -1)
{
    const bool summed = total < 0;
    total = summed ? 0 : total;
    std::string lines;
    for (const auto& [folder, items] : folders) {
        total += summed ? items : 0;
        lines += folder + "（" + std::to_string(items) + " 项）\n";
    }
    return "将删除以下文件夹中的全部内容，共 " + std::to_string(total) + " 项（文件夹本身保留）：\n" + lines + more +
           tx::kEmptyWarning;
}

// A local time as a file's modification time.
void SetLocalMTime(const std::string& path, int year, int month, int day, int hour, int minute, int second)
{
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    const struct timespec times[2] = {{std::mktime(&parts), 0}, {std::mktime(&parts), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The other end of the test's own bus: the launcher's signals and a notification server.
class TBusListener : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<std::pair<QString, QVariantMap>> Updates;
    std::vector<QStringList> Notes; // app name, icon, summary, body, desktop entry
public slots:
    void Update(const QString& app, const QVariantMap& properties) { Updates.emplace_back(app, properties); }
    Q_SCRIPTABLE uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
                             const QString& body, const QStringList&, const QVariantMap& hints, int)
    {
        Notes.push_back({app, icon, summary, body, hints.value("desktop-entry").toString()});
        return 1;
    }
};

class Window : public ::testing::Test {
protected:
    TTempDir t;
    TWindowPrompt prompt;
    TScriptedDialogs dialogs;
    TRecordingDesktop desktop;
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
        form->SetDesktop(&desktop);
        ui = form->Form();
    }
    // Waits until the run, its closing message included, is over.
    bool RunEnds(int ms = 30000)
    {
        return QTest::qWaitFor([&] { return !form->Running(); }, ms);
    }
    // Sources and destinations through the window's own commands.
    void AddSources(const std::vector<Path>& files)
    {
        dialogs.Expect("files", files);
        QTest::mouseClick(ui->Button1, Qt::LeftButton);
    }
    void AddDestinations(const std::vector<std::string>& folders)
    {
        prompt.Expect(TPromptKind::Ask, "添加包括选定文件夹下的所有子文件夹吗？", false);
        std::vector<QUrl> urls;
        for (const std::string& folder : folders)
            urls.push_back(Url(folder));
        Drop(ui->ListBox2, urls);
    }
    void ShowActive()
    {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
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
    ASSERT_TRUE(RunEnds()) << "subfolders are listed on the worker";
    EXPECT_EQ(form->DirList().Items(), (std::vector<std::string>{t / "w/", t / "w/a/", t / "w/b/"}));
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(form->DirList().Items(), (std::vector<std::string>{t / "w/", t / "w/a/", t / "w/b/", t / "w/a/deep/"}));
    EXPECT_EQ(ui->ListBox2->count(), 4);

    // Deleting down to empty hides the button again.
    for (int i = 0; i < 4; ++i) {
        ui->ListBox2->setCurrentRow(0);
        QTest::keyClick(ui->ListBox2, Qt::Key_Delete);
    }
    EXPECT_TRUE(ui->BtnEmptyDestFolder->isHidden());
}

// Subfolders are listed on the worker: the window repaints and takes Stop meanwhile, and
// a stop keeps what was listed so far.
TEST_F(Window, AddingSubfoldersWorksOnTheWorkerAndStops)
{
    for (int i = 0; i < 40; ++i)
        MakeDirs(t / ("w/s" + std::to_string(100 + i)));
    struct TSlowListing : ISysCalls {
        std::atomic<int> listed{0};
        int OpenAt(int dir, const char* name, int flags, mode_t mode) override
        {
            if (flags & O_DIRECTORY) {
                ++listed;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
            return ISysCalls::OpenAt(dir, name, flags, mode);
        }
    } slow;
    TSysCallsInUse calls(slow);
    ShowActive();
    dialogs.Expect("picker", {"ok"}, Pick(t / "w", true));
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    EXPECT_TRUE(form->Running()) << "the click returns while the folders are listed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui->ListBox2->count() >= 3; })) << "the list grows as they are found";
    EXPECT_FALSE(ui->ListBox2->isEnabled());
    EXPECT_FALSE(ui->BtnCopy->isEnabled());
    ASSERT_TRUE(ui->BtnStop->isVisible());
    QTest::mouseClick(ui->BtnStop, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    const auto items = form->DirList().Items();
    EXPECT_GE(items.size(), 3u);
    EXPECT_LT(items.size(), 41u) << "stopped before the end";
    EXPECT_EQ(items.front(), t / "w/");
    EXPECT_EQ(ui->ListBox2->count(), static_cast<int>(items.size()));
    EXPECT_TRUE(ui->ListBox2->isEnabled());
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isHidden());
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
    // The warning names the folder and what would go: sub and sub/x.
    prompt.Expect(TPromptKind::Confirm, EmptyNowText({{t / "d/", 2}}), false);
    EmptyNowThroughPreview(*form, prompt);
    EXPECT_TRUE(Exists(t / "d/sub/x")) << "No touches nothing";
    prompt.Expect(TPromptKind::Confirm, EmptyNowText({{t / "d/", 2}}), true).Expect(TPromptKind::Notice, tx::kEmptyDone);
    EmptyNowThroughPreview(*form, prompt);
    ASSERT_TRUE(RunEnds());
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
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(form->DirList().Items(), (std::vector<std::string>{t / "x/", t / "x/sub/"}));
    QTest::mouseClick(ui->Button7, Qt::LeftButton);

    // A file is no destination: it is named, without the subfolders question, and with
    // nothing added there is nothing to empty.
    prompt.Expect(TPromptKind::Notice, tx::Format(tx::kDropNotFolders, t / "f"));
    Drop(ui->ListBox2, {Url(t / "f")});
    EXPECT_TRUE(form->DirList().empty());
    EXPECT_TRUE(ui->BtnEmptyDestFolder->isHidden());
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
    prompt.Expect(TPromptKind::Notice, "没有需要复制的文件或文件夹!");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_TRUE(ui->BtnCopy->isEnabled());
    EXPECT_TRUE(ui->BtnStop->isHidden()) << "nothing ran";

    WriteFile(t / "x.txt", "data");
    MakeDirs(t / "1");
    MakeDirs(t / "2");
    AddSources({t / "x.txt"});
    AddDestinations({t / "1", t / "2"});

    int progressAtNotice = -1;
    bool buttonAtNotice = false;
    bool stopAtNotice = true;
    prompt.Expect(TPromptKind::Notice, "复制工作完成！", false, [&] {
        progressAtNotice = ui->ProgressBar1->value();
        stopAtNotice = ui->BtnStop->isVisible();
    });
    QObject::connect(ui->ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
        if (v == 100)
            buttonAtNotice = ui->BtnCopy->isEnabled();
    });
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(progressAtNotice, 100) << "the bar is full while the closing notice shows";
    EXPECT_FALSE(buttonAtNotice) << "the button is disabled while the run works";
    EXPECT_FALSE(stopAtNotice) << "no Stop button once the run has ended";
    EXPECT_EQ(ui->ProgressBar1->value(), 0);
    EXPECT_TRUE(ui->BtnCopy->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(ReadFile(t / "1/x.txt"), "data");
    EXPECT_EQ(ReadFile(t / "2/x.txt"), "data");

    // The notice keeps its text; each destination's line is in its details.
    const TRunSummary& summary = form->Controller().LastResult().Summary;
    ASSERT_EQ(summary.Destinations.size(), 2u);
    for (const char* dest : {"1/", "2/"}) {
        const std::string line = LineStartingWith(prompt.LastDetails, t / dest + "：新建 1，替换 0，跳过 0，编号 0，失败 0，共 4 B，用时 ");
        EXPECT_FALSE(line.empty()) << prompt.LastDetails;
        EXPECT_TRUE(line.ends_with(" 秒")) << line;
    }
    EXPECT_EQ(std::count(prompt.LastDetails.begin(), prompt.LastDetails.end(), '\n'), 2) << prompt.LastDetails;
    // The figures the run leaves under the bar.
    EXPECT_EQ(ui->LabelBytes->text().toStdString(), "已复制 8 B / 8 B，项目 2 / 2");
    EXPECT_TRUE(ui->LabelSpeed->text().startsWith("用时 ")) << ui->LabelSpeed->text().toStdString();
    EXPECT_EQ(ui->LabelDestinations->text().toStdString(), "目标 2 / 2 已完成");
    EXPECT_TRUE(ui->LabelCurrent->text().isEmpty());
}

// The run works on a thread of its own: the press of the button returns at once, the
// window keeps answering and painting, its inputs are inactive, and the data are written
// off the window's thread.
TEST_F(Window, TheRunWorksOnAWorkerThread)
{
    WriteFile(t / "big", std::string(1 << 20, 'b'));
    MakeDirs(t / "d");
    AddSources({t / "big"});
    AddDestinations({t / "d"});
    ShowActive();

    struct Watching : TGatedDisk {
        using TGatedDisk::TGatedDisk;
        ssize_t Write(int fd, const void* buf, size_t n) override
        {
            Note();
            return TGatedDisk::Write(fd, buf, n);
        }
        ssize_t PWrite(int fd, const void* buf, size_t n, off_t at) override
        {
            Note();
            return TGatedDisk::PWrite(fd, buf, n, at);
        }
        ssize_t CopyFileRange(int in, off_t* io, int out, off_t* oo, size_t n) override
        {
            Note();
            return TGatedDisk::CopyFileRange(in, io, out, oo, n);
        }
        void Note()
        {
            if (std::this_thread::get_id() == window)
                onWindow = true;
        }
        const std::thread::id window = std::this_thread::get_id();
        std::atomic<bool> onWindow{false};
    } disk(4, 20);
    TSysCallsInUse calls(disk);
    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    EXPECT_TRUE(form->Running()) << "the press returns while the run works";
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); })) << "setup: the run reaches its fourth write";

    // The window answers while the worker is held in the middle of the file.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }));
    EXPECT_NE(form->Controller().WorkerId(), std::thread::id());
    EXPECT_NE(form->Controller().WorkerId(), std::this_thread::get_id());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ui->BtnCopy->isEnabled(); }));
    for (QWidget* input : std::initializer_list<QWidget*>{ui->ListBox1, ui->ListBox2, ui->Button1, ui->Button5,
                                                          ui->Button2, ui->Button6, ui->BtnImpFileList, ui->Button3,
                                                          ui->Button4, ui->Button7, ui->BtnImpDirLst, ui->Rb1, ui->Rb2,
                                                          ui->Rb3, ui->RbRename, ui->CheckBox1, ui->CbFlush,
                                                          ui->CbVerify, ui->CbSkipIdentical, ui->CbChecksums,
                                                          ui->EditChecksums, ui->BtnEmptyDestFolder})
        EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString() << " changes the run's inputs";
    EXPECT_TRUE(ui->BtnSaveFileList->isEnabled()) << "exporting a list changes nothing";
    QTest::mouseClick(ui->Button6, Qt::LeftButton); // would clear the source list
    EXPECT_EQ(form->FileList().size(), 1u);
    // The help tab can be read meanwhile.
    ui->PageControl1->tabBar()->setCurrentIndex(1);
    EXPECT_EQ(ui->PageControl1->currentIndex(), 1);
    EXPECT_TRUE(ui->WebBrowser1->isEnabled());
    ui->PageControl1->tabBar()->setCurrentIndex(0);

    disk.Open = true;
    ASSERT_TRUE(RunEnds());
    EXPECT_FALSE(disk.onWindow) << "data written on the window's thread";
    EXPECT_EQ(ReadFile(t / "d/big").size(), 1u << 20);
    EXPECT_TRUE(ui->BtnCopy->isEnabled());
    EXPECT_TRUE(ui->ListBox1->isEnabled());
    EXPECT_EQ(form->Controller().LastResult().Status, TRunStatus::Done);
}

// The busy cursor shows over the inactive lists and buttons only: never for the whole
// application (it would show over a question box), not over Stop, the figures or the tabs.
TEST_F(Window, BusyCursorOnlyOverTheInactiveControls)
{
    WriteFile(t / "f", std::string(512 * 1024, 'f'));
    MakeDirs(t / "d");
    AddSources({t / "f"});
    AddDestinations({t / "d"});
    ShowActive();
    TGatedDisk disk(2);
    TSysCallsInUse calls(disk);
    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load() && ui->BtnStop->isVisible(); }));

    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A disabled control shows the cursor of the enabled widget it lies in.
    auto cursorOver = [&](QWidget* w) {
        while (w && !w->isWindow() && (!w->isEnabled() || !w->testAttribute(Qt::WA_SetCursor)))
            w = w->parentWidget();
        return w && w->testAttribute(Qt::WA_SetCursor) ? w->cursor().shape() : Qt::ArrowCursor;
    };
    for (QWidget* inactive : std::initializer_list<QWidget*>{ui->ListBox1, ui->ListBox2, ui->Button1, ui->Button3,
                                                             ui->RbRename, ui->CheckBox1, ui->BtnCopy})
        EXPECT_EQ(cursorOver(inactive), Qt::WaitCursor) << inactive->objectName().toStdString();
    for (QWidget* active : std::initializer_list<QWidget*>{ui->BtnStop, ui->ProgressBar1, ui->LabelBytes,
                                                           ui->PageControl1->tabBar(), ui->BtnSaveFileList,
                                                           ui->BtnSaveDirLst, ui->WebBrowser1})
        EXPECT_EQ(cursorOver(active), Qt::ArrowCursor) << active->objectName().toStdString();
    EXPECT_FALSE(form->testAttribute(Qt::WA_SetCursor)) << "not over the whole window";

    disk.Open = true;
    ASSERT_TRUE(RunEnds());
    for (QWidget* group : std::initializer_list<QWidget*>{ui->GroupBox1, ui->GroupBox2, ui->GroupBox3, ui->Panel1})
        EXPECT_FALSE(group->testAttribute(Qt::WA_SetCursor)) << group->objectName().toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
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
    EXPECT_EQ(Shown(ui->ListBox2), std::vector<std::string>{t / "d1/"}) << "shown as every folder is";
    EXPECT_EQ(form->DirList().Items(), std::vector<std::string>{t / "d1"}) << "kept as written";
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isHidden());

    dialogs.Expect("save", {t / "out"});
    QTest::mouseClick(ui->BtnSaveDirLst, Qt::LeftButton);
    EXPECT_EQ(dialogs.LastSuggested, "dir.lst");
    EXPECT_EQ(ReadFile(t / "out"), t / "d1\r\n");

    dialogs.Expect("open", {t / "absent.lst"});
    prompt.ExpectPart(TPromptKind::Warning, t / "absent.lst");
    QTest::mouseClick(ui->BtnImpFileList, Qt::LeftButton);
    ASSERT_TRUE(RunEnds()) << "a list is imported on the worker";
    EXPECT_TRUE(prompt.Done());

    // A long list: imported on the worker, shown a slice at a time, all of it in the end.
    std::string lines;
    for (int i = 0; i < 5000; ++i) {
        WriteFile(t / ("many" + std::to_string(i)), "");
        lines += t / ("many" + std::to_string(i)) + "\n";
    }
    WriteFile(t / "many.lst", lines);
    dialogs.Expect("open", {t / "many.lst"});
    QTest::mouseClick(ui->BtnImpFileList, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(form->FileList().size(), 5000u);
    QTRY_COMPARE(ui->ListBox1->count(), 5000);
    EXPECT_EQ(ui->ListBox1->item(4999)->text().toStdString(), t / "many4999");
    EXPECT_EQ(ui->LabelSourceCount->text().toStdString(), tx::Format(tx::kCountSources, "5000"));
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
    prompt.Expect(TPromptKind::Confirm, EmptyNowText({{t / "d/", 0}}), true)
        .Expect(TPromptKind::Notice, "目标文件夹下的内容已完全删除！");
    form->PopupMenu1()->hide();
    EmptyNowThroughPreview(*form, prompt);
    ASSERT_TRUE(RunEnds());
    ASSERT_FALSE(ui->BtnEmptyDestFolder->isEnabled());

    QTest::mouseClick(ui->BtnEmptyDestFolder, Qt::LeftButton);
    QTest::mousePress(ui->BtnEmptyDestFolder, Qt::RightButton);
    EXPECT_FALSE(form->PopupMenu1()->isVisible());
}

// Waits until the tree's model has loaded folder's rows and sorted them (its first row
// comes first in name order): after that nothing more arrives that could move the view.
bool LoadedAndSorted(QTreeView* tree, const std::string& folder, int rows)
{
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    if (!model)
        return false;
    return QTest::qWaitFor([&] {
        const QModelIndex at = model->index(QString::fromStdString(folder));
        if (!at.isValid() || model->rowCount(at) != rows || model->canFetchMore(at))
            return false;
        for (int row = 1; row < rows; ++row)
            if (model->fileName(model->index(row - 1, 0, at)) > model->fileName(model->index(row, 0, at)))
                return false;
        return true;
    });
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
    ASSERT_TRUE(LoadedAndSorted(tree, t / "many", 200)); // what could push it out of view
    EXPECT_TRUE(InView(tree, tree->currentIndex()));
    picker.hide();

    picker.SelectPath(t / "many/d010");
    picker.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return InView(tree, tree->currentIndex()); }));
    ASSERT_TRUE(LoadedAndSorted(tree, t / "many", 200));
    EXPECT_TRUE(InView(tree, tree->currentIndex()));
    EXPECT_EQ(picker.SelectedPath(), t / "many/d010");

    // Once the user scrolls, the tree is theirs.
    tree->scrollToTop();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    const QModelIndex clicked = tree->currentIndex();
    QCoreApplication::processEvents(); // whatever the click set off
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
// two lists; at its smallest (under 510 px, which a 1024 × 600 screen with a panel and a
// title bar still holds) every control is still there, none on another.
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

    EXPECT_LE(form->minimumHeight(), 510);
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

// Stop, by the button and by Esc, at moments drawn at random (the seed is printed): each
// destination discards the file it was writing, so no partial file is left and every
// file there is whole; the summary adds up; the window is usable again and a next run
// completes what was left.
TEST_F(Window, StoppedAtRandomMoments)
{
    constexpr int kFiles = 10;
    constexpr std::size_t kSize = 256 * 1024;
    MakeDirs(t / "src");
    for (int i = 0; i < kFiles; ++i)
        WriteFile(t / ("src/f" + std::to_string(i)), std::string(kSize, static_cast<char>('a' + i)));
    WriteFile(t / "single", std::string(kSize, 's'));
    AddSources({t / "src", t / "single"});
    ui->Rb1->setChecked(true); // overwrite: a later run completes what a stop left
    ShowActive();
    std::vector<std::string> dests;
    const std::uint64_t items = 1 + kFiles + 1; // the folder, its files, the single file

    unsigned seed = static_cast<unsigned>(std::random_device{}());
    if (const char* given = std::getenv("FANOUT_TEST_SEED"))
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    std::cout << "[ SEED     ] FANOUT_TEST_SEED=" << seed << '\n';
    std::mt19937 random(seed);
    SCOPED_TRACE("FANOUT_TEST_SEED=" + std::to_string(seed));
    for (int round = 0; round < 4; ++round) {
        // Each write moves 64 KiB: 4 writes a file, 44 a destination; the stop comes in the
        // first half, so the run has more to do when it sees it.
        const int holdAt = std::uniform_int_distribution<int>(1, 60)(random);
        const bool byEsc = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + ", held at write " + std::to_string(holdAt) +
                     (byEsc ? ", Esc" : ", the Stop button"));
        // Fresh destinations, so that what each holds is what this run put there.
        QTest::mouseClick(ui->Button7, Qt::LeftButton);
        dests.clear();
        for (int d = 1; d <= 3; ++d) {
            dests.push_back(t / ("r" + std::to_string(round) + "d" + std::to_string(d)));
            MakeDirs(dests.back());
        }
        AddDestinations(dests);
        TGatedDisk disk(holdAt);
        disk.HoldEveryWriteFrom = true; // else, on a loaded machine, the others may finish first
        TSysCallsInUse calls(disk);
        std::string closing;
        if (byEsc) // Esc asks first; the Stop button stops at once
            prompt.Expect(TPromptKind::Ask, tx::kAskStopRun, true);
        prompt.ExpectPart(TPromptKind::Warning, "复制工作已停止，停在 ", false,
                          [&] { closing = prompt.Seen.back(); });
        QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui->BtnStop->isVisible(); }));
        EXPECT_EQ(ui->BtnStop->text().toStdString(), "停止(&T)");
        EXPECT_TRUE(ui->BtnStop->isEnabled());
        if (byEsc)
            QTest::keyClick(form.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(ui->BtnStop, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Controller().StopRequested(); }));
        EXPECT_FALSE(ui->BtnStop->isEnabled());
        EXPECT_EQ(ui->BtnStop->text().toStdString(), "正在停止……");
        disk.Open = true;
        ASSERT_TRUE(RunEnds());

        const TRunResult& result = form->Controller().LastResult();
        EXPECT_EQ(result.Status, TRunStatus::Stopped);
        // The stop names a source item every time, whichever worker saw the stop first.
        EXPECT_TRUE(result.StoppedAt.starts_with(t / "src") || result.StoppedAt == t / "single") << result.StoppedAt;
        EXPECT_TRUE(closing.starts_with("复制工作已停止，停在 " + DisplayPath(result.StoppedAt) + "。")) << closing;
        EXPECT_TRUE(closing.find("\n已处理 ") != std::string::npos &&
                    closing.find("；正在复制的文件已丢弃，没有留下不完整的文件。") != std::string::npos)
            << closing;
        ASSERT_EQ(result.Summary.Destinations.size(), dests.size());
        for (std::size_t i = 0; i < dests.size(); ++i) {
            const TDestinationTally& tally = result.Summary.Destinations[i];
            EXPECT_EQ(tally.Copied + tally.Replaced + tally.Skipped + tally.Renamed + tally.Failed + tally.NotDone,
                      items)
                << dests[i];
            EXPECT_EQ(tally.Failed, 0u);
            std::uint64_t whole = 0, folders = 0;
            for (const std::string& rel : TreeOf(dests[i])) {
                EXPECT_FALSE(IsPartialName(rel)) << dests[i] << "/" << rel;
                const std::string path = dests[i] + "/" + rel;
                if (IsFolder(path)) {
                    ++folders;
                    continue;
                }
                const std::string source = rel == "single" ? t / "single" : t / rel;
                EXPECT_EQ(ReadFile(path), ReadFile(source)) << path << " is not whole";
                ++whole;
            }
            EXPECT_EQ(whole + folders, tally.Copied) << dests[i] << ": what is there is what the summary says";
            // The destination's line in the details, with what was not done.
            const std::string line = LineStartingWith(prompt.LastDetails, SummaryHead(dests[i] + "/", tally));
            EXPECT_FALSE(line.empty()) << prompt.LastDetails;
            if (tally.NotDone) {
                EXPECT_TRUE(line.ends_with("，未处理 " + std::to_string(tally.NotDone))) << line;
            }
        }
        // The figures count as done only the destinations that got everything.
        std::size_t whole = 0;
        for (const TDestinationTally& tally : result.Summary.Destinations)
            whole += tally.NotDone == 0 ? 1 : 0;
        const QRegularExpressionMatch figures =
            QRegularExpression(QString::fromUtf8("^目标 (\\d+) / 3 已完成$")).match(ui->LabelDestinations->text());
        ASSERT_TRUE(figures.hasMatch()) << ui->LabelDestinations->text().toStdString();
        EXPECT_LE(figures.captured(1).toULongLong(), whole) << ui->LabelDestinations->text().toStdString();
        // Usable again.
        EXPECT_TRUE(ui->BtnCopy->isEnabled());
        EXPECT_TRUE(ui->ListBox1->isEnabled());
        EXPECT_TRUE(ui->BtnStop->isHidden());
        EXPECT_EQ(ui->ProgressBar1->value(), 0);
        EXPECT_FALSE(ui->GroupBox1->testAttribute(Qt::WA_SetCursor));
    }

    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    for (const std::string& d : dests) {
        EXPECT_EQ(ReadFile(d + "/single"), ReadFile(t / "single"));
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(ReadFile(d + "/src/f" + std::to_string(i)), ReadFile(t / ("src/f" + std::to_string(i))));
    }
}

// The stop message names the same kind of thing however the run is made up: the source
// item it stopped at, whether one destination's own copy saw the stop or the copy shared
// by several destinations did.
TEST_F(Window, StopNamesTheSourceWithOneOrSeveralDestinations)
{
    // A file listed as a source, below the size read once for all destinations: one
    // destination copies it on its own, several share one open of it.
    WriteFile(t / "f", std::string(512 * 1024, 'f'));
    AddSources({t / "f"});
    ShowActive();
    for (int count : {1, 3}) {
        SCOPED_TRACE(std::to_string(count) + " destinations");
        QTest::mouseClick(ui->Button7, Qt::LeftButton);
        std::vector<std::string> dests;
        for (int d = 1; d <= count; ++d) {
            dests.push_back(t / ("n" + std::to_string(count) + "d" + std::to_string(d)));
            MakeDirs(dests.back());
        }
        AddDestinations(dests);
        TGatedDisk disk(2); // in the middle of the file
        TSysCallsInUse calls(disk);
        std::string closing;
        prompt.ExpectPart(TPromptKind::Warning, "复制工作已停止，停在 ", false, [&] { closing = prompt.Seen.back(); });
        QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); }, 20000));
        QTest::mouseClick(ui->BtnStop, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Controller().StopRequested(); }));
        disk.Open = true;
        ASSERT_TRUE(RunEnds());
        EXPECT_EQ(form->Controller().LastResult().StoppedAt, t / "f") << "the source, not a destination's copy";
        EXPECT_TRUE(closing.starts_with("复制工作已停止，停在 " + t / "f。")) << closing;
    }
}

// A same-name question reaches the window's thread while the worker waits for it; the
// answers come from the script, one question at a time, in list order.
// Pause and Resume beside Stop: a paused run holds at its next chunk and writes nothing
// more until resumed, then ends as an unpaused run; the speed line says it is paused.
TEST_F(Window, PauseHoldsTheRunUntilResumed)
{
    const std::string data(1 << 20, 'p');
    WriteFile(t / "big", data);
    MakeDirs(t / "d");
    AddSources({t / "big"});
    AddDestinations({t / "d"});
    ShowActive();
    QPushButton* pause = form->findChild<QPushButton*>("BtnPause");
    ASSERT_NE(pause, nullptr);
    EXPECT_TRUE(pause->isHidden()) << "no run, no Pause";
    TGatedDisk disk(2);
    TSysCallsInUse calls(disk);
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    // Held in a write, and the window has heard that the run began.
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load() && pause->isVisible(); }, 20000));
    EXPECT_EQ(pause->text().toStdString(), "暂停(&Q)");
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text().toStdString(), "继续(&Q)");
    EXPECT_EQ(ui->LabelSpeed->text().toStdString(), "已暂停");
    disk.Open = true; // the chunk in progress ends; the next waits at the gate
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Controller().PauseGate().Held() >= 1; }, 20000));
    const int writes = disk.Writes.load();
    EXPECT_EQ(writes, 2);
    EXPECT_FALSE(Exists(t / "d/big")) << "the copy is placed only once whole";
    QTest::qWait(50); // the window keeps answering; the figures it gets still say paused
    EXPECT_EQ(ui->LabelSpeed->text().toStdString(), "已暂停");
    EXPECT_EQ(disk.Writes.load(), writes) << "nothing written while paused";
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text().toStdString(), "暂停(&Q)");
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(form->Controller().LastResult().Status, TRunStatus::Done);
    EXPECT_EQ(ReadFile(t / "d/big"), data);
    EXPECT_TRUE(pause->isHidden());
}

// A stop while paused stops: the paused run wakes, discards the file in progress, ends.
TEST_F(Window, StopWhilePausedStops)
{
    WriteFile(t / "big", std::string(1 << 20, 's'));
    MakeDirs(t / "d");
    AddSources({t / "big"});
    AddDestinations({t / "d"});
    ShowActive();
    QPushButton* pause = form->findChild<QPushButton*>("BtnPause");
    ASSERT_NE(pause, nullptr);
    TGatedDisk disk(2);
    TSysCallsInUse calls(disk);
    prompt.ExpectPart(TPromptKind::Warning, "复制工作已停止，停在 ");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load() && pause->isVisible(); }, 20000));
    QTest::mouseClick(pause, Qt::LeftButton);
    disk.Open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Controller().PauseGate().Held() >= 1; }, 20000));
    QTest::mouseClick(ui->BtnStop, Qt::LeftButton); // no question: the button stops at once
    EXPECT_FALSE(pause->isEnabled()) << "nothing to resume once stopping";
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(form->Controller().LastResult().Status, TRunStatus::Stopped);
    EXPECT_EQ(Names(t / "d"), std::vector<std::string>{});
}

// Esc during a copy asks before stopping: No lets the run go on to its end, Yes stops it
// (StoppedAtRandomMoments); the Stop button asks nothing.
TEST_F(Window, EscAsksBeforeStoppingACopy)
{
    WriteFile(t / "big", std::string(1 << 20, 'e'));
    MakeDirs(t / "d");
    AddSources({t / "big"});
    AddDestinations({t / "d"});
    ShowActive();
    TGatedDisk disk(2);
    TSysCallsInUse calls(disk);
    bool runningAtQuestion = false;
    prompt.Expect(TPromptKind::Ask, tx::kAskStopRun, false, [&] { runningAtQuestion = form->Running(); });
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load() && ui->BtnStop->isVisible(); }, 20000));
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(runningAtQuestion);
    EXPECT_FALSE(form->Controller().StopRequested()) << "No: the run goes on";
    EXPECT_TRUE(ui->BtnStop->isEnabled());
    disk.Open = true;
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(form->Controller().LastResult().Status, TRunStatus::Done);
    EXPECT_EQ(ReadFile(t / "d/big"), std::string(1 << 20, 'e'));
}

// The closing report of a run with failures offers their retry; chosen, a run copies only
// what failed, into the destination where it failed. A stopped run offers none.
TEST_F(Window, RetryTheFailedItems)
{
    MakeDirs(t / "src/sub");
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/sub/b.txt", "b");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2/src/sub/b.txt/in-the-way"); // a folder where the file goes
    AddSources({t / "src"});
    AddDestinations({t / "d1", t / "d2"});
    ui->Rb1->setChecked(true); // overwrite
    prompt.ExpectPart(TPromptKind::Warning, "复制工作已结束，但有 1 项未能完成", true, [&] {
        ::rmdir((t / "d2/src/sub/b.txt/in-the-way").c_str());
        ::rmdir((t / "d2/src/sub/b.txt").c_str());
    });
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt.Done() && !form->Running(); }, 30000));
    EXPECT_EQ(prompt.Offered, std::vector<std::string>{tx::kRetryFailed});
    EXPECT_EQ(ReadFile(t / "d2/src/sub/b.txt"), "b");
    const TRunResult& retried = form->Controller().LastResult();
    EXPECT_EQ(retried.Status, TRunStatus::Done);
    ASSERT_EQ(retried.Summary.Destinations.size(), 1u) << "only the destination where it failed";
    EXPECT_EQ(retried.Summary.Destinations[0].Destination, t / "d2/src/sub/");
    EXPECT_EQ(retried.Summary.Destinations[0].Copied, 1u);
    EXPECT_TRUE(ui->BtnCopy->isEnabled());
}

namespace {

// The output of a shell command, less its last newline; empty when it failed.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe))
            out += buf;
        if (::pclose(pipe) != 0)
            out.clear();
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A stick: a loop device of one of the images ui_drives_test.sh made, plugged in through
// UDisks2 for the length of a test, and pulled out after.
class TStick {
public:
    // readOnly: plugged in as a stick that cannot be written to.
    explicit TStick(const std::string& name, bool readOnly = false)
    {
        const std::string line = Output("udisksctl loop-setup --no-user-interaction " +
                                        std::string(readOnly ? "-r " : "") + "-f " +
                                        std::string(std::getenv("FANOUT_TEST_STICKS")) + "/" + name + ".img");
        const std::size_t as = line.rfind(" as ");
        if (as != std::string::npos)
            Device = line.substr(as + 4, line.size() - as - 5); // "... as /dev/loop3."
    }
    ~TStick()
    {
        if (Device.empty())
            return;
        // Cleaning up: a failure here only leaves a loop device for the script's own cleanup.
        if (const std::string mount = MountPoint(); !mount.empty())
            (void)Output("umount -l '" + mount + "'");
        (void)Output("udisksctl loop-delete --no-user-interaction -b " + Device);
    }
    std::string MountPoint() const { return Output("findmnt -n -o TARGET -S " + Device + " | head -1"); }
    bool Mount() const
    {
        return std::system(("udisksctl mount --no-user-interaction -b " + Device + " >/dev/null").c_str()) == 0;
    }
    // Pulled out, as the system sees a stick pulled: lazily unmounted, its device gone.
    bool Pull() const
    {
        const std::string mount = MountPoint();
        return !mount.empty() && std::system(("umount -l '" + mount + "'").c_str()) == 0 &&
               std::system(("udisksctl loop-delete --no-user-interaction -b " + Device).c_str()) == 0;
    }
    std::string Device;
};

// The drive tests need the real UDisks2, which ui_drives_test.sh starts on a bus of its own.
#define NEEDS_STICKS()                                                                                               \
    if (!std::getenv("FANOUT_TEST_STICKS"))                                                                          \
    GTEST_SKIP() << "run by ui_drives_test.sh, which starts UDisks2 on a bus of its own with loop-device sticks"

} // namespace

// Where UDisks2 is not running, the drive commands say so plainly; the window goes on.
TEST_F(Window, DrivesWithoutTheServiceSaySo)
{
    // Qt keeps one system bus a process: this runs in a process of its own (ctest's).
    if (std::getenv("FANOUT_TEST_STICKS"))
        GTEST_SKIP() << "UDisks2 runs here (ui_drives_test.sh)";
    TEnvVar bus("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + t / "no-bus").c_str());
    WriteFile(t / "a.txt", "a");
    AddSources({t / "a.txt"});
    TDrivesRow& row = form->DrivesRow();
    EXPECT_EQ(row.AddButton()->text().toStdString(), "添加可移动磁盘(&1)");
    prompt.Expect(TPromptKind::Warning, tx::kDrivesServiceMissing);
    QTest::mouseClick(row.AddButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row.Adding(); }, 30000));
    EXPECT_TRUE(row.AddButton()->isEnabled());
    EXPECT_EQ(ui->ListBox2->count(), 0);
    prompt.Expect(TPromptKind::Warning, tx::kDrivesServiceMissing);
    QTest::mouseClick(row.WatchButton(), Qt::LeftButton);
    EXPECT_FALSE(row.Watching());
    EXPECT_FALSE(row.WatchButton()->isChecked());
    EXPECT_TRUE(ui->BtnCopy->isEnabled());
}

// Add removable drives: each offered stick, mounted or not, as its mount point with its
// label and size beside it; a loop device not of this test's images is no drive. The
// drives are listed and mounted off the window's thread.
TEST_F(Window, DrivesAddedWithTheirLabels)
{
    NEEDS_STICKS();
    TStick a("A"), b("B");
    ASSERT_FALSE(a.Device.empty());
    ASSERT_FALSE(b.Device.empty());
    ASSERT_TRUE(a.Mount());
    WriteFile(t / "a.txt", "a");
    AddSources({t / "a.txt"});
    TDrivesRow& row = form->DrivesRow();
    QTest::mouseClick(row.AddButton(), Qt::LeftButton);
    // Listed and mounted off the window's thread: meanwhile the window goes on, and the
    // two buttons wait.
    if (row.Adding()) {
        EXPECT_FALSE(row.AddButton()->isEnabled());
        EXPECT_FALSE(row.WatchButton()->isEnabled());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row.Adding(); }, 30000));
    EXPECT_TRUE(row.AddButton()->isEnabled());
    EXPECT_TRUE(row.WatchButton()->isEnabled());
    ASSERT_FALSE(b.MountPoint().empty()) << "the stick that was not mounted is mounted";
    const std::vector<std::string> shown = Shown(ui->ListBox2);
    ASSERT_EQ(shown.size(), 2u);
    std::set<std::string> want = {a.MountPoint() + "/    STICKA，48.0 MiB", b.MountPoint() + "/    STICKB，48.0 MiB"};
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), want);
    EXPECT_EQ(form->DirList().size(), 2u);
}

// Copy to each drive as it is plugged in: with emptying first, one warning naming the
// sticks there now; the stick there and one plugged in later each get the files, emptied
// first, and are unmounted after; the counts say two done.
TEST_F(Window, DrivesCopiedAsPluggedIn)
{
    NEEDS_STICKS();
    TStick c("C");
    ASSERT_FALSE(c.Device.empty());
    ASSERT_TRUE(c.Mount());
    WriteFile(c.MountPoint() + "/old.txt", "old");
    MakeDirs(t / "docs");
    WriteFile(t / "docs/handout.txt", "handout");
    AddSources({t / "docs"});
    ui->CheckBox1->setChecked(true); // empty first (its own warning is the box's)
    ShowActive();
    TDrivesRow& row = form->DrivesRow();
    prompt.ExpectPart(TPromptKind::Confirm, "现在插入的磁盘：\nSTICKC，48.0 MiB (" + c.Device + ")\n", true);
    QTest::mouseClick(row.WatchButton(), Qt::LeftButton);
    ASSERT_TRUE(row.Watching());
    EXPECT_EQ(row.WatchButton()->text().toStdString(), "结束插入即复制(&2)");
    EXPECT_FALSE(ui->BtnCopy->isEnabled()) << "the mode runs instead";
    TStick d("D");
    ASSERT_FALSE(d.Device.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.DrivesDone() + row.DrivesFailed() == 2; }, 60000))
        << row.LastLine().toStdString();
    EXPECT_EQ(row.DrivesDone(), 2) << row.LastLine().toStdString();
    EXPECT_TRUE(row.FiguresText().startsWith("插入即复制：完成 2 个磁盘，失败 0 个，正在复制 0 个"))
        << row.FiguresText().toStdString();
    EXPECT_EQ(c.MountPoint(), "") << "unmounted once done";
    EXPECT_EQ(d.MountPoint(), "");
    // The board, in the destination list's place: a row per drive, its label and size
    // beside it, each safe to pull out.
    TDestinationsView& board = form->DestinationsView();
    EXPECT_TRUE(ui->GroupBox2->isAncestorOf(board.Table()));
    ASSERT_EQ(board.Model().rowCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return board.Text(0, TDestinationsView::kState) == "完成，可以拔出" &&
               board.Text(1, TDestinationsView::kState) == "完成，可以拔出";
    })) << "the board shows the last facts of each row within its interval";
    for (int i = 0; i < 2; ++i) {
        const QString destination = board.Text(i, TDestinationsView::kDestination);
        EXPECT_TRUE(destination.contains("STICK")) << destination.toStdString();
        EXPECT_TRUE(destination.contains("48.0 MiB")) << destination.toStdString();
        EXPECT_EQ(board.Text(i, TDestinationsView::kState).toStdString(), "完成，可以拔出");
        EXPECT_EQ(board.Text(i, TDestinationsView::kProgress).toStdString(), "100%");
    }
    EXPECT_FALSE(ui->Button3->isEnabled()) << "the list's commands wait while the board is in its place";
    if (const char* shots = std::getenv("FANOUT_SHOTS_DIR"))
        form->grab().save(QString(shots) + "/board-drives.png");
    QTest::mouseClick(row.WatchButton(), Qt::LeftButton);
    EXPECT_FALSE(row.Watching());
    EXPECT_TRUE(ui->BtnCopy->isEnabled());
    EXPECT_TRUE(ui->ListBox2->isVisible()) << "the list is back once the mode ends";
    EXPECT_TRUE(ui->Button3->isEnabled());
    for (TStick* stick : {&c, &d}) {
        ASSERT_TRUE(stick->Mount());
        EXPECT_EQ(ReadFile(stick->MountPoint() + "/docs/handout.txt"), "handout");
        EXPECT_FALSE(Exists(stick->MountPoint() + "/old.txt")) << "emptied first";
    }
}

// A stick that cannot be written to, plugged in while the mode runs, has its row on the
// board, left out with why, and counts neither as done nor as failed; the line of the
// drives row names it.
TEST_F(Window, DrivesLeftOutReadOnlyOnTheBoard)
{
    NEEDS_STICKS();
    WriteFile(t / "a.txt", "a");
    AddSources({t / "a.txt"});
    ShowActive();
    TDrivesRow& row = form->DrivesRow();
    QTest::mouseClick(row.WatchButton(), Qt::LeftButton);
    ASSERT_TRUE(row.Watching());
    TStick a("A", true);
    ASSERT_FALSE(a.Device.empty());
    TDestinationsView& board = form->DestinationsView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.Model().rowCount() == 1; }, 30000))
        << row.LastLine().toStdString();
    EXPECT_EQ(board.Text(0, TDestinationsView::kState).toStdString(), "未使用：磁盘是只读的");
    const QString destination = board.Text(0, TDestinationsView::kDestination);
    EXPECT_TRUE(destination.startsWith("STICKA，48.0 MiB")) << destination.toStdString();
    EXPECT_EQ(row.LastLine().toStdString(), "STICKA（" + a.Device + "）：未使用：磁盘是只读的");
    EXPECT_EQ(row.DrivesDone(), 0);
    EXPECT_EQ(row.DrivesFailed(), 0);
    EXPECT_EQ(row.DrivesCopying(), 0);
    QTest::mouseClick(row.WatchButton(), Qt::LeftButton);
    EXPECT_FALSE(row.Watching());
}

// In plug-in mode at the window's first size, in Chinese as in English, the board takes the
// destination list's place: the drives' line under the commands stays two lines however
// long the last drive's line, where a wrapped one took the height the board needed.
TEST_F(Window, DrivesBoardTakesTheListsPlaceInBothLanguages)
{
    NEEDS_STICKS();
    tx::BindCatalogue();
    struct TBack {
        ~TBack() { tx::UseLanguage(TLanguage::Chinese); }
    } back;
    WriteFile(t / "handout.txt", "handout");
    for (TLanguage language : {TLanguage::Chinese, TLanguage::English}) {
        SCOPED_TRACE(language == TLanguage::Chinese ? "zh" : "en");
        tx::UseLanguage(language);
        form.reset();
        Open();
        form->resize(kFrameSize);
        ShowActive();
        AddSources({t / "handout.txt"});
        TStick a("A");
        ASSERT_FALSE(a.Device.empty());
        TDrivesRow& row = form->DrivesRow();
        QTest::mouseClick(row.WatchButton(), Qt::LeftButton);
        ASSERT_TRUE(row.Watching());
        ASSERT_TRUE(QTest::qWaitFor([&] { return row.DrivesDone() + row.DrivesFailed() == 1; }, 60000))
            << row.LastLine().toStdString();
        TDestinationsView& board = form->DestinationsView();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ui->GroupBox2->isAncestorOf(board.Table()) && board.Table()->isVisible(); }))
            << "the board is in the list's place";
        // Two lines, never wrapped (a Chinese line is taller than the font's own spacing).
        const QLabel& figures = *row.Figures();
        EXPECT_FALSE(figures.wordWrap());
        EXPECT_EQ(figures.text().count('\n'), 1) << figures.text().toStdString();
        EXPECT_LT(figures.height(), 3 * figures.fontMetrics().lineSpacing()) << row.FiguresText().toStdString();
        if (const char* shots = std::getenv("FANOUT_SHOTS_DIR"))
            form->grab().save(QString("%1/board-drives-%2.png").arg(shots, language == TLanguage::Chinese ? "zh" : "en"));
        QTest::mouseClick(row.WatchButton(), Qt::LeftButton);
        EXPECT_FALSE(row.Watching());
    }
}

// In English, at the window's first size, the speed line shows whole, its time left too
// (beside the count of destinations it was cut after the speed), and so does that count.
TEST_F(Window, SpeedAndTimeLeftFitInEnglishAtTheFirstSize)
{
    tx::BindCatalogue();
    tx::UseLanguage(TLanguage::English);
    struct TBack {
        ~TBack() { tx::UseLanguage(TLanguage::Chinese); }
    } back;
    form.reset();
    Open();
    form->resize(kFrameSize);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    TRunProgress p;
    p.Seconds = 100;
    p.BytesDone = 889'000'000; // 8.48 MiB/s
    p.BytesTotal = 100 * p.BytesDone; // hours left
    p.PerDestination.resize(100);
    p.DestinationsDone = 99;
    const QString speed = QString::fromStdString(SpeedFigures(p));
    const QString count = QString::fromStdString(DestinationFigures(p));
    ASSERT_TRUE(speed.startsWith("Speed 8.48 MiB/s, ") && speed.endsWith(" left")) << speed.toStdString();
    for (auto [label, text] : {std::pair{ui->LabelSpeed, speed}, std::pair{ui->LabelDestinations, count}}) {
        label->setText(text);
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(text)) << text.toStdString();
    }
    // The bytes and items of a long run read whole, in the lines the label has.
    p.BytesDone = 888u << 20;
    p.BytesTotal = 1023u << 20;
    p.FilesDone = 78888;
    p.FilesTotal = 108888;
    const QString bytes = QString::fromStdString(BytesFigures(p));
    ASSERT_EQ(bytes.toStdString(), "Copied 888 MiB of 1023 MiB, items 78888 of 108888");
    ui->LabelBytes->setText(bytes);
    const QRect room = ui->LabelBytes->contentsRect();
    const QRect needed = ui->LabelBytes->fontMetrics().boundingRect(room, Qt::TextWordWrap, bytes);
    EXPECT_LE(needed.height(), room.height()) << "cut: " << bytes.toStdString();
    EXPECT_LE(needed.width(), room.width()) << "cut: " << bytes.toStdString();
}

// The board at the window's first size, in both languages, with 6 destinations and 100:
// every header reads whole, each row shows its last folder, the 6 rows all show, and the
// options that cannot change meanwhile fold away for it (back once the run is over).
TEST_F(Window, TheBoardReadsWellAtTheFirstSize)
{
    tx::BindCatalogue();
    struct TBack {
        ~TBack() { tx::UseLanguage(TLanguage::Chinese); }
    } back;
    WriteFile(t / "handout.pdf", std::string(300 * 1024, 'h')); // five writes of 64 KiB
    const char* shots = std::getenv("FANOUT_SHOTS_DIR"); // pictures to look at, where asked for
    for (const auto& [language, tag] : {std::pair{TLanguage::Chinese, "zh"}, std::pair{TLanguage::English, "en"}})
        for (int count : {6, 100}) {
            SCOPED_TRACE(std::string(tag) + " " + std::to_string(count));
            tx::UseLanguage(language);
            form.reset();
            Open();
            std::vector<std::string> dests;
            for (int i = 1; i <= count; ++i) {
                dests.push_back(t / ("school/year-2026/classes/class-" + std::to_string(count) + "-pupil-" +
                                     std::to_string(i)));
                MakeDirs(dests.back());
            }
            AddSources({t / "handout.pdf"});
            prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, false);
            std::vector<QUrl> urls;
            for (const std::string& d : dests)
                urls.push_back(Url(d));
            Drop(ui->ListBox2, urls);
            ASSERT_EQ(form->DirList().size(), dests.size());
            form->resize(kFrameSize);
            ShowActive();
            // Held a few writes in, every write from there on waiting.
            TGatedDisk disk(5 * 3 + 3);
            disk.HoldEveryWriteFrom = true;
            TSysCallsInUse calls(disk);
            prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
            QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); }));
            TDestinationsView& view = form->DestinationsView();
            QTableView* board = view.Table();
            ASSERT_TRUE(QTest::qWaitFor([&] { return board->isVisible() && view.Model().rowCount() == count; }));
            EXPECT_FALSE(ui->GroupBox3->isVisible()) << "the options fold away during the run";
            EXPECT_FALSE(ui->Button3->isVisible()) << "and the list's commands step aside";
            const QHeaderView* header = board->horizontalHeader();
            for (int column = 0; column < view.Model().columnCount(); ++column) {
                const QString title = view.Model().headerData(column, Qt::Horizontal).toString();
                EXPECT_GE(header->sectionSize(column), header->fontMetrics().horizontalAdvance(title))
                    << "header cut: " << title.toStdString();
            }
            const int destinationWidth = header->sectionSize(TDestinationsView::kDestination);
            for (int row : {0, count - 1}) {
                const QString shown = ElideKeepingLastFolder(view.Text(row, TDestinationsView::kDestination),
                                                             board->fontMetrics(), destinationWidth - 8);
                const QString last = "class-" + QString::number(count) + "-pupil-" + QString::number(row + 1) + "/";
                EXPECT_TRUE(shown.endsWith("/" + last)) << shown.toStdString() << " at " << destinationWidth << " px";
            }
            if (count == 6) {
                EXPECT_GE(board->viewport()->height(), 6 * board->verticalHeader()->defaultSectionSize())
                    << "every row shows";
            }
            if (shots) {
                // The picture once the bar and the speed have caught up with the held run.
                (void)QTest::qWaitFor([&] { return ui->ProgressBar1->value() > 0; }, 3000);
                (void)QTest::qWaitFor([&] { return !view.Text(1, TDestinationsView::kSpeed).isEmpty(); }, 3000);
                form->grab().save(QString("%1/board-first-size-%2-%3.png").arg(shots, tag).arg(count));
            }
            disk.Open = true;
            ASSERT_TRUE(RunEnds());
            EXPECT_TRUE(ui->GroupBox3->isVisible()) << "the options are back once the run is over";
            EXPECT_TRUE(ui->Button3->isVisible());
        }
}

// Start with emptying first warns as the empty-now command does: each folder and what it
// holds, counted when Start is pressed; No starts nothing.
TEST_F(Window, EmptyFirstWarningAtStartNamesTheFolders)
{
    WriteFile(t / "new.txt", "new");
    MakeDirs(t / "d/sub");
    WriteFile(t / "d/sub/x", "");
    AddSources({t / "new.txt"});
    AddDestinations({t / "d"});
    prompt.Expect(TPromptKind::Confirm, tx::kEmptyWarning, true);
    QTest::mouseClick(ui->CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(ui->CheckBox1->isChecked());
    prompt.Expect(TPromptKind::Confirm, EmptyNowText({{t / "d/", 2}}), false);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    EXPECT_FALSE(form->Running());
    EXPECT_TRUE(Exists(t / "d/sub/x")) << "No touches nothing";
    prompt.Expect(TPromptKind::Confirm, EmptyNowText({{t / "d/", 2}}), true).Expect(TPromptKind::Notice, tx::kCopyDone);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Names(t / "d"), std::vector<std::string>{"new.txt"});
}

// Files dropped on the destination list are named and left out, without the subfolders
// question when nothing else came; folders dropped with them are added.
TEST_F(Window, AFileDroppedOnTheDestinationListSaysItIsNoFolder)
{
    WriteFile(t / "notes.txt", "");
    MakeDirs(t / "d");
    const std::string said = tx::Format(tx::kDropNotFolders, t / "notes.txt");
    prompt.Expect(TPromptKind::Notice, said);
    Drop(ui->ListBox2, {Url(t / "notes.txt")});
    EXPECT_TRUE(prompt.Done());
    EXPECT_TRUE(form->DirList().empty());
    prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, false).Expect(TPromptKind::Notice, said);
    Drop(ui->ListBox2, {Url(t / "notes.txt"), Url(t / "d")});
    EXPECT_EQ(form->DirList().Items(), std::vector<std::string>{t / "d/"});
}

// The count of destinations counts folders: one named again through a link or with a
// doubled slash is one.
TEST_F(Window, TheCountOfDestinationsCountsDistinctFolders)
{
    MakeDirs(t / "d");
    MakeDirs(t / "e");
    ASSERT_EQ(::symlink((t / "d").c_str(), (t / "link").c_str()), 0);
    AddDestinations({t / "d", t / "link", t / "e"});
    ASSERT_EQ(form->DirList().size(), 3u);
    EXPECT_EQ(ui->LabelDestCount->text().toStdString(), tx::Format(tx::kCountDestinations, "2"));
}

// Tab goes from the destination list's commands to the drives row under them, before the
// options and Start; the board, once in the window, has a name for screen readers.
TEST_F(Window, TabOrderFollowsTheRowsAndTheBoardHasAName)
{
    auto order = [&](QWidget* from, QWidget* to) {
        int steps = 0;
        for (QWidget* w = from->nextInFocusChain(); w != from && steps < 200; w = w->nextInFocusChain(), ++steps)
            if (w == to)
                return steps;
        return -1;
    };
    QWidget* drives = form->DrivesRow().AddButton();
    const int toDrives = order(ui->BtnImpDirLst, drives), toStart = order(ui->BtnImpDirLst, ui->BtnCopy);
    ASSERT_GE(toDrives, 0);
    EXPECT_LT(toDrives, toStart) << "the drives row before Start";
    EXPECT_LT(toDrives, order(ui->BtnImpDirLst, ui->Rb1)) << "and before the options under it";
    EXPECT_EQ(form->DestinationsView().Table()->accessibleName().toStdString(), tx::kDestinationsTitle);
}

// While the run is paused, each row not over says so, and shows no speed.
TEST_F(Window, PausedRunShowsPausedOnTheBoard)
{
    WriteFile(t / "big", std::string(1 << 20, 'p'));
    const std::vector<std::string> dests = {t / "d1", t / "d2", t / "d3"};
    for (const std::string& d : dests)
        MakeDirs(d);
    AddSources({t / "big"});
    AddDestinations(dests);
    ShowActive();
    TGatedDisk disk(2);
    disk.HoldEveryWriteFrom = true; // no destination runs to its end meanwhile
    TSysCallsInUse calls(disk);
    prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    QPushButton* pause = form->findChild<QPushButton*>("BtnPause");
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load() && pause->isVisible(); }, 20000));
    QTest::mouseClick(pause, Qt::LeftButton);
    disk.Open = true;
    TDestinationsView& view = form->DestinationsView();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (int row = 0; row < 3; ++row)
            if (view.Text(row, TDestinationsView::kState) != tx::kFiguresPaused)
                return false;
        return true;
    })) << view.Text(0, TDestinationsView::kState).toStdString();
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(view.Text(row, TDestinationsView::kSpeed).toStdString(), "");
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(view.Text(row, TDestinationsView::kState).toStdString(), tx::kStateDone);
}

// One state per row, true to the destination: a pulled stick fails (whatever flag came
// before), "safe to remove" only for a drive released, paused while the run is held.
TEST(RunTexts, EachRowSaysOneTrueState)
{
    using S = TDestinationState;
    auto row = [](S state, bool safe = false, std::string failure = {}) {
        TDestinationProgress d{"/media/u/STICK/", state};
        d.SafeToRemove = safe;
        d.Flushed = state == S::Done;
        d.FirstFailure = std::move(failure);
        d.Failures = d.FirstFailure.empty() ? 0 : 1;
        return d;
    };
    const struct {
        TDestinationProgress Row;
        bool Paused;
        std::string Shown;
    } cases[] = {
        {row(S::Done), false, "完成"}, // flushed, but a folder, not a released drive
        {row(S::Done, true), false, "完成，可以拔出"},
        {row(S::Failed, true, "/media/u/STICK/: 磁盘已被移除"), false, "有未完成项：磁盘已被移除"},
        {row(S::Failed, false, "/t/d3/x: Is a directory"), false, "有未完成项：Is a directory"},
        {row(S::Waiting), false, "等待"},
        {row(S::Copying), false, "正在复制"},
        {row(S::Checking), false, "正在校验"},
        {row(S::Flushing), false, "正在写入磁盘"},
        {row(S::Stopped), false, "已停止"},
        {row(S::Copying), true, "已暂停"},
        {row(S::Checking), true, "已暂停"},
        {row(S::Waiting), true, "已暂停"},
        {row(S::Done), true, "完成"},
        {row(S::Failed, false, "x: y"), true, "有未完成项：y"},
        {row(S::Stopped), true, "已停止"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RowState(c.Row, c.Paused), c.Shown) << static_cast<int>(c.Row.State) << " paused " << c.Paused;
}

// 100 % only once a destination is done; each row's bytes of its own part (a retry's parts
// differ); the time left is the slowest unfinished destination's, never less than all the
// bytes left over the speed of all together.
TEST(RunTexts, PercentBytesAndTimeLeftPerDestination)
{
    using S = TDestinationState;
    TRunProgress p;
    p.Seconds = 10;
    auto dest = [](S state, std::uint64_t done, std::uint64_t total, double seconds) {
        TDestinationProgress d{"/d/", state, 1, done};
        d.FilesTotal = 1;
        d.BytesTotal = total;
        d.Seconds = seconds;
        return d;
    };
    const TDestinationProgress all = dest(S::Copying, 45 << 20, 45 << 20, 10);
    EXPECT_EQ(DestinationPercent(p, all), 99) << "all written, not done yet";
    EXPECT_EQ(DestinationPercent(p, dest(S::Flushing, 45 << 20, 45 << 20, 10)), 99);
    EXPECT_EQ(DestinationPercent(p, dest(S::Failed, 45 << 20, 45 << 20, 10)), 99);
    EXPECT_EQ(DestinationPercent(p, dest(S::Done, 40 << 20, 45 << 20, 10)), 100);
    EXPECT_EQ(DestinationPercent(p, dest(S::Copying, 9 << 20, 45 << 20, 10)), 20);
    EXPECT_EQ(DestinationBytes(p, dest(S::Done, 40 << 20, 40 << 20, 10)), "40.0 MiB / 40.0 MiB");
    // A fast local folder nearly done and a slow share: 90 of 100 MiB in 10 s, 10 of 100.
    p.PerDestination = {dest(S::Copying, 90 << 20, 100 << 20, 10), dest(S::Copying, 10 << 20, 100 << 20, 10)};
    p.BytesDone = 100 << 20;
    p.BytesTotal = 200 << 20;
    EXPECT_DOUBLE_EQ(SecondsLeft(p), 90.0) << "the slow one's 90 MiB at 1 MiB/s, not 100 MiB at 10 MiB/s";
    EXPECT_TRUE(SpeedFigures(p).ends_with("剩余 " + tx::Duration(90))) << SpeedFigures(p);
    // Twenty more waiting for their turn: the 2100 MiB left over the 10 MiB/s of all.
    for (int i = 0; i < 20; ++i)
        p.PerDestination.push_back(dest(S::Waiting, 0, 100 << 20, 0));
    p.BytesTotal = 2200ull << 20;
    EXPECT_DOUBLE_EQ(SecondsLeft(p), 210.0);
    // The slow one done, its speed counts no more; the fast one has all its bytes.
    p.PerDestination[1].State = S::Done;
    p.PerDestination[1].BytesDone = 100 << 20;
    p.PerDestination[0].BytesDone = 100 << 20;
    p.BytesDone = 200 << 20;
    EXPECT_DOUBLE_EQ(SecondsLeft(p), 2000.0 / 20);
}

// The plug-in mode's texts in the window name the window's own way to end it.
TEST(RunTexts, PlugInModeNamesTheWindowsButton)
{
    tx::BindCatalogue();
    for (TLanguage language : {TLanguage::Chinese, TLanguage::English}) {
        tx::UseLanguage(language);
        const std::string waiting = tx::kWatchWaitingWindow;
        EXPECT_EQ(waiting.find("Ctrl+C"), std::string::npos) << waiting;
        EXPECT_NE(waiting.find(tx::kDriveWatchStop), std::string::npos) << waiting;
    }
    tx::UseLanguage(TLanguage::Chinese);
}

// A path elided for the board keeps its last folder whole and a drive's label first.
TEST(PathText, ElisionKeepsTheLastFolder)
{
    const QFontMetrics metrics(QApplication::font());
    const QString path = "STICK, 8.00 GiB  /media/teacher/STICK/classes/year-2026/class-7b-pupil-17/";
    const int whole = metrics.horizontalAdvance(path);
    EXPECT_EQ(ElideKeepingLastFolder(path, metrics, whole), path);
    const QString cut = ElideKeepingLastFolder(path, metrics, whole / 2);
    EXPECT_TRUE(cut.startsWith("STICK")) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith("/class-7b-pupil-17/")) << cut.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(cut), whole / 2);
    const QString narrow = ElideKeepingLastFolder(path, metrics, metrics.horizontalAdvance("class-7b"));
    EXPECT_LE(metrics.horizontalAdvance(narrow), metrics.horizontalAdvance("class-7b"));
    EXPECT_FALSE(narrow.isEmpty());
}

// The board of destinations: a row each with its state, its bar, its bytes of its share,
// its speed while it copies (kept once done), and Open, which opens it in the file manager.
TEST(DestinationsBoard, RowsWithBarBytesSpeedAndOpen)
{
    TDestinationsView view;
    TRunProgress p;
    p.Seconds = 2;
    p.BytesTotal = 100 * (4u << 20);
    for (int i = 0; i < 100; ++i) {
        const bool done = i < 10;
        p.PerDestination.push_back({"/media/stick" + std::to_string(i) + "/",
                                    done ? TDestinationState::Done : TDestinationState::Copying, 0,
                                    done ? 4u << 20 : 2u << 20});
    }
    view.Show(p);
    TDestinationsModel& model = view.Model();
    ASSERT_EQ(model.rowCount(), 100);
    EXPECT_EQ(model.headerData(TDestinationsView::kBytes, Qt::Horizontal).toString().toStdString(), "已复制");
    EXPECT_EQ(model.headerData(TDestinationsView::kSpeed, Qt::Horizontal).toString().toStdString(), "速度");
    EXPECT_EQ(view.Text(50, TDestinationsView::kState).toStdString(), "正在复制");
    EXPECT_EQ(view.Text(50, TDestinationsView::kProgress).toStdString(), "50%");
    EXPECT_EQ(model.index(50, TDestinationsView::kProgress).data(TDestinationsModel::kPercentRole).toInt(), 50);
    EXPECT_EQ(view.Text(50, TDestinationsView::kBytes).toStdString(), "2.00 MiB / 4.00 MiB");
    EXPECT_EQ(view.Text(50, TDestinationsView::kSpeed).toStdString(), "1.00 MiB/秒");
    EXPECT_EQ(view.Text(3, TDestinationsView::kSpeed).toStdString(), "")
        << "no speed for one that was never seen copying";
    // Once done, a destination keeps the speed it had.
    p.Seconds = 4;
    p.PerDestination[50].State = TDestinationState::Done;
    p.PerDestination[50].BytesDone = 4u << 20;
    view.Show(p);
    view.Settle();
    EXPECT_EQ(view.Text(50, TDestinationsView::kSpeed).toStdString(), "1.00 MiB/秒");
    EXPECT_EQ(view.Text(50, TDestinationsView::kOpen).toStdString(), "打开");
    std::vector<Path> opened;
    view.OpenFolder = [&](const Path& folder) { opened.push_back(folder); };
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTableView* table = view.Table();
    EXPECT_EQ(table->objectName(), "DestinationsBoard");
    const QModelIndex open = model.index(50, TDestinationsView::kOpen);
    table->scrollTo(open);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(open).center());
    EXPECT_EQ(opened, std::vector<Path>{"/media/stick50/"});
}

// A thousand rows stay light: a change is told for the rows that changed only (a run of
// neighbours at once), the board takes new facts at most once an interval (the latest of
// them), and no column is sized by its contents.
TEST(DestinationsBoard, OnlyChangedRowsAtASteadyPace)
{
    TDestinationsView view;
    TRunProgress p;
    p.Seconds = 1;
    for (int i = 0; i < 1000; ++i)
        p.PerDestination.push_back({"/srv/class/pupil" + std::to_string(i) + "/", TDestinationState::Copying, 0, 0, {},
                                    0, false, 10, 1000});
    view.Show(p);
    view.Settle();
    TDestinationsModel& model = view.Model();
    ASSERT_EQ(model.rowCount(), 1000);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    for (int row : {7, 8, 9, 500}) {
        p.PerDestination[static_cast<std::size_t>(row)].BytesDone = 500;
        p.PerDestination[static_cast<std::size_t>(row)].FilesDone = 5;
    }
    view.Show(p);
    view.Settle();
    ASSERT_EQ(changed.count(), 2) << "rows 7 to 9, then row 500";
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 7);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 9);
    EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 500);
    EXPECT_EQ(changed[1][1].value<QModelIndex>().row(), 500);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(view.Text(500, TDestinationsView::kProgress).toStdString(), "50%");
    view.Show(p);
    view.Settle();
    EXPECT_EQ(changed.count(), 2) << "nothing changed, nothing told";

    // Facts coming faster than the interval: the first at once, the rest wait, and the
    // latest of them is shown once the interval is over.
    QTRY_VERIFY(!view.Pacing()); // the board has been quiet for an interval
    changed.clear();
    for (int step = 1; step <= 5; ++step) {
        p.PerDestination[0].BytesDone = static_cast<std::uint64_t>(step) * 100;
        view.Show(p);
    }
    EXPECT_EQ(changed.count(), 1) << "the first at once";
    EXPECT_EQ(view.Text(0, TDestinationsView::kProgress).toStdString(), "10%");
    QTRY_COMPARE(view.Text(0, TDestinationsView::kProgress).toStdString(), std::string("50%"));
    EXPECT_EQ(changed.count(), 2) << "the four that came meanwhile as one";

    const QHeaderView* header = view.Table()->horizontalHeader();
    for (int column = 0; column < model.columnCount(); ++column)
        EXPECT_NE(header->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
}

// A stick pulled out mid-copy is that stick's failure ("the drive was removed"); nothing
// hangs, and another stick plugged in meanwhile is copied to. (The other is plugged in
// before the pull: a loop device's object outlives its stick, so a stick plugged into the
// same loop device again is no new arrival to UDisks2, as a USB stick would be.)
TEST_F(Window, DrivesPulledMidCopyFailsThatDrive)
{
    NEEDS_STICKS();
    TStick c("C");
    ASSERT_FALSE(c.Device.empty());
    WriteFile(t / "big.bin", std::string(1 << 20, 'p'));
    AddSources({t / "big.bin"});
    TDrivesRow& row = form->DrivesRow();
    TGatedDisk disk(2); // the copy to the stick there waits in its second write
    TSysCallsInUse calls(disk);
    QTest::mouseClick(row.WatchButton(), Qt::LeftButton);
    ASSERT_TRUE(row.Watching());
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); }, 30000)) << "the copy to the stick there began";
    TStick d("D");
    ASSERT_FALSE(d.Device.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.DrivesDone() == 1; }, 30000))
        << "the other goes on: " << row.LastLine().toStdString();
    ASSERT_TRUE(c.Pull());
    // UDisks2 tells of the removal while the copy still waits in its write.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.DrivesPulled() == 1; }, 30000));
    disk.Open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.DrivesFailed() == 1; }, 30000)) << row.LastLine().toStdString();
    // Failed is sure; why (the drive gone, or the write's I/O error) is whichever comes first.
    EXPECT_EQ(row.LastLine().toStdString().rfind("STICKC（" + c.Device + "）：失败：", 0), 0u)
        << row.LastLine().toStdString();
    EXPECT_TRUE(row.FiguresText().startsWith("插入即复制：完成 1 个磁盘，失败 1 个，正在复制 0 个"))
        << row.FiguresText().toStdString();
    // On the board: the one pulled says so, the other can be pulled out.
    TDestinationsView& board = form->DestinationsView();
    ASSERT_EQ(board.Model().rowCount(), 2);
    const QString pulled = QString::fromStdString(std::string("有未完成项：") + tx::kDriveRemoved);
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.Text(0, TDestinationsView::kState) == pulled; }))
        << "failed, never safe to remove: " << board.Text(0, TDestinationsView::kState).toStdString();
    EXPECT_NE(board.Text(0, TDestinationsView::kProgress).toStdString(), "100%");
    EXPECT_EQ(board.Text(1, TDestinationsView::kState).toStdString(), "完成，可以拔出");
    if (const char* shots = std::getenv("FANOUT_SHOTS_DIR")) {
        ShowActive();
        form->grab().save(QString(shots) + "/board-drive-pulled.png");
    }
    QTest::mouseClick(row.WatchButton(), Qt::LeftButton);
    EXPECT_FALSE(row.Watching());
    ASSERT_TRUE(d.Mount());
    EXPECT_EQ(ReadFile(d.MountPoint() + "/big.bin"), std::string(1 << 20, 'p'));
}

TEST_F(Window, QuestionsAreAnsweredWhileTheWorkerWaits)
{
    WriteFile(t / "a.txt", "new a");
    WriteFile(t / "b.txt", "new b");
    MakeDirs(t / "d");
    WriteFile(t / "d/a.txt", "old a");
    WriteFile(t / "d/b.txt", "old b");
    AddSources({t / "a.txt", t / "b.txt"});
    AddDestinations({t / "d"});
    ui->Rb3->setChecked(true);

    bool waited = false;
    prompt
        .ExpectAll({"文件" + t / "d/a.txt" + "已存在，是否覆盖？"}, TAnswer::Yes,
                   [&] {
                       EXPECT_TRUE(form->Controller().Waiting()) << "the worker waits for the answer";
                       EXPECT_NE(form->Controller().WorkerId(), std::this_thread::get_id());
                       QTest::qWait(100);
                       EXPECT_TRUE(form->Controller().Waiting());
                       EXPECT_EQ(ReadFile(t / "d/a.txt"), "old a") << "nothing replaced before the answer";
                       EXPECT_FALSE(ui->BtnStop->isHidden());
                       waited = true;
                   })
        .ExpectAll({"文件" + t / "d/b.txt" + "已存在，是否覆盖？"}, TAnswer::No)
        .Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_TRUE(waited);
    EXPECT_EQ(ReadFile(t / "d/a.txt"), "new a");
    EXPECT_EQ(ReadFile(t / "d/b.txt"), "old b");
    const TDestinationTally& tally = form->Controller().LastResult().Summary.Destinations.at(0);
    EXPECT_EQ(tally.Replaced, 1u);
    EXPECT_EQ(tally.Skipped, 1u);
}

// "全部是" and "全部否" answer every later same-name question of the run, in every
// destination: one question, whichever destination asks it first.
TEST_F(Window, YesToAllAndNoToAll)
{
    const std::vector<std::string> names = {"a", "b", "c"};
    const std::vector<std::string> dests = {t / "d1", t / "d2"};
    std::vector<Path> sources;
    for (const std::string& n : names) {
        WriteFile(t / n, "new " + n);
        sources.push_back(t / n);
    }
    auto reset = [&] {
        for (const std::string& d : dests)
            for (const std::string& n : names) {
                MakeDirs(d);
                WriteFile(d + "/" + n, "old " + n);
            }
    };
    reset();
    AddSources(sources);
    AddDestinations(dests);
    ui->Rb3->setChecked(true);
    const std::vector<std::string> first = {"文件" + t / "d1/a" + "已存在，是否覆盖？",
                                            "文件" + t / "d2/a" + "已存在，是否覆盖？"};

    prompt.ExpectAll(first, TAnswer::YesToAll).Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    for (const std::string& d : dests)
        for (const std::string& n : names)
            EXPECT_EQ(ReadFile(d + "/" + n), "new " + n);
    for (const TDestinationTally& tally : form->Controller().LastResult().Summary.Destinations)
        EXPECT_EQ(tally.Replaced, 3u);

    reset();
    prompt.ExpectAll(first, TAnswer::NoToAll).Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    for (const std::string& d : dests)
        for (const std::string& n : names)
            EXPECT_EQ(ReadFile(d + "/" + n), "old " + n);
    for (const TDestinationTally& tally : form->Controller().LastResult().Summary.Destinations)
        EXPECT_EQ(tally.Skipped, 3u);
}

// Closing the window during a run asks whether to stop it: No keeps it running and the
// window open; Yes stops it and the window closes once it has ended, its settings saved,
// without a closing message and without a partial file.
TEST_F(Window, ClosingDuringARun)
{
    MakeDirs(t / "src");
    for (int i = 0; i < 4; ++i)
        WriteFile(t / ("src/f" + std::to_string(i)), std::string(256 * 1024, 'x'));
    MakeDirs(t / "d");
    AddSources({t / "src"});
    AddDestinations({t / "d"});
    ui->Rb2->setChecked(true);
    ShowActive();
    TGatedDisk disk(3);
    TSysCallsInUse calls(disk);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); }));

    prompt.Expect(TPromptKind::Ask, "复制工作尚未完成。要停止复制并关闭窗口吗？", false);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Running());
    EXPECT_FALSE(form->Controller().StopRequested());

    prompt.Expect(TPromptKind::Ask, "复制工作尚未完成。要停止复制并关闭窗口吗？", true);
    EXPECT_FALSE(form->close()) << "the window waits for the run to end";
    EXPECT_TRUE(form->Controller().StopRequested());
    EXPECT_FALSE(form->close()) << "asked once";
    disk.Open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 30000));
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(form->Controller().LastResult().Status, TRunStatus::Stopped);
    EXPECT_EQ(ReadFile(t / "config/fanout/Fanout.ini"), "[Parameter]\nSameFile=2\n");
    for (const std::string& rel : TreeOf(t / "d"))
        EXPECT_FALSE(IsPartialName(rel)) << rel;
}

// The desktop sees the run through the seam: the launcher entry's progress while it
// works, gone at the end; a notification with the result when the window is not active
// at the end, none when it is.
TEST_F(Window, LauncherEntryAndNotification)
{
    WriteFile(t / "x", "data");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2");
    AddSources({t / "x"});
    AddDestinations({t / "d1", t / "d2"});
    ASSERT_FALSE(form->isActiveWindow());

    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    ASSERT_GE(desktop.Launcher.size(), 2u);
    EXPECT_TRUE(desktop.Launcher.front().ProgressVisible);
    EXPECT_EQ(desktop.Launcher.front().Progress, 0);
    double before = 0;
    for (std::size_t i = 0; i + 1 < desktop.Launcher.size(); ++i) {
        const TLauncherState& state = desktop.Launcher[i];
        EXPECT_TRUE(state.ProgressVisible) << "call " << i;
        EXPECT_GE(state.Progress, before) << "call " << i;
        EXPECT_LE(state.Progress, 1.0);
        before = state.Progress;
        if (i > 0) {
            EXPECT_TRUE(state.CountVisible) << "two destinations: how many are left";
            EXPECT_LE(state.Count, 2);
        }
    }
    EXPECT_EQ(desktop.Launcher.back(), (TLauncherState{0, false, 0, false})) << "nothing left on the launcher";
    ASSERT_EQ(desktop.Notes.size(), 1u);
    EXPECT_EQ(desktop.Notes[0].first, "Fanout");
    EXPECT_TRUE(desktop.Notes[0].second.starts_with("复制工作完成！\n2 个目标，共 8 B，用时 ")) << desktop.Notes[0].second;

    // A failure is in the notification as the closing warning's first line says it.
    ASSERT_EQ(::unlink((t / "d2/x").c_str()), 0);
    ASSERT_EQ(::rmdir((t / "d2").c_str()), 0);
    desktop.Notes.clear();
    prompt.ExpectPart(TPromptKind::Warning, "复制工作已结束，但有 1 项未能完成：");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    ASSERT_EQ(desktop.Notes.size(), 1u);
    EXPECT_TRUE(desktop.Notes[0].second.starts_with("复制工作已结束，但有 1 项未能完成\n2 个目标，共 4 B，用时 "))
        << desktop.Notes[0].second;
    MakeDirs(t / "d2");

    // Looked at: no notification.
    ShowActive();
    desktop.Notes.clear();
    desktop.Launcher.clear();
    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_TRUE(desktop.Notes.empty());
    ASSERT_FALSE(desktop.Launcher.empty());
    EXPECT_FALSE(desktop.Launcher.back().ProgressVisible);
}

// The per-destination list: offered with more than one destination, one row each with
// its state and percent, the final states once the run has ended.
TEST_F(Window, PerDestinationList)
{
    WriteFile(t / "x", std::string(300 * 1024, 'x'));
    const std::vector<std::string> dests = {t / "d1", t / "d2", t / "d3"};
    for (const std::string& d : dests)
        MakeDirs(d);
    AddSources({t / "x"});
    AddDestinations({dests[0]});
    ShowActive();
    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_TRUE(ui->BtnDestinations->isHidden()) << "one destination: nothing to list";

    QTest::mouseClick(ui->Button7, Qt::LeftButton);
    AddDestinations(dests);
    TGatedDisk disk(2);
    TSysCallsInUse calls(disk);
    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui->BtnDestinations->isVisible(); }));
    EXPECT_EQ(ui->BtnDestinations->text().toStdString(), "各目标…(&N)");
    QTest::mouseClick(ui->BtnDestinations, Qt::LeftButton);
    TDestinationsView& view = form->DestinationsView();
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.windowTitle().toStdString(), "各目标文件夹的进度");
    TDestinationsModel& model = view.Model();
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString().toStdString(), "目标文件夹");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString().toStdString(), "状态");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString().toStdString(), "进度");
    ASSERT_EQ(model.rowCount(), 3);
    const std::set<std::string> working = {"等待", "正在复制", "完成"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(view.Text(row, 0).toStdString(), dests[static_cast<std::size_t>(row)] + "/");
        EXPECT_TRUE(working.count(view.Text(row, 1).toStdString()))
            << view.Text(row, 1).toStdString();
        EXPECT_TRUE(view.Text(row, 2).endsWith("%"));
    }
    // The figures under the bar while the run is held in its first file.
    auto matches = [](QLabel* label, const char* pattern) {
        return QRegularExpression(QString::fromUtf8(pattern)).match(label->text()).hasMatch();
    };
    EXPECT_TRUE(matches(ui->LabelBytes, "^已复制 \\d.* / 900 KiB，项目 [0-3] / 3$")) << ui->LabelBytes->text().toStdString();
    EXPECT_TRUE(matches(ui->LabelSpeed, "^(正在估算速度……|速度 \\d.*/秒，剩余 .+)$")) << ui->LabelSpeed->text().toStdString();
    EXPECT_TRUE(matches(ui->LabelDestinations, "^目标 [0-3] / 3 已完成$")) << ui->LabelDestinations->text().toStdString();
    EXPECT_EQ(ui->LabelCurrent->toolTip().toStdString(), "正在复制：" + t / "x");
    disk.Open = true;
    ASSERT_TRUE(RunEnds());
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(view.Text(row, 1).toStdString(), "完成");
        EXPECT_EQ(view.Text(row, 2).toStdString(), "100%");
    }
    QTest::mouseClick(ui->BtnDestinations, Qt::LeftButton);
    EXPECT_FALSE(view.isVisible());
}

// While a copy to several destinations works, the board takes the destination list's
// place in the window (the list cannot change meanwhile); "Destinations..." moves it into
// a window of its own and back; once the run is over the list is back, and the board
// says why a destination failed.
TEST_F(Window, TheBoardTakesTheListsPlaceWhileARunWorks)
{
    WriteFile(t / "x", std::string(300 * 1024, 'x'));
    const std::vector<std::string> dests = {t / "d1", t / "d2", t / "d3"};
    for (const std::string& d : dests)
        MakeDirs(d);
    MakeDirs(t / "d3/x/in-the-way"); // a folder where the file goes
    AddSources({t / "x"});
    AddDestinations(dests);
    ui->Rb1->setChecked(true); // overwrite: the folder in the way is a failure
    ShowActive();
    TGatedDisk disk(2);
    TSysCallsInUse calls(disk);
    prompt.ExpectPart(TPromptKind::Warning, "复制工作已结束，但有 1 项未能完成", true);
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); }));
    TDestinationsView& view = form->DestinationsView();
    QTableView* tree = view.Table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->isVisible(); })) << "the board is in the window";
    EXPECT_FALSE(ui->ListBox2->isVisible());
    EXPECT_FALSE(view.isVisible());
    EXPECT_TRUE(ui->GroupBox2->isAncestorOf(tree));
    EXPECT_EQ(view.Model().rowCount(), 3);
    const char* shots = std::getenv("FANOUT_SHOTS_DIR"); // pictures to look at, where asked for
    if (shots)
        form->grab().save(QString(shots) + "/board-in-window.png");
    QTest::mouseClick(ui->BtnDestinations, Qt::LeftButton);
    EXPECT_TRUE(view.isVisible());
    if (shots)
        view.grab().save(QString(shots) + "/board-own-window.png");
    EXPECT_TRUE(view.isAncestorOf(tree)) << "in its own window";
    EXPECT_TRUE(ui->ListBox2->isVisible());
    QTest::mouseClick(ui->BtnDestinations, Qt::LeftButton);
    EXPECT_FALSE(view.isVisible());
    EXPECT_TRUE(ui->GroupBox2->isAncestorOf(tree)) << "back in the window";
    disk.Open = true;
    ASSERT_TRUE(RunEnds());
    EXPECT_TRUE(ui->ListBox2->isVisible()) << "the list is back once the run is over";
    EXPECT_FALSE(tree->isVisible());
    if (shots) {
        view.show();
        view.grab().save(QString(shots) + "/board-failed.png");
        view.hide();
    }
    const QString failed = view.Text(2, TDestinationsView::kState);
    EXPECT_TRUE(failed.startsWith("有未完成项：")) << failed.toStdString();
    EXPECT_GT(failed.size(), QString("有未完成项：").size()) << "and why";
    EXPECT_TRUE(view.Model().index(2, TDestinationsView::kState).data(Qt::ToolTipRole).toString().contains(QString::fromStdString(t / "d3/x")));
    EXPECT_EQ(view.Text(0, TDestinationsView::kState).toStdString(), "完成");
}

// The flush option: its text, saved as its own key beside SameFile with every other byte
// of the file kept, loaded again, and a run that writes each destination to its disk.
TEST_F(Window, FlushOptionInFanoutIni)
{
    EXPECT_EQ(ui->CbFlush->text().toStdString(), "完成前将数据写入磁盘（可安全移除U盘）(&B)");
    EXPECT_FALSE(ui->CbFlush->isChecked()) << "off at first start";
    MakeDirs(t / "config/fanout");
    WriteFile(t / "config/fanout/Fanout.ini", "; mine\r\n[Parameter]\r\nSameFile=2\r\n\r\n[Other]\r\nK=v\r\n");
    Open();
    ui->CbFlush->setChecked(true);
    form->close();
    EXPECT_EQ(ReadFile(t / "config/fanout/Fanout.ini"),
              "; mine\r\n[Parameter]\r\nSameFile=2\r\nFlush=1\r\n\r\n[Other]\r\nK=v\r\n");
    Open();
    EXPECT_TRUE(ui->CbFlush->isChecked());

    WriteFile(t / "x", "data");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2");
    AddSources({t / "x"});
    AddDestinations({t / "d1", t / "d2"});
    TGatedDisk disk;
    TSysCallsInUse calls(disk);
    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(disk.Syncs.load(), 2) << "each destination's file system";
    for (const char* d : {"d1/", "d2/"}) {
        const std::string line = LineStartingWith(prompt.LastDetails, t / d + "：");
        EXPECT_TRUE(line.ends_with("，已写入磁盘")) << line;
    }
    TDestinationsView& board = form->DestinationsView();
    ASSERT_EQ(board.Model().rowCount(), 2);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(board.Text(row, TDestinationsView::kState).toStdString(), "完成")
            << "written to the disk, but a folder, not a drive released: no stick's words";

    ui->CbFlush->setChecked(false);
    form->close();
    EXPECT_EQ(ReadFile(t / "config/fanout/Fanout.ini"),
              "; mine\r\n[Parameter]\r\nSameFile=2\r\nFlush=0\r\n\r\n[Other]\r\nK=v\r\n");
}

// The options of proven copies: their texts, each kept under its own key in Fanout.ini
// with every other byte of the file kept, loaded again, and in the job the window runs
// and the one it previews: each copy checked and a checksum list under the name given,
// then files that are the same already left as they are (not numbered anew).
TEST_F(Window, CopyOptionsInFanoutIniInTheRunAndInThePreview)
{
    EXPECT_EQ(ui->CbVerify->text().toStdString(), "复制后逐一校验(&G)");
    EXPECT_EQ(ui->CbSkipIdentical->text().toStdString(), "跳过相同的文件（大小和修改时间相同）(&Z)");
    EXPECT_EQ(ui->CbChecksums->text().toStdString(), "在每个目标中写入校验值列表(&H)");
    for (QCheckBox* box : {ui->CbVerify, ui->CbSkipIdentical, ui->CbChecksums})
        EXPECT_FALSE(box->isChecked()) << "off at first start";
    EXPECT_EQ(ui->EditChecksums->text().toStdString(), "CHECKSUMS.xxh128") << "the default name";
    EXPECT_FALSE(ui->EditChecksums->accessibleName().isEmpty());
    const std::string ini = t / "config/fanout/Fanout.ini";
    form->close();
    EXPECT_EQ(ReadFile(ini), "[Parameter]\nSameFile=4\n") << "options never set and off, the default name: no lines";
    WriteFile(ini, "; mine\r\n[Parameter]\r\nSameFile=4\r\n\r\n[Other]\r\nK=v\r\n");
    Open();
    EXPECT_TRUE(ui->RbRename->isChecked());
    ui->CbVerify->setChecked(true);
    ui->CbChecksums->setChecked(true);
    QTest::keyClicks(ui->EditChecksums, "/"); // no folder part: not taken
    ui->EditChecksums->selectAll();
    QTest::keyClicks(ui->EditChecksums, "sums/.xxh128");
    EXPECT_EQ(ui->EditChecksums->text().toStdString(), "sums.xxh128");
    form->close();
    EXPECT_EQ(ReadFile(ini), "; mine\r\n[Parameter]\r\nSameFile=4\r\nVerify=1\r\nChecksums=1\r\n"
                             "ChecksumsName=sums.xxh128\r\n\r\n[Other]\r\nK=v\r\n");
    Open();
    EXPECT_TRUE(ui->CbVerify->isChecked());
    EXPECT_FALSE(ui->CbSkipIdentical->isChecked());
    EXPECT_TRUE(ui->CbChecksums->isChecked());
    EXPECT_EQ(ui->EditChecksums->text().toStdString(), "sums.xxh128");

    WriteFile(t / "x", "data");
    MakeDirs(t / "d1");
    MakeDirs(t / "d2");
    AddSources({t / "x"});
    AddDestinations({t / "d1", t / "d2"});
    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    THasher h;
    h.Update("data", 4);
    for (const char* d : {"d1/", "d2/"}) {
        EXPECT_EQ(ReadFile(t / (std::string(d) + "sums.xxh128")), HexOf(h.Digest()) + "  x\n");
        const std::string line = LineStartingWith(prompt.LastDetails, t / d + "：");
        EXPECT_NE(line.find(texts::Format(texts::kSummaryVerified, 1)), std::string::npos) << line;
    }

    // A second run under the numbered name: with the files that are the same left alone,
    // nothing is numbered anew; the preview says so first, and what it would do.
    ui->CbSkipIdentical->setChecked(true);
    auto seen = WhenOpen<TReportBox>([&](TReportBox& box) {
        EXPECT_EQ(box.SavedText().toStdString(),
                  std::string(texts::kPreviewSkipIdentical) + "\n" + texts::kPreviewVerify + "\n" +
                      texts::FormatArgs(texts::kPreviewChecksums, {"sums.xxh128"}) + "\ndestination " + t / "d1/" +
                      "\nunchanged " + t / "d1/x" + "\ndestination " + t / "d2/" + "\nunchanged " + t / "d2/x");
        QTest::mouseClick(box.OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(ui->BtnPreview, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    QTRY_VERIFY(*seen);
    prompt.Expect(TPromptKind::Notice, "复制工作完成！");
    QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    EXPECT_FALSE(Exists(t / "d1/x_1"));
    const std::string line = LineStartingWith(prompt.LastDetails, t / "d2/：");
    EXPECT_NE(line.find(texts::Format(texts::kSummaryUnchanged, 1)), std::string::npos) << line;

    // Off again: the keys there say 0 (one never saved on stays away), the name stays.
    for (QCheckBox* box : {ui->CbVerify, ui->CbSkipIdentical, ui->CbChecksums})
        box->setChecked(false);
    form->close();
    EXPECT_EQ(ReadFile(ini), "; mine\r\n[Parameter]\r\nSameFile=4\r\nVerify=0\r\nChecksums=0\r\n"
                             "ChecksumsName=sums.xxh128\r\n\r\n[Other]\r\nK=v\r\n");
}

// The empty-now command works on the worker as well: the bar only says it works, Stop
// ends it, and the closing warning says where it stopped.
TEST_F(Window, EmptyNowWorksOnTheWorkerAndStops)
{
    MakeDirs(t / "d/sub");
    for (int i = 0; i < 20; ++i)
        WriteFile(t / ("d/sub/f" + std::to_string(i)), "x");
    AddDestinations({t / "d"});
    ShowActive();
    TGatedDisk disk;
    disk.UnlinksToHold = 3;
    TSysCallsInUse calls(disk);
    prompt.Expect(TPromptKind::Confirm, EmptyNowText({{t / "d/", 21}}), true);
    EmptyNowThroughPreview(*form, prompt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui->BtnStop->isVisible(); }));
    EXPECT_EQ(ui->ProgressBar1->maximum(), 0) << "a bar that only says the command works";
    EXPECT_EQ(ui->LabelCurrent->text().toStdString(), "正在清空目标文件夹……");
    EXPECT_FALSE(ui->BtnCopy->isEnabled());
    EXPECT_FALSE(ui->ListBox2->isEnabled());
    prompt.Expect(TPromptKind::Ask, "清空工作尚未完成。要停止清空并关闭窗口吗？", false);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    prompt.ExpectPart(TPromptKind::Warning, "清空工作已停止，停在 " + t / "d/");
    QTest::mouseClick(ui->BtnStop, Qt::LeftButton);
    disk.Open = true;
    ASSERT_TRUE(RunEnds());
    EXPECT_FALSE(Names(t / "d/sub").empty()) << "stopped before the end";
    EXPECT_EQ(ui->ProgressBar1->maximum(), 100);
    EXPECT_EQ(ui->ProgressBar1->value(), 0);
    EXPECT_TRUE(ui->BtnCopy->isEnabled());
    EXPECT_TRUE(ui->LabelCurrent->text().isEmpty());
    EXPECT_FALSE(ui->BtnEmptyDestFolder->isEnabled()) << "the empty-now command is used";
}

// The same-name question as the user sees it: the text of the Part, Yes, No, "全部是" and
// "全部否", and the sizes and times of both files in its details, the newer one marked.
TEST_F(Window, SameNameQuestionBox)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    MakeDirs(t / "src");
    MakeDirs(t / "d");
    WriteFile(t / "src/report.txt", std::string(1536, 'n'));
    WriteFile(t / "d/report.txt", "old!");
    SetLocalMTime(t / "d/report.txt", 2020, 1, 2, 3, 4, 5);
    SetLocalMTime(t / "src/report.txt", 2021, 3, 4, 5, 6, 7);
    TQtPrompt real(form.get());
    struct stat there {}, coming {};
    ::stat((t / "d/report.txt").c_str(), &there);
    ::stat((t / "src/report.txt").c_str(), &coming);
    TSameName facts{t / "d/report.txt", t / "src/report.txt", true, true, 4, 1536, there.st_mtim, coming.st_mtim};
    const std::string question = "文件" + t / "d/report.txt" + "已存在，是否覆盖？";
    const std::string details = "现有文件：" + t / "d/report.txt" +
                                "\n  大小 4 B（4 字节），修改时间 2020-01-02 03:04:05\n新文件：" + t / "src/report.txt" +
                                "\n  大小 1.50 KiB（1,536 字节），修改时间 2021-03-04 05:06:07（较新）";
    struct TRow {
        QMessageBox::StandardButton Button;
        TAnswer Answer;
    };
    for (const TRow& row : {TRow{QMessageBox::YesToAll, TAnswer::YesToAll}, TRow{QMessageBox::NoToAll, TAnswer::NoToAll},
                            TRow{QMessageBox::Yes, TAnswer::Yes}, TRow{QMessageBox::No, TAnswer::No}}) {
        auto seen = WhenOpen<QMessageBox>([&](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle().toStdString(), "Fanout");
            EXPECT_EQ(box.text().toStdString(), question);
            EXPECT_EQ(box.icon(), QMessageBox::Question);
            ASSERT_NE(box.button(QMessageBox::YesToAll), nullptr);
            ASSERT_NE(box.button(QMessageBox::NoToAll), nullptr);
            EXPECT_EQ(::Shown(box.button(QMessageBox::YesToAll)), "全部是");
            EXPECT_EQ(::Shown(box.button(QMessageBox::NoToAll)), "全部否");
            ASSERT_NE(box.button(QMessageBox::Yes), nullptr);
            ASSERT_NE(box.button(QMessageBox::No), nullptr);
            EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Yes));
            EXPECT_EQ(box.detailedText().toStdString(), details);
            box.button(row.Button)->click();
        });
        EXPECT_EQ(real.AskSameName(question, facts), row.Answer);
        EXPECT_TRUE(*seen);
    }
    auto seen = WhenOpen<QMessageBox>([&](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(real.AskSameName(question, facts), TAnswer::No) << "Esc is No";
    EXPECT_TRUE(*seen);

    // A link there: its size and time are not a file's, and nothing is marked newer.
    facts.TargetKnown = false;
    seen = WhenOpen<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.detailedText().toStdString(),
                  "现有文件：" + t / "d/report.txt" + "\n  " + tx::kSameNameUnknown + "\n新文件：" +
                      t / "src/report.txt" + "\n  大小 1.50 KiB（1,536 字节），修改时间 2021-03-04 05:06:07");
        box.button(QMessageBox::No)->click();
    });
    EXPECT_EQ(real.AskSameName(question, facts), TAnswer::No);
    EXPECT_TRUE(*seen);

    // Two times within one second read the same (the times show seconds): neither is
    // marked newer. A second apart, the later one is.
    facts.TargetKnown = true;
    facts.TargetTime = {coming.st_mtim.tv_sec, 100};
    facts.SourceTime = {coming.st_mtim.tv_sec, 900'000'000};
    seen = WhenOpen<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.detailedText().count(QString::fromUtf8("2021-03-04 05:06:07")), 2);
        EXPECT_FALSE(box.detailedText().contains(QString::fromUtf8(tx::kSameNameNewer))) << box.detailedText().toStdString();
        box.button(QMessageBox::No)->click();
    });
    EXPECT_EQ(real.AskSameName(question, facts), TAnswer::No);
    EXPECT_TRUE(*seen);
    facts.TargetTime.tv_sec += 1;
    const std::string marked = SameNameDetails(facts);
    EXPECT_NE(marked.find("05:06:08" + std::string(tx::kSameNameNewer)), std::string::npos) << marked;
    EXPECT_EQ(marked.find(tx::kSameNameNewer), marked.rfind(tx::kSameNameNewer)) << "one mark only";
}

// A closing warning with a list: the box can be made larger (the list grows with it),
// and the list saved to a file as shown.
TEST_F(Window, ClosingListIsResizableAndSaved)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    TQtPrompt real(form.get());
    const std::string text = "复制工作已结束，但有 1 项未能完成：\n/srv/a/x: 权限不够";
    const std::string details = "未能完成的项目：\n/srv/a/x: 权限不够\n\n各目标文件夹：\n/srv/a/：新建 0，替换 0，跳过 0，"
                                "编号 0，失败 1，共 0 B，用时 0.0 秒\n";
    auto seen = WhenOpen<TReportBox>([&](TReportBox& box) {
        EXPECT_EQ(box.windowTitle().toStdString(), "Fanout");
        EXPECT_EQ(box.Text()->text().toStdString(), text);
        EXPECT_EQ(box.Details()->toPlainText().toStdString(), details);
        EXPECT_EQ(box.SaveButton()->text().toStdString(), "保存到文件…");
        EXPECT_TRUE(box.isSizeGripEnabled());
        EXPECT_NE(box.minimumSize(), box.maximumSize()) << "the user can resize it";
        const QSize before = box.size();
        const int listBefore = box.Details()->height();
        box.resize(before + QSize(200, 150));
        EXPECT_TRUE(QTest::qWaitFor([&] { return box.Details()->height() > listBefore + 100; }))
            << "the list takes the height the box gains";

        auto saved = WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
            EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(dialog.nameFilters(), QStringList{"文本文件 (*.txt)"});
            // Typed, as a user does: selectFile leaves the name field alone once it has the
            // focus, which the dialog gets at a moment of its own.
            dialog.setDirectory(QString::fromStdString(t.Path()));
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->clear();
            QTest::keyClicks(name, "report.txt");
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        QTest::mouseClick(box.SaveButton(), Qt::LeftButton);
        EXPECT_TRUE(*saved);
        EXPECT_TRUE(box.isVisible()) << "saving does not close the box";
        QTest::mouseClick(box.OkButton(), Qt::LeftButton);
    });
    real.Warning(text, details);
    EXPECT_TRUE(*seen);
    EXPECT_EQ(ReadFile(t / "report.txt"), details);
}

// The keyboard: Alt and a button's letter presses it, F1 opens the help, Insert in a list
// adds as its first button does, Delete removes.
TEST_F(Window, KeyboardShortcuts)
{
    ShowActive();
    // A button's Alt+letter shows the button pressed for a moment, then clicks it.
    auto alt = [&](Qt::Key key) {
        QTest::keyClick(form.get(), key, Qt::AltModifier);
        QAbstractButton* pressed = nullptr;
        for (QAbstractButton* button : form->findChildren<QAbstractButton*>())
            if (button->isDown())
                pressed = button;
        ASSERT_NE(pressed, nullptr) << "no button took Alt+" << QKeySequence(key).toString().toStdString();
        QTRY_VERIFY(!pressed->isDown());
    };
    dialogs.Expect("files");
    alt(Qt::Key_F);
    dialogs.Expect("folder");
    alt(Qt::Key_O);
    dialogs.Expect("picker");
    alt(Qt::Key_D);
    dialogs.Expect("open").Expect("open");
    alt(Qt::Key_I);
    alt(Qt::Key_P);
    prompt.Expect(TPromptKind::Notice, tx::kFileListEmpty).Expect(TPromptKind::Notice, tx::kDirListEmpty);
    alt(Qt::Key_E);
    alt(Qt::Key_X);
    const std::pair<Qt::Key, QRadioButton*> options[] = {
        {Qt::Key_K, ui->Rb2}, {Qt::Key_A, ui->Rb3}, {Qt::Key_U, ui->RbRename}, {Qt::Key_W, ui->Rb1}};
    for (auto [key, option] : options) {
        alt(key);
        EXPECT_TRUE(option->isChecked()) << ::Shown(option);
    }
    const bool flush = ui->CbFlush->isChecked();
    alt(Qt::Key_B);
    EXPECT_NE(ui->CbFlush->isChecked(), flush);
    for (auto [key, option] : {std::pair{Qt::Key_G, ui->CbVerify}, std::pair{Qt::Key_Z, ui->CbSkipIdentical},
                               std::pair{Qt::Key_H, ui->CbChecksums}}) {
        const bool was = option->isChecked();
        alt(key);
        EXPECT_NE(option->isChecked(), was) << ::Shown(option);
    }
    prompt.Expect(TPromptKind::Confirm, tx::kEmptyWarning, false);
    alt(Qt::Key_Y);
    EXPECT_FALSE(ui->CheckBox1->isChecked());
    prompt.Expect(TPromptKind::Notice, tx::kNothingToCopy);
    alt(Qt::Key_S);
    ASSERT_TRUE(RunEnds());
    EXPECT_TRUE(prompt.Done());

    WriteFile(t / "a", "");
    MakeDirs(t / "d");
    ui->ListBox1->setFocus();
    QTRY_VERIFY(ui->ListBox1->hasFocus());
    dialogs.Expect("files", {t / "a"});
    QTest::keyClick(ui->ListBox1, Qt::Key_Insert);
    EXPECT_EQ(form->FileList().Items(), std::vector<std::string>{t / "a"});
    alt(Qt::Key_C);
    EXPECT_TRUE(form->FileList().empty());
    ui->ListBox2->setFocus();
    QTRY_VERIFY(ui->ListBox2->hasFocus());
    dialogs.Expect("picker", {"ok"}, Pick(t / "d"));
    QTest::keyClick(ui->ListBox2, Qt::Key_Insert);
    EXPECT_EQ(form->DirList().Items(), std::vector<std::string>{t / "d/"});
    ui->ListBox2->setCurrentRow(0);
    QTest::keyClick(ui->ListBox2, Qt::Key_Delete);
    EXPECT_TRUE(form->DirList().empty());

    QTest::keyClick(form.get(), Qt::Key_F1);
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet2);
    QTRY_VERIFY(ui->WebBrowser1->hasFocus());
    QTest::keyClick(ui->WebBrowser1, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(ui->PageControl1->currentWidget(), ui->TabSheet1) << "Ctrl+Tab goes back";
}

// In both lists the arrows, Home, End, Page Up and Page Down move the one selected entry,
// and Delete removes the entry they reached. Ctrl+A selects nothing more: one entry at a time.
TEST_F(Window, ListKeysMoveTheSelectedEntry)
{
    std::vector<Path> files;
    std::vector<std::string> folders;
    for (int i = 10; i < 50; ++i) {
        WriteFile(t / ("f" + std::to_string(i)), "");
        files.push_back(t / ("f" + std::to_string(i)));
        MakeDirs(t / ("d" + std::to_string(i)));
        folders.push_back(t / ("d" + std::to_string(i)));
    }
    AddSources(files);
    AddDestinations(folders);
    ShowActive();
    for (QListWidget* box : {ui->ListBox1, ui->ListBox2}) {
        SCOPED_TRACE(box->objectName().toStdString());
        ASSERT_EQ(box->count(), 40);
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        auto selected = [&] {
            const QList<QListWidgetItem*> items = box->selectedItems();
            return items.size() == 1 ? box->row(items.first()) : -static_cast<int>(items.size()) - 1;
        };
        auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(box, key, modifiers);
            return selected();
        };
        EXPECT_EQ(press(Qt::Key_End), 39);
        EXPECT_EQ(press(Qt::Key_Home), 0);
        EXPECT_EQ(press(Qt::Key_Down), 1);
        EXPECT_EQ(press(Qt::Key_Down), 2);
        EXPECT_EQ(press(Qt::Key_Up), 1);
        const int page = press(Qt::Key_PageDown);
        EXPECT_GT(page, 2) << "Page Down moves by more than a row";
        EXPECT_LT(page, 39) << "and by less than the list, which is longer than the box";
        const int back = press(Qt::Key_PageUp);
        EXPECT_GE(back, 0);
        EXPECT_LT(back, page - 1) << "Page Up moves back by more than a row";
        EXPECT_EQ(press(Qt::Key_Home), 0);
        EXPECT_EQ(press(Qt::Key_Down), 1);
        EXPECT_EQ(press(Qt::Key_A, Qt::ControlModifier), 1) << "still one entry selected";
        const std::string second = box->item(1)->text().toStdString();
        QTest::keyClick(box, Qt::Key_Delete);
        ASSERT_EQ(box->count(), 39);
        EXPECT_NE(box->item(1)->text().toStdString(), second);
        EXPECT_EQ(selected(), -1) << "nothing selected after the removal";
        EXPECT_EQ(press(Qt::Key_Down), 2) << "the keys go on from the removed entry's row";
        EXPECT_EQ(press(Qt::Key_End), 38);
        QTest::keyClick(box, Qt::Key_Delete);
        EXPECT_EQ(box->count(), 38);
        EXPECT_EQ(press(Qt::Key_End), 37) << "End reaches the last row with no row current";
        EXPECT_EQ(press(Qt::Key_Home), 0);
    }
    EXPECT_EQ(form->FileList().size(), 38u);
    EXPECT_EQ(form->DirList().size(), 38u);
    EXPECT_EQ(form->FileList()[1], t / "f12");
    EXPECT_EQ(form->DirList()[1], t / "d12/");
    EXPECT_EQ(form->DirList().Items().back(), t / "d48/");
}

// Tab into the same-name options lands on the checked one, Tab again leaves them; the
// arrows move the choice, and Tab then lands on the new one.
TEST_F(Window, TabIntoTheSameNameOptionsLandsOnTheCheckedOne)
{
    ShowActive();
    auto tab = [](Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        return QApplication::focusWidget();
    };
    // From the control before the options: the drives row's last, under the destination list.
    QWidget* before = form->DrivesRow().PowerOffBox();
    for (QRadioButton* checked : {ui->Rb2, ui->RbRename, ui->Rb1}) {
        SCOPED_TRACE(::Shown(checked));
        checked->setChecked(true);
        before->setFocus();
        QTRY_VERIFY(before->hasFocus());
        EXPECT_EQ(tab(), checked);
        EXPECT_EQ(tab(), ui->CheckBox1) << "one Tab stop for the four options";
        EXPECT_EQ(tab(Qt::ShiftModifier), checked);
    }
    QTest::keyClick(ui->Rb1, Qt::Key_Right);
    EXPECT_TRUE(ui->Rb2->isChecked());
    EXPECT_TRUE(ui->Rb2->hasFocus());
    EXPECT_EQ(tab(), ui->CheckBox1);
    EXPECT_EQ(tab(Qt::ShiftModifier), ui->Rb2);
}

// An empty list reached by Tab shows a focus frame, as a row does in a list that has
// rows; the frame goes with the focus.
TEST_F(Window, AnEmptyListShowsTheFocus)
{
    ShowActive();
    struct TRow {
        QListWidget* Box;
        QWidget* Next; // reached from here by Shift+Tab
    };
    for (const TRow& row : {TRow{ui->ListBox1, ui->Button1}, TRow{ui->ListBox2, ui->Button3}}) {
        SCOPED_TRACE(row.Box->objectName().toStdString());
        ASSERT_EQ(row.Box->count(), 0);
        row.Next->setFocus();
        QTRY_VERIFY(row.Next->hasFocus());
        const QImage without = row.Box->viewport()->grab().toImage();
        QTest::keyClick(row.Next, Qt::Key_Tab, Qt::ShiftModifier);
        QTRY_VERIFY(row.Box->hasFocus());
        EXPECT_NE(row.Box->viewport()->grab().toImage(), without) << "a focus frame";
        QTest::keyClick(row.Box, Qt::Key_Tab);
        QTRY_VERIFY(row.Next->hasFocus());
        EXPECT_EQ(row.Box->viewport()->grab().toImage(), without) << "gone with the focus";
    }
}

// Both lists show folders alike, with a "/" at the end however they were added, and
// rows of one height whatever the first row holds. Each list's count shows beside the
// copy button; the captions stay as they are.
TEST_F(Window, BothListsReadAlikeAndShowTheirCounts)
{
    EXPECT_EQ(ui->LabelSourceCount->text().toStdString(), "要复制：0 项");
    EXPECT_EQ(ui->LabelDestCount->text().toStdString(), "目标文件夹：0 个");
    WriteFile(t / "a.txt", "");
    MakeDirs(t / "plain");
    MakeDirs(t / "文件夹");
    Drop(ui->ListBox1, {Url(t / "a.txt"), Url(t / "plain")});
    dialogs.Expect("folder", {t / "文件夹"});
    QTest::mouseClick(ui->Button5, Qt::LeftButton);
    EXPECT_EQ(Shown(ui->ListBox1), (std::vector<std::string>{t / "a.txt", t / "plain/", t / "文件夹/"}));
    EXPECT_EQ(form->FileList().Items()[1], t / "plain") << "the list keeps what was dropped";
    EXPECT_EQ(ui->LabelSourceCount->text().toStdString(), "要复制：3 项");

    WriteFile(t / "dirs.lst", t / "文件夹\n");
    dialogs.Expect("open", {t / "dirs.lst"});
    QTest::mouseClick(ui->BtnImpDirLst, Qt::LeftButton);
    AddDestinations({t / "plain"});
    EXPECT_EQ(Shown(ui->ListBox2), (std::vector<std::string>{t / "文件夹/", t / "plain/"}));
    EXPECT_EQ(ui->LabelDestCount->text().toStdString(), "目标文件夹：2 个");

    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const int height = ui->ListBox1->visualItemRect(ui->ListBox1->item(0)).height();
    EXPECT_GE(height, ui->ListBox1->fontMetrics().height());
    for (QListWidget* box : {static_cast<QListWidget*>(ui->ListBox1), static_cast<QListWidget*>(ui->ListBox2)})
        for (int row = 0; row < box->count(); ++row)
            EXPECT_EQ(box->visualItemRect(box->item(row)).height(), height)
                << box->objectName().toStdString() << " row " << row;

    ui->ListBox1->setCurrentRow(0);
    QTest::mouseClick(ui->Button2, Qt::LeftButton);
    EXPECT_EQ(ui->LabelSourceCount->text().toStdString(), "要复制：2 项");
    QTest::mouseClick(ui->Button7, Qt::LeftButton);
    EXPECT_EQ(ui->LabelDestCount->text().toStdString(), "目标文件夹：0 个");
    // A whole tree added: the count follows the list as it grows.
    MakeDirs(t / "tree/a/b");
    MakeDirs(t / "tree/c");
    prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, true);
    Drop(ui->ListBox2, {Url(t / "tree")});
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(form->DirList().size(), 4u);
    EXPECT_EQ(ui->LabelDestCount->text().toStdString(), "目标文件夹：4 个");
    EXPECT_EQ(ui->GroupBox1->title().toStdString(), "要复制的文件或文件夹");
    EXPECT_EQ(ui->GroupBox2->title().toStdString(), "复制到的文件夹(目录)");
}

// What a screen reader says: both lists by name; the buttons both lists have, each with
// the list it belongs to; the empty-now button, the help page, the picker's tree, its
// levels check box and its level box by what they are, each with a description.
TEST_F(Window, ScreenReadersHearWhatEachControlIs)
{
    Ui::TForm2* picker = form->Picker().Form();
    struct TRow {
        QWidget* Widget;
        const char* Name;
        const char* Description;
    };
    const TRow rows[] = {
        {ui->ListBox1, "要复制的文件或文件夹", tx::kDescSourceList},
        {ui->ListBox2, "复制到的文件夹", tx::kDescDestList},
        {ui->Button5, "添加要复制的文件夹", tx::kDescAddSourceFolder},
        {ui->Button3, "添加目标文件夹", tx::kDescAddDestFolder},
        {ui->Button6, "清空要复制的列表", tx::kDescClearSources},
        {ui->Button7, "清空目标文件夹列表", tx::kDescClearDests},
        {ui->BtnSaveFileList, "导出要复制的列表", tx::kDescExportSources},
        {ui->BtnSaveDirLst, "导出目标文件夹列表", tx::kDescExportDests},
        {ui->BtnImpFileList, "导入要复制的列表", tx::kDescImportSources},
        {ui->BtnImpDirLst, "导入目标文件夹列表", tx::kDescImportDests},
        {ui->BtnEmptyDestFolder, "立即清空（删除）目标文件夹中的原有内容", tx::kDescEmptyNow},
        {ui->WebBrowser1, "帮助及使用技巧", tx::kDescHelpPage},
        {picker->ShellTreeView1, "文件夹", tx::kDescPickerTree},
        {picker->CheckBox2, "添加选定文件夹及其下若干级子文件夹", tx::kDescPickerLevels},
        {picker->ComboBox1, "子文件夹的级数", tx::kDescLevelCount},
    };
    for (const TRow& row : rows) {
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(row.Widget);
        ASSERT_NE(reader, nullptr) << row.Name;
        EXPECT_EQ(reader->text(QAccessible::Name).toStdString(), row.Name);
        EXPECT_EQ(reader->text(QAccessible::Description).toStdString(), row.Description);
    }
    // A caption's key is not part of its name: "添加文件(&F)" reads "添加文件", and so does the
    // Stop button after a run has set its caption again.
    for (auto [button, name] : {std::pair<QAbstractButton*, const char*>{ui->Button1, "添加文件"},
                                {ui->Rb2, "跳过"}, {ui->BtnStop, "停止"}, {ui->BtnCopy, "开始复制"}})
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).toStdString(), name);
    // No two buttons or options of the window read the same name.
    std::map<std::string, std::string> names;
    for (QAbstractButton* button : ui->TabSheet1->findChildren<QAbstractButton*>()) {
        const std::string name = QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).toStdString();
        EXPECT_FALSE(name.empty()) << button->objectName().toStdString();
        const auto [at, fresh] = names.emplace(name, button->objectName().toStdString());
        EXPECT_TRUE(fresh) << name << ": " << at->second << " and " << button->objectName().toStdString();
    }
    // The level box is named by what it holds, whatever its value.
    picker->ComboBox1->setCurrentText("3");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(picker->ComboBox1)->text(QAccessible::Name).toStdString(),
              "子文件夹的级数");
}

// The empty-now warning names each folder once (a folder listed again through a link is
// the same folder) with what it holds, ten at most, says how many more there are and
// what all of them hold. No deletes nothing.
TEST_F(Window, EmptyNowWarningNamesTheFoldersAndTheirItems)
{
    std::vector<std::string> dests;
    std::vector<std::pair<std::string, int>> named;
    for (int i = 0; i < 12; ++i) {
        dests.push_back(t / ("d" + std::string(i < 10 ? "0" : "") + std::to_string(i)));
        MakeDirs(dests.back());
        for (int j = 0; j < i; ++j)
            WriteFile(dests.back() + "/f" + std::to_string(j), "");
        if (i < 10)
            named.emplace_back(dests.back() + "/", i);
    }
    MakeDirs(t / "d01/sub/deeper");
    named[1].second += 2;
    ASSERT_EQ(::symlink((t / "d00").c_str(), (t / "again").c_str()), 0);
    dests.push_back(t / "again");
    // The first one imported, without a "/": named as the list shows it, with one.
    WriteFile(t / "first.lst", t / "d00\n");
    dialogs.Expect("open", {t / "first.lst"});
    QTest::mouseClick(ui->BtnImpDirLst, Qt::LeftButton);
    ASSERT_EQ(form->DirList().Items(), std::vector<std::string>{t / "d00"});
    AddDestinations(std::vector<std::string>(dests.begin() + 1, dests.end()));
    ASSERT_EQ(form->DirList().size(), 13u);
    prompt.Expect(TPromptKind::Confirm, EmptyNowText(named, "……另有 2 个文件夹。\n", 66 + 2), false);
    EmptyNowThroughPreview(*form, prompt);
    EXPECT_FALSE(form->Running());
    EXPECT_TRUE(Exists(t / "d11/f10"));
    EXPECT_TRUE(ui->BtnEmptyDestFolder->isEnabled()) << "not used: No was the answer";
}

// Folders dropped on the destination list: the question has a Cancel, which Esc presses;
// cancelled, nothing is added. Yes and No still add the folders, with or without subfolders.
TEST_F(Window, EscCancelsADropOnTheDestinationList)
{
    MakeDirs(t / "x/sub");
    prompt.ExpectCancel(tx::kAskSubfolders);
    Drop(ui->ListBox2, {Url(t / "x")});
    EXPECT_TRUE(form->DirList().empty());
    EXPECT_EQ(ui->ListBox2->count(), 0);
    EXPECT_TRUE(ui->BtnEmptyDestFolder->isHidden());
    EXPECT_FALSE(form->Running()) << "no expansion started";

    // The real box, as the user meets it.
    TForm1 real(nullptr, &dialogs);
    auto escaped = WhenOpen<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.text().toStdString(), tx::kAskSubfolders);
        ASSERT_NE(box.button(QMessageBox::Cancel), nullptr);
        EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::Cancel));
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Yes));
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    Drop(real.Form()->ListBox2, {Url(t / "x")});
    ASSERT_TRUE(*escaped);
    EXPECT_TRUE(real.DirList().empty());
    auto no = WhenOpen<QMessageBox>([&](QMessageBox& box) { QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton); });
    Drop(real.Form()->ListBox2, {Url(t / "x")});
    ASSERT_TRUE(*no);
    EXPECT_EQ(real.DirList().Items(), std::vector<std::string>{t / "x/"});
}

// Stopped destinations have ended but are not done: the figures say so.
TEST(RunTexts, StoppedDestinationsAreNotDone)
{
    TRunProgress progress;
    progress.DestinationsDone = 3;
    for (TDestinationState state : {TDestinationState::Stopped, TDestinationState::Done, TDestinationState::Failed})
        progress.PerDestination.push_back({"/d/", state, 0, 0});
    EXPECT_EQ(DestinationFigures(progress), "目标 2 / 3 已完成");
    for (auto& d : progress.PerDestination)
        d.State = TDestinationState::Stopped;
    EXPECT_EQ(DestinationFigures(progress), "目标 0 / 3 已完成");
    progress.PerDestination[0].State = TDestinationState::Copying;
    EXPECT_EQ(DestinationFigures(progress), "目标 0 / 3 已完成");
}

// An exported list saved under a name typed without ".lst" gets the extension, so the
// import dialog, which shows "*.lst" only, lists it and importing it brings the folder back.
TEST_F(Window, ExportedListIsFoundByTheImportDialog)
{
    EXPECT_EQ(WithListSuffix("/a/mine"), "/a/mine.lst");
    EXPECT_EQ(WithListSuffix("/a/mine.lst"), "/a/mine.lst");
    EXPECT_EQ(WithListSuffix("/a/MINE.LST"), "/a/MINE.LST");
    EXPECT_EQ(WithListSuffix("/a.lst/mine"), "/a.lst/mine.lst");
    EXPECT_EQ(WithListSuffix("/a/mine.txt"), "/a/mine.txt.lst");

    MakeDirs(t / "d1");
    TForm1 real(&prompt, nullptr);
    prompt.Expect(TPromptKind::Ask, tx::kAskSubfolders, false);
    Drop(real.Form()->ListBox2, {Url(t / "d1")});
    auto saved = WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(t.Path()));
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->clear();
        QTest::keyClicks(name, "mine");
        QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(real.Form()->BtnSaveDirLst, Qt::LeftButton);
    ASSERT_TRUE(*saved);
    EXPECT_EQ(ReadFile(t / "mine.lst"), t / "d1/\r\n");
    EXPECT_FALSE(Exists(t / "mine"));

    QTest::mouseClick(real.Form()->Button7, Qt::LeftButton);
    auto opened = WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(t.Path()));
        auto* view = dialog.findChild<QListView*>("listView");
        ASSERT_NE(view, nullptr);
        auto row = [&] {
            for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
                QModelIndex index = view->model()->index(r, 0, view->rootIndex());
                if (index.data().toString() == "mine.lst")
                    return index;
            }
            return QModelIndex();
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return row().isValid(); })) << "the import dialog lists mine.lst";
        view->scrollTo(row());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row()).center());
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    });
    QTest::mouseClick(real.Form()->BtnImpDirLst, Qt::LeftButton);
    ASSERT_TRUE(*opened);
    EXPECT_EQ(real.DirList().Items(), std::vector<std::string>{t / "d1/"});
}

// One window per user: while a window is open, `fanout PATHS` started elsewhere hands the
// paths to it (relative names taken from where it was started) and exits; the window adds
// them as if dropped. During a run they wait for its end. Without a session bus the
// program opens a window of its own.
TEST_F(Window, ASecondFanoutHandsItsPathsToTheOpenWindow)
{
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "setup: no dbus-daemon to run a bus of the test's own";
    QProcess daemon;
    daemon.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 10000)) << "setup: the bus did not start";
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    MakeDirs(t / "here");
    WriteFile(t / "here/a.txt", "");
    MakeDirs(t / "dir");
    auto fanoutWith = [&](const QString& bus) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(QString::fromStdString(t / "here"));
        process->start(FANOUT_WINDOW_PROGRAM, {"a.txt", QString::fromStdString(t / "dir")});
        return process;
    };
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, "fanout-test-window");
        QDBusConnection other = QDBusConnection::connectToBus(address, "fanout-test-other");
        ASSERT_TRUE(bus.isConnected() && other.isConnected());
        TSingleInstance instance(bus);
        ASSERT_TRUE(instance.Register());
        instance.Received = [&](const std::vector<Path>& paths) { form->AddHandedOver(paths); };
        TSingleInstance second(other);
        EXPECT_FALSE(second.Register()) << "one owner of the name";

        auto handed = fanoutWith(address);
        // The window answers from its event loop, which runs while the test waits.
        ASSERT_TRUE(QTest::qWaitFor([&] { return handed->state() == QProcess::NotRunning; }, 20000))
            << "the second Fanout hands over and exits";
        EXPECT_EQ(handed->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(handed->exitCode(), 0) << handed->readAllStandardError().toStdString();
        QTRY_COMPARE(form->FileList().size(), std::size_t{2});
        EXPECT_EQ(form->FileList().Items(), (std::vector<std::string>{t / "here/a.txt", t / "dir"}));

        // During a run, what comes is added once the run has ended.
        QTest::mouseClick(ui->Button6, Qt::LeftButton);
        MakeDirs(t / "d");
        AddSources({t / "here/a.txt"});
        AddDestinations({t / "d"});
        TGatedDisk disk(1);
        TSysCallsInUse calls(disk);
        WriteFile(t / "here/a.txt", "data");
        prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
        QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return disk.Held.load(); }, 20000));
        auto duringRun = fanoutWith(address);
        ASSERT_TRUE(QTest::qWaitFor([&] { return duringRun->state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(duringRun->exitCode(), 0);
        EXPECT_EQ(form->FileList().size(), 1u) << "not while the run works";
        disk.Open = true;
        ASSERT_TRUE(RunEnds());
        QTRY_COMPARE(form->FileList().size(), std::size_t{3});
        EXPECT_EQ(form->FileList().Items(), (std::vector<std::string>{t / "here/a.txt", t / "here/a.txt", t / "dir"}));
    }
    QDBusConnection::disconnectFromBus("fanout-test-window");
    QDBusConnection::disconnectFromBus("fanout-test-other");
    daemon.kill();
    daemon.waitForFinished();

    auto alone = fanoutWith("unix:path=/nonexistent/fanout-bus");
    ASSERT_TRUE(alone->waitForStarted());
    EXPECT_FALSE(alone->waitForFinished(2000)) << "without a bus it keeps a window of its own open";
    alone->kill();
    alone->waitForFinished();
}

// The desktop over D-Bus, on a bus of the test's own: the launcher entry's Update signal
// with its four properties from the entry's path, and the Notify call. Without a bus,
// nothing happens and nothing breaks.
TEST(Desktop, LauncherSignalAndNotifyOnTheBus)
{
    TDBusDesktop none(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/fanout-bus"),
                                                    QStringLiteral("fanout-no-bus")));
    none.LauncherEntry({0.5, true, 2, true});
    none.Notify("Fanout", "复制工作完成！");

    if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "setup: no dbus-daemon to run a bus of the test's own";
    QProcess daemon;
    daemon.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 10000)) << "setup: the bus did not start";
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        QDBusConnection listener = QDBusConnection::connectToBus(address, "fanout-test-listener");
        QDBusConnection sender = QDBusConnection::connectToBus(address, "fanout-test-sender");
        ASSERT_TRUE(listener.isConnected() && sender.isConnected());
        TBusListener heard;
        ASSERT_TRUE(listener.connect(QString(), LauncherEntryPath(), "com.canonical.Unity.LauncherEntry", "Update",
                                     &heard, SLOT(Update(QString, QVariantMap))));
        ASSERT_TRUE(listener.registerObject("/org/freedesktop/Notifications", &heard,
                                            QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(listener.interface()->registerService("org.freedesktop.Notifications").isValid());

        TDBusDesktop desktop(sender);
        desktop.LauncherEntry({0.25, true, 3, true});
        desktop.Notify("Fanout", "复制工作完成！\n2 个目标，共 8 B，用时 0.1 秒");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.Updates.empty() && !heard.Notes.empty(); }, 10000));
        EXPECT_TRUE(LauncherEntryPath().startsWith("/com/canonical/unity/launcherentry/"));
        const auto& [app, properties] = heard.Updates.front();
        EXPECT_EQ(app, "application://fanout.desktop");
        EXPECT_EQ(properties.value("progress").toDouble(), 0.25);
        EXPECT_EQ(properties.value("progress-visible").toBool(), true);
        EXPECT_EQ(properties.value("count").typeId(), QMetaType::LongLong) << "count is an int64 (x)";
        EXPECT_EQ(properties.value("count").toLongLong(), 3);
        EXPECT_EQ(properties.value("count-visible").toBool(), true);
        const QStringList& note = heard.Notes.front();
        EXPECT_EQ(note, (QStringList{"Fanout", "fanout", "Fanout", "复制工作完成！\n2 个目标，共 8 B，用时 0.1 秒", "fanout"}));
    }
    QDBusConnection::disconnectFromBus("fanout-test-listener");
    QDBusConnection::disconnectFromBus("fanout-test-sender");
    daemon.kill();
    daemon.waitForFinished();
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
    // Nothing a test does reaches the desktop of whoever runs the tests.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fanout-tests", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "UiTest.moc"

// Preview beside the copy button: what the run would do, per destination, counted per
// outcome and listed in a table in the user's language, narrowed to what would be replaced,
// saved as the lines fanout-cli prints; worked out off the window's thread, nothing touched.
TEST_F(Window, PreviewShowsWhatTheRunWouldDoAndTouchesNothing)
{
    WriteFile(t / "x.txt", "new");
    WriteFile(t / "y.txt", "new");
    MakeDirs(t / "1");
    MakeDirs(t / "2");
    WriteFile(t / "2/x.txt", "old");
    AddSources({t / "x.txt", t / "y.txt"});
    AddDestinations({t / "1", t / "2"});
    ui->Rb1->setChecked(true); // overwrite
    EXPECT_EQ(ui->BtnPreview->text().toStdString(), "预览(&V)");
    auto seen = WhenOpen<TReportBox>([&](TReportBox& box) {
        EXPECT_EQ(box.objectName().toStdString(), "PreviewBox");
        EXPECT_EQ(box.Text()->text().toStdString(), texts::kPreviewHead);
        EXPECT_EQ(box.SavedText().toStdString(), "destination " + t / "1/" + "\ncreate " + t / "1/x.txt" +
                                                     "\ncreate " + t / "1/y.txt" + "\ndestination " + t / "2/" +
                                                     "\nreplace " + t / "2/x.txt" + "\ncreate " + t / "2/y.txt");
        EXPECT_TRUE(box.SaveButton()->isVisible()) << "the list can be saved";
        auto* counts = box.findChild<QTableView*>("PreviewCounts");
        auto* entries = box.findChild<QTableView*>("PreviewEntries");
        auto* filter = box.findChild<QComboBox*>("PreviewFilter");
        auto* destination = box.findChild<QComboBox*>("PreviewDestination");
        ASSERT_TRUE(counts && entries && filter && destination);
        // The counts: a row per destination, a column per outcome that occurs.
        const QAbstractItemModel& c = *counts->model();
        ASSERT_EQ(c.rowCount(), 2);
        std::vector<std::string> heads;
        for (int col = 0; col < c.columnCount(); ++col)
            heads.push_back(c.headerData(col, Qt::Horizontal).toString().toStdString());
        EXPECT_EQ(heads, (std::vector<std::string>{"目标", "全部", "新建", "替换"}));
        auto count = [&](int row, int col) { return c.index(row, col).data().toString().toStdString(); };
        EXPECT_EQ((std::vector<std::string>{count(0, 1), count(0, 2), count(0, 3)}),
                  (std::vector<std::string>{"2", "2", "0"}));
        EXPECT_EQ((std::vector<std::string>{count(1, 1), count(1, 2), count(1, 3)}),
                  (std::vector<std::string>{"2", "1", "1"}));
        // The entries: each outcome in Chinese, no English word first.
        const QAbstractItemModel& e = *entries->model();
        ASSERT_EQ(e.rowCount(), 4);
        auto cell = [&](int row, int col) { return e.index(row, col).data().toString().toStdString(); };
        EXPECT_EQ(cell(2, TPreviewModel::kOutcome), "替换");
        EXPECT_EQ(cell(2, TPreviewModel::kPath), t / "2/x.txt");
        EXPECT_EQ(cell(2, TPreviewModel::kDestination), t / "2/");
        EXPECT_TRUE(e.index(2, TPreviewModel::kOutcome).data(Qt::ForegroundRole).isValid()) << "a colour of its own";
        // Narrowed to what would be replaced, then to the first destination, where nothing is.
        filter->setCurrentIndex(1);
        ASSERT_EQ(e.rowCount(), 1);
        EXPECT_EQ(cell(0, TPreviewModel::kPath), t / "2/x.txt");
        EXPECT_EQ(box.findChild<QLabel*>("PreviewShown")->text().toStdString(), "显示 1 项，共 4 项");
        counts->selectRow(0);
        EXPECT_EQ(destination->currentIndex(), 1) << "a row of the counts chooses its destination";
        EXPECT_EQ(e.rowCount(), 0);
        filter->setCurrentIndex(0);
        EXPECT_EQ(e.rowCount(), 2);
        EXPECT_TRUE(entries->isColumnHidden(TPreviewModel::kDestination)) << "one destination: no column for it";
        destination->setCurrentIndex(0);
        if (const char* shots = std::getenv("FANOUT_SHOTS_DIR"))
            box.grab().save(QString(shots) + "/preview-zh.png");
        QTest::mouseClick(box.OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(ui->BtnPreview, Qt::LeftButton);
    ASSERT_TRUE(RunEnds());
    QTRY_VERIFY(*seen);
    EXPECT_FALSE(Exists(t / "1/x.txt")) << "a preview writes nothing";
    EXPECT_EQ(ReadFile(t / "2/x.txt"), "old");
    EXPECT_TRUE(ui->BtnCopy->isEnabled());
}

// A preview of 100,000 entries: the entries' table holds a row for each, narrowed without
// a row of its own per widget; the words follow the language in use, and sources that
// cannot be read come first, as refused.
TEST(PreviewBox, ManyEntriesInOneModelInTheLanguageInUse)
{
    auto preview = std::make_shared<TPreview>();
    preview->Head = texts::kPreviewHead;
    TDryRunDestination sources;
    sources.Items.push_back({TDryAction::Refuse, "/s/locked", false, {}, "权限不够"});
    preview->Destinations.push_back(sources);
    TDryRunDestination dest{"/d/", {}};
    for (int i = 0; i < 100000; ++i)
        dest.Items.push_back({i % 10 == 0 ? TDryAction::Remove : TDryAction::Create, "/d/f" + std::to_string(i), false, {}, {}});
    preview->Destinations.push_back(dest);
    TPreviewBox box(preview);
    EXPECT_EQ(box.Model().rowCount(), 100001);
    EXPECT_EQ(box.CountsModel().Count(1, TDryAction::Remove), 10000u);
    EXPECT_EQ(box.Model().index(0, TPreviewModel::kDestination).data().toString().toStdString(), "（源）");
    EXPECT_EQ(box.Model().index(0, TPreviewModel::kNote).data().toString().toStdString(), "权限不够");
    box.Filter()->setCurrentIndex(2); // what would be removed
    EXPECT_EQ(box.Model().rowCount(), 10000);
    box.Filter()->setCurrentIndex(3); // what would be refused
    EXPECT_EQ(box.Model().rowCount(), 1);
    EXPECT_FALSE(box.Entries()->verticalHeader()->sectionResizeMode(0) == QHeaderView::ResizeToContents);

    tx::BindCatalogue();
    tx::UseLanguage(TLanguage::English);
    auto inEnglish = std::make_shared<TPreview>(*preview);
    inEnglish->Head = texts::kPreviewHead;
    TPreviewBox english(inEnglish);
    EXPECT_EQ(english.Model().index(1, TPreviewModel::kOutcome).data().toString().toStdString(), "Remove");
    EXPECT_EQ(english.Model().index(0, TPreviewModel::kDestination).data().toString().toStdString(), "(sources)");
    EXPECT_EQ(english.Model().headerData(TPreviewModel::kPath, Qt::Horizontal).toString().toStdString(), "Path");
    if (const char* shots = std::getenv("FANOUT_SHOTS_DIR")) {
        english.show();
        english.grab().save(QString(shots) + "/preview-en-100k.png");
    }
    tx::UseLanguage(TLanguage::Chinese);
}

// Adding a folder with its subfolders stays on its file system, as find -xdev: a mount
// point below it is not listed, and one notice names it.
TEST_F(Window, AddingSubfoldersLeavesMountPointsOut)
{
    MakeDirs(t / "w/a/mnt");
    MakeDirs(t / "elsewhere/inner");
    if (::mount((t / "elsewhere").c_str(), (t / "w/a/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here (" << std::strerror(errno) << ")";
    prompt.ExpectPart(TPromptKind::Notice, t / "w/a/mnt/");
    dialogs.Expect("picker", {"ok"}, Pick(t / "w", true));
    QTest::mouseClick(ui->Button3, Qt::LeftButton);
    const bool ended = RunEnds();
    ::umount2((t / "w/a/mnt").c_str(), MNT_DETACH);
    ASSERT_TRUE(ended);
    EXPECT_EQ(form->DirList().Items(), (std::vector<std::string>{t / "w/", t / "w/a/"}));
}

// For bench/bench_window.sh, not a test of its own (it is skipped unless
// FANOUT_BENCH_WINDOW is "files" or "dests"): the worst pause of the window's event loop
// during a run of FANOUT_BENCH_FILES files (default 50,000) into one destination, or of a
// small tree into FANOUT_BENCH_DESTS destinations (default 100), measured by a timer
// that should fire every 5 ms. It prints "worst pause: N ms".
TEST_F(Window, WorstPauseOfItsEventLoopDuringARun)
{
    // copy: FILES files into DESTS destinations; import: a list of FILES files imported
    // into the source list; preview: the preview of FILES files into DESTS destinations,
    // from the press until its box is open and closed again.
    const char* mode = std::getenv("FANOUT_BENCH_WINDOW");
    if (!mode)
        GTEST_SKIP() << "a benchmark: bench/bench_window.sh runs it";
    const bool import = std::string(mode) == "import";
    const bool preview = std::string(mode) == "preview";
    auto number = [](const char* name, int fallback) {
        const char* given = std::getenv(name);
        return given ? std::atoi(given) : fallback;
    };
    const int files = number("FANOUT_BENCH_FILES", 50000);
    const int dests = number("FANOUT_BENCH_DESTS", 4);
    std::string list;
    for (int i = 0; i < files; ++i) {
        const Path folder = t / ("src/d" + std::to_string(i / 1000));
        if (i % 1000 == 0)
            MakeDirs(folder);
        WriteFile(folder + "/f" + std::to_string(i), "some content " + std::to_string(i));
        list += folder + "/f" + std::to_string(i) + "\n";
    }
    std::vector<std::string> folders;
    for (int d = 0; d < dests && !import; ++d) {
        folders.push_back(t / ("d" + std::to_string(d)));
        MakeDirs(folders.back());
    }
    WriteFile(t / "files.lst", list);
    ShowActive();
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    bool measuring = false;
    int beats = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        ++beats;
        if (measuring)
            worst = std::max(worst, now - last);
        last = now;
    });
    clock.start();
    beat.start();
    if (import) {
        dialogs.Expect("open", {t / "files.lst"});
        // From the press until the list box shows every entry, and a beat after.
        QTimer::singleShot(0, [&] {
            measuring = true;
            last = clock.elapsed();
            QTest::mouseClick(ui->BtnImpFileList, Qt::LeftButton);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui->ListBox1->count() == files && !form->Running(); }, 600000));
        const int before = beats;
        ASSERT_TRUE(QTest::qWaitFor([&] { return beats > before; })); // the beat after it
        measuring = false;
    } else if (preview) {
        AddSources({t / "src"});
        AddDestinations(folders);
        // The preview of so many files takes longer than WhenOpen waits: the box is looked
        // for until it opens, then closed.
        bool seen = false;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<TPreviewBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
                look.stop();
                seen = true;
                EXPECT_EQ(box->Model().rowCount(), (files + files / 1000 + 1) * dests);
                QTest::mouseClick(box->OkButton(), Qt::LeftButton);
            }
        });
        look.start();
        measuring = true;
        last = clock.elapsed();
        QTest::mouseClick(ui->BtnPreview, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen && !form->Running(); }, 600000));
        measuring = false;
    } else {
        AddSources({t / "src"});
        AddDestinations(folders);
        prompt.Expect(TPromptKind::Notice, tx::kCopyDone);
        measuring = true; // from the press to the end of the run (the closing notice is answered at once)
        last = clock.elapsed();
        QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompt.Done() && !form->Running(); }, 600000));
        measuring = false;
        EXPECT_EQ(form->Controller().LastResult().Status, TRunStatus::Done);
    }
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    std::cout << "worst pause: " << worst << " ms over " << seconds << " s (" << mode << ", " << files << " files, "
              << (import ? 0 : dests) << " destinations)" << std::endl;
}
