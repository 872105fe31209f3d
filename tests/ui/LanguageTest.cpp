// The window in the language of the locale, through the same start-up call as the program
// (texts::SetUpLanguage after QApplication): the .ui captions of both forms, the texts the
// window sets itself, a message, and the choice of Qt's own translation, under C,
// zh_CN.UTF-8 and en_US.UTF-8, whether or not those locales are installed here.
#include "Dialogs.h"
#include "Language.h"
#include "Mnemonics.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "UserTexts.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QAbstractButton>
#include <QAction>
#include <QKeySequence>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace fanout;
using namespace fanout::test;
using namespace fanout::ui;
namespace tx = fanout::texts;

namespace {

// No dialog is expected: any that opens fails the test.
class TNoDialogs : public IDialogs {
public:
    std::vector<Path> ChooseFiles(QWidget*) override { return Unexpected<std::vector<Path>>("files"); }
    std::optional<Path> ChooseFolder(QWidget*) override { return Unexpected<std::optional<Path>>("folder"); }
    std::optional<Path> ChooseListToSave(QWidget*, const std::string&) override
    {
        return Unexpected<std::optional<Path>>("save");
    }
    std::optional<Path> ChooseListToOpen(QWidget*) override { return Unexpected<std::optional<Path>>("open"); }
    bool ShowFolderPicker(TForm2&) override { return Unexpected<bool>("picker"); }

private:
    template <class T> T Unexpected(const char* kind)
    {
        ADD_FAILURE() << "unexpected dialog: " << kind;
        return T{};
    }
};

// The locale variables of one case, every other one unset; the old values come back after.
class TLocaleVars {
public:
    explicit TLocaleVars(const char* lang)
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("LANG", lang, 1);
    }
    ~TLocaleVars()
    {
        for (std::size_t i = 0; i < saved_.size(); ++i)
            if (saved_[i])
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
    }

private:
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

std::string Text(const QString& s) { return s.toStdString(); }

} // namespace

TEST(WindowLanguage, FollowsTheLocale)
{
    struct TRow {
        const char* Lang;
        TUiLanguage Language;
        const char* AddFiles;       // a button of Unit1.ui
        const char* Sources;        // a group box title
        const char* StartTab;       // a tab title
        const char* OnSameName;     // a label, its leading space kept
        const char* EmptyNowItem;   // the pop-up menu item the window makes itself
        const char* PickerTitle;    // Unit2's title, set by the picker itself
        const char* PickerOk;       // a button of Unit2.ui
        const char* NothingToCopy;  // the notice of an empty run
        const char* HelpTitle;      // the help tab's page
        const char* Manual;         // the manual it points to, in its language whatever the locale
    };
    const TRow rows[] = {
        {"C", TUiLanguage::Chinese, "添加文件", "要复制的文件或文件夹", "开始使用", " 目标目录下已有同名文件存在时：",
         "立即清空（删除）目标文件夹中的原有内容", "选择要添加的目录（文件夹）", "确定", "没有需要复制的文件或文件夹!",
         "Fanout 帮助", "man -L zh_CN fanout-cli"},
        {"zh_CN.UTF-8", TUiLanguage::Chinese, "添加文件", "要复制的文件或文件夹", "开始使用",
         " 目标目录下已有同名文件存在时：", "立即清空（删除）目标文件夹中的原有内容", "选择要添加的目录（文件夹）", "确定",
         "没有需要复制的文件或文件夹!", "Fanout 帮助", "man -L zh_CN fanout-cli"},
        {"en_US.UTF-8", TUiLanguage::English, "Add files", "Files and folders to copy", "Copy",
         " When a file of the same name is already there:", "Empty (delete) what the destination folders hold, now",
         "Choose the folders to add", "OK", "Nothing to copy: add files or folders to copy and folders to copy into.", "Fanout help",
         "man -L en fanout-cli"},
    };
    TTempDir t;
    ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string("LANG=") + row.Lang);
        {
            TLocaleVars vars(row.Lang);
            tx::SetUpLanguage();
            EXPECT_EQ(UiLanguage(), row.Language) << "Qt's own translation follows the same language";

            TScriptedPrompt prompt;
            TNoDialogs dialogs;
            TForm1 form(&prompt, &dialogs);
            Ui::TForm1* ui = form.Form();
            EXPECT_EQ(Text(WithoutMnemonic(ui->Button1->text())), row.AddFiles);
            EXPECT_EQ(Text(ui->GroupBox1->title()), row.Sources);
            // Every button and option of the first tab has an Alt+letter of its own.
            std::set<int> keys;
            for (QAbstractButton* button : ui->TabSheet1->findChildren<QAbstractButton*>()) {
                if (button == ui->BtnEmptyDestFolder)
                    continue; // "...", with a name for screen readers
                const QKeySequence key = QKeySequence::mnemonic(button->text());
                EXPECT_FALSE(key.isEmpty()) << Text(button->text());
                if (!key.isEmpty()) {
                    EXPECT_TRUE(keys.insert(key[0].toCombined()).second) << "a letter twice: " << Text(button->text());
                }
            }
            EXPECT_EQ(Text(ui->Button5->text()), row.Language == TUiLanguage::Chinese ? "添加文件夹(&O)" : "Add f&older");
            EXPECT_EQ(Text(ui->PageControl1->tabText(0)), row.StartTab);
            EXPECT_EQ(Text(ui->Label1->text()), row.OnSameName);
            EXPECT_EQ(Text(ui->BtnEmptyDestFolder->toolTip()), row.EmptyNowItem);
            EXPECT_EQ(Text(form.N1()->text()), row.EmptyNowItem);
            EXPECT_EQ(Text(form.Picker().windowTitle()), row.PickerTitle);
            EXPECT_EQ(Text(form.Picker().Form()->BitBtn1->text()), row.PickerOk);
            EXPECT_EQ(Text(ui->WebBrowser1->documentTitle()), row.HelpTitle);
            EXPECT_TRUE(ui->WebBrowser1->toPlainText().contains(QString::fromUtf8(row.Manual)))
                << "the help page points to " << row.Manual;

            prompt.Expect(TPromptKind::Notice, row.NothingToCopy);
            QTest::mouseClick(ui->BtnCopy, Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt.Seen.empty(); }, 5000)) << "the empty-lists notice";
        }
        tx::UseLanguage(TLanguage::Chinese);
    }
}
