// The texts and their catalogue. The Chinese texts are the program's own and stay exactly
// as they were before the catalogue came (what C and every locale without a translation
// show); every text has its English in the compiled catalogue; the values fill the
// placeholders in whatever order a translation puts them; and the language is chosen from
// the locale variables alone, the locale need not be installed.
#include "MessageLanguage.h"
#include "UserTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

using namespace fanout;
namespace tx = fanout::texts;

namespace {

// The environment of a row of a table: the variables set, every other one unset.
TEnvLookup Env(const std::map<std::string, std::string>& vars)
{
    return [&vars](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// A template as it was written with printf's %s and %d, in the placeholders %1, %2, ...
std::string Positional(const std::string& printf)
{
    std::string out;
    int n = 0;
    for (std::size_t i = 0; i < printf.size(); ++i) {
        if (printf[i] == '%' && i + 1 < printf.size() && (printf[i + 1] == 's' || printf[i + 1] == 'd')) {
            out += "%" + std::to_string(++n);
            ++i;
        } else {
            out += printf[i];
        }
    }
    return out;
}

// The placeholder numbers a text holds.
std::set<char> Placeholders(const std::string& text)
{
    std::set<char> numbers;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9')
            numbers.insert(text[++i]);
    return numbers;
}

// For one test: the texts in a language, and in Chinese again after it, bound to the
// catalogue of the build tree again.
class TLanguageFor {
public:
    explicit TLanguageFor(TLanguage language)
    {
        tx::BindCatalogue();
        tx::UseLanguage(language);
    }
    ~TLanguageFor()
    {
        ::unsetenv("FANOUT_LOCALEDIR");
        tx::BindCatalogue();
        tx::UseLanguage(TLanguage::Chinese);
    }
};

} // namespace

// The language as gettext would choose a catalogue, from the variables alone.
TEST(MessageLanguage, ChosenFromTheLocaleVariables)
{
    struct TRow {
        std::map<std::string, std::string> Env;
        TLanguage Expected;
    };
    const TRow rows[] = {
        {{}, TLanguage::Chinese},
        {{{"LANG", "C"}}, TLanguage::Chinese},
        {{{"LANG", "POSIX"}}, TLanguage::Chinese},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, TLanguage::Chinese}, // LANGUAGE is not used in C
        {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en"}}, TLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}}, TLanguage::Chinese},
        {{{"LANG", "zh_TW.UTF-8"}}, TLanguage::Chinese},
        {{{"LANG", "de_DE.UTF-8"}}, TLanguage::Chinese}, // no German: the program's own texts
        {{{"LANG", "en_US.UTF-8"}}, TLanguage::English},
        {{{"LANG", "en_GB.ISO-8859-1@euro"}}, TLanguage::English},
        {{{"LANG", "en"}}, TLanguage::English},
        {{{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, TLanguage::English},
        {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, TLanguage::Chinese},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}}, TLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, TLanguage::English},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "C"}}, TLanguage::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en"}}, TLanguage::English},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", ""}}, TLanguage::Chinese},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de:en"}}, TLanguage::English},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:zh_CN:en"}}, TLanguage::Chinese},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:de"}}, TLanguage::English}, // none with texts: the locale's
    };
    for (const TRow& row : rows) {
        std::string shown;
        for (auto& [name, value] : row.Env)
            shown += name + "=" + value + " ";
        EXPECT_EQ(MessageLanguage(Env(row.Env)), row.Expected) << shown;
    }
}

// The Chinese texts byte for byte as they were written before the catalogue, with printf's
// %s and %d in the positional %1, %2: in the C locale, whatever LANGUAGE says, and in
// Chinese after English. A text's Chinese changed on purpose is changed here too, and its
// msgid in po/en.po.
TEST(Texts, ChineseAsBefore)
{
    struct TRow {
        const char* Name;
        const char* const& Now;
        const char* Before;
    };
    const TRow rows[] = {
        {"kNothingToCopy", tx::kNothingToCopy, "没有需要复制的文件或文件夹!"},
        {"kCopyDone", tx::kCopyDone, "复制工作完成！"},
        {"kEmptyDone", tx::kEmptyDone, "目标文件夹下的内容已完全删除！"},
        {"kEmptyWarning", tx::kEmptyWarning, "清空（删除）操作是不可撤消（恢复）的，您确这要继续吗？"},
        {"kCopyFailedHead", tx::kCopyFailedHead, "复制工作已结束，但有 %d 项未能完成："},
        {"kEmptyFailedHead", tx::kEmptyFailedHead, "清空工作已结束，但有 %d 项未能删除："},
        {"kCopyStopped", tx::kCopyStopped, "复制工作已停止，停在 %s。"},
        {"kStoppedCounts", tx::kStoppedCounts, "已处理 %d 项，未处理 %d 项；正在复制的文件已丢弃，没有留下不完整的文件。"},
        {"kEmptyStopped", tx::kEmptyStopped, "清空工作已停止，停在 %s。"},
        {"kMoreFailures", tx::kMoreFailures, "……另有 %d 项未列出。"},
        {"kEmptyGuard", tx::kEmptyGuard, "复制前清空目标文件夹会删除要复制的内容：\n源  %s\n目标 %s\n复制没有开始，没有任何文件被改动。"},
        {"kReasonReadOnly", tx::kReasonReadOnly, "目标文件只读，未覆盖"},
        {"kReasonNotRegular", tx::kReasonNotRegular, "不是普通文件（管道、套接字或设备），未复制"},
        {"kReasonIntoItself", tx::kReasonIntoItself, "不能将文件夹复制到其自身之中"},
        {"kReasonRootRefused", tx::kReasonRootRefused, "拒绝清空根目录 /"},
        {"kReasonCannotEnter", tx::kReasonCannotEnter, "无法进入或列出源文件夹"},
        {"kReasonIsFolder", tx::kReasonIsFolder, "目标是一个文件夹"},
        {"kReasonTargetIsLink", tx::kReasonTargetIsLink, "目标文件夹是符号链接，未写入其中"},
        {"kReasonChanged", tx::kReasonChanged, "在复制过程中被改动，未复制"},
        {"kReasonNameCollision", tx::kReasonNameCollision, "名称与本次复制的另一文件冲突"},
        {"kReasonMountPoint", tx::kReasonMountPoint, "是另一文件系统的挂载点，未进入"},
        {"kReasonTargetNotFolder", tx::kReasonTargetNotFolder, "目标处已有同名的非文件夹项目"},
        {"kReasonNameNotAllowed", tx::kReasonNameNotAllowed, "目标文件系统不允许此名称（不能含有 : ? * \" < > | \\，也不能以点或空格结尾）"},
        {"kReasonNoLinks", tx::kReasonNoLinks, "目标文件系统不支持符号链接"},
        {"kReasonTooLarge", tx::kReasonTooLarge, "文件大于目标文件系统允许的大小（FAT32 最大为 4 GiB − 1 字节）"},
        {"kReasonDiskFull", tx::kReasonDiskFull, "目标磁盘空间不足，此目标中其余 %d 项未复制"},
        {"kReasonSourceFailed", tx::kReasonSourceFailed, "源项目未能读取，未复制"},
        {"kReasonSameFile", tx::kReasonSameFile, "目标就是源文件本身，未复制"},
        {"kReasonEmptyingDestroysSource", tx::kReasonEmptyingDestroysSource, "复制前清空此目标文件夹会删除要复制的内容（源 %s），复制不会开始"},
        {"kSpaceShortHead", tx::kSpaceShortHead, "目标磁盘空间可能不足："},
        {"kSpaceShortLine", tx::kSpaceShortLine, "%s：需要 %s，可用 %s"},
        {"kSpaceShortAsk", tx::kSpaceShortAsk, "仍要继续复制吗？"},
        {"kDriveRefused", tx::kDriveRefused, "不能对整个驱动器（磁盘）进行复制！"},
        {"kFileListEmpty", tx::kFileListEmpty, "当前文件列表为空！"},
        {"kDirListEmpty", tx::kDirListEmpty, "当前目录列表为空！"},
        {"kDirsMissing", tx::kDirsMissing, "列表文件中所保存某些目录已不存在，未能导入。"},
        {"kFilesMissing", tx::kFilesMissing, "列表文件中的某些文件或文件夹已不存在，未能导入。"},
        {"kCannotOpen", tx::kCannotOpen, "无法打开文件 %s：%s"},
        {"kCannotRead", tx::kCannotRead, "无法读取文件 %s：%s"},
        {"kCannotWrite", tx::kCannotWrite, "无法写入文件 %s：%s"},
        {"kReasonNotRegularFile", tx::kReasonNotRegularFile, "不是普通文件（管道、套接字或设备）"},
        {"kReasonTooLargeToRead", tx::kReasonTooLargeToRead, "文件过大（超过 %d MiB），未读取"},
        {"kAskSubfolders", tx::kAskSubfolders, "添加包括选定文件夹下的所有子文件夹吗？"},
        {"kNotInteger", tx::kNotInteger, "'%s' is not a valid integer value"},
        {"kChooseFolder", tx::kChooseFolder, "请选择文件夹"},
        {"kEmptyNowItem", tx::kEmptyNowItem, "立即清空（删除）目标文件夹中的原有内容"},
        {"kPickerCaption", tx::kPickerCaption, "选择要添加的目录（文件夹）"},
        {"kListFileType", tx::kListFileType, "列表文件(*.lst)"},
        {"kAllFilesType", tx::kAllFilesType, "所有文件 (*)"},
        {"kDestinationSummary", tx::kDestinationSummary, "%1：新建 %2，替换 %3，跳过 %4，编号 %5，失败 %6，共 %7，用时 %8"},
        {"kSummaryNotDone", tx::kSummaryNotDone, "，未处理 %1"},
        {"kSummaryFlushed", tx::kSummaryFlushed, "，已写入磁盘"},
        {"kLiveLine", tx::kLiveLine, "%1% %2/%3 %4/秒 剩余 %5 目标 %6/%7"},
        {"kAskAllChoices", tx::kAskAllChoices, " [y 是/n 否/a 全部是/none 全部否] "},
        {"kSeconds", tx::kSeconds, "%1 秒"},
        {"kStop", tx::kStop, "停止"},
        {"kStopping", tx::kStopping, "正在停止……"},
        {"kFlushOption", tx::kFlushOption, "完成前将数据写入磁盘（可安全移除U盘）"},
        {"kFiguresBytes", tx::kFiguresBytes, "已复制 %1 / %2，项目 %3 / %4"},
        {"kFiguresSpeed", tx::kFiguresSpeed, "速度 %1/秒，剩余 %2"},
        {"kFiguresSpeedPending", tx::kFiguresSpeedPending, "正在估算速度……"},
        {"kFiguresElapsed", tx::kFiguresElapsed, "用时 %1，平均 %2/秒"},
        {"kFiguresDestinations", tx::kFiguresDestinations, "目标 %1 / %2 已完成"},
        {"kFiguresCurrent", tx::kFiguresCurrent, "正在复制：%1"},
        {"kFiguresEmptying", tx::kFiguresEmptying, "正在清空目标文件夹……"},
        {"kDestinationsButton", tx::kDestinationsButton, "各目标…"},
        {"kDestinationsTitle", tx::kDestinationsTitle, "各目标文件夹的进度"},
        {"kColumnDestination", tx::kColumnDestination, "目标文件夹"},
        {"kColumnState", tx::kColumnState, "状态"},
        {"kColumnPercent", tx::kColumnPercent, "进度"},
        {"kStateWaiting", tx::kStateWaiting, "等待"},
        {"kStateEmptying", tx::kStateEmptying, "正在清空"},
        {"kStateCopying", tx::kStateCopying, "正在复制"},
        {"kStateFlushing", tx::kStateFlushing, "正在写入磁盘"},
        {"kStateDone", tx::kStateDone, "完成"},
        {"kStateFailed", tx::kStateFailed, "有未完成项"},
        {"kStateStopped", tx::kStateStopped, "已停止"},
        {"kAskStopCopyToClose", tx::kAskStopCopyToClose, "复制工作尚未完成。要停止复制并关闭窗口吗？"},
        {"kAskStopEmptyToClose", tx::kAskStopEmptyToClose, "清空工作尚未完成。要停止清空并关闭窗口吗？"},
        {"kReportFailures", tx::kReportFailures, "未能完成的项目："},
        {"kReportDestinations", tx::kReportDestinations, "各目标文件夹："},
        {"kSaveReport", tx::kSaveReport, "保存到文件…"},
        {"kReportFileType", tx::kReportFileType, "文本文件 (*.txt)"},
        {"kNotifyTotals", tx::kNotifyTotals, "%1 个目标，共 %2，用时 %3"},
        {"kYesToAll", tx::kYesToAll, "全部是"},
        {"kNoToAll", tx::kNoToAll, "全部否"},
        {"kSameNameExisting", tx::kSameNameExisting, "现有文件：%1"},
        {"kSameNameNew", tx::kSameNameNew, "新文件：%1"},
        {"kSameNameFacts", tx::kSameNameFacts, "大小 %1（%2 字节），修改时间 %3"},
        {"kSameNameNewer", tx::kSameNameNewer, "（较新）"},
        {"kSameNameUnknown", tx::kSameNameUnknown, "无法读取其大小和时间"},
    };
    const std::map<std::string, std::string> c = {{"LANG", "C"}, {"LANGUAGE", "en"}};
    TLanguageFor english(TLanguage::English);
    ASSERT_STREQ(tx::kCopyDone, "Copying is done.") << "setup: the English catalogue is not found";
    tx::UseLanguage(MessageLanguage(Env(c)));
    ASSERT_EQ(tx::CurrentLanguage(), TLanguage::Chinese);
    for (const TRow& row : rows)
        EXPECT_EQ(row.Now, Positional(row.Before)) << row.Name;
    EXPECT_STREQ(tx::kAppTitle, "Fanout");
    for (const tx::TTextEntry& text : tx::AllTexts())
        EXPECT_EQ(text.Current, text.Id) << "in Chinese a text is its msgid: " << text.Id;
}

// What the templates make is what they made before: the same bytes as printf's %s and %d
// filled in order, a value holding a placeholder left as it is, a template filled in two
// steps (one value each) as before.
TEST(Texts, FilledAsBefore)
{
    EXPECT_EQ(tx::Format(tx::kCopyFailedHead, 23), "复制工作已结束，但有 23 项未能完成：");
    EXPECT_EQ(tx::Format(tx::kCopyStopped, "/a/文件 %1 %s"), "复制工作已停止，停在 /a/文件 %1 %s。");
    EXPECT_EQ(tx::Format(tx::kEmptyGuard, "/src %2", "/dst"),
              "复制前清空目标文件夹会删除要复制的内容：\n源  /src %2\n目标 /dst\n复制没有开始，没有任何文件被改动。");
    EXPECT_EQ(tx::Format(tx::kCannotWrite, "/l/file.lst", "No space left on device"),
              "无法写入文件 /l/file.lst：No space left on device");
    const std::string once = tx::Format(tx::kStoppedCounts, 5);
    EXPECT_EQ(tx::Format(once.c_str(), 7), "已处理 5 项，未处理 7 项；正在复制的文件已丢弃，没有留下不完整的文件。");
    EXPECT_EQ(tx::Format(tx::kNotInteger, "3x"), "'3x' is not a valid integer value");
    EXPECT_EQ(tx::FormatArgs(tx::kSpaceShortLine, {"/d/", "1.00 GiB", "20.0 MiB"}), "/d/：需要 1.00 GiB，可用 20.0 MiB");
    EXPECT_EQ(tx::AskOverwrite("/home/user/文档/%1.pdf"), "文件/home/user/文档/%1.pdf已存在，是否覆盖？");
    EXPECT_EQ(tx::Duration(0.4), "0.4 秒");
    EXPECT_EQ(tx::Duration(12), "12 秒");
    EXPECT_EQ(tx::Duration(185), "3:05");
    EXPECT_EQ(tx::Duration(3723), "1:02:03");
    EXPECT_EQ(tx::FormatArgs(tx::kLiveLine, {"42", "1.00 GiB", "2.00 GiB", "50.0 MiB", "20 秒", "1", "3"}),
              "42% 1.00 GiB/2.00 GiB 50.0 MiB/秒 剩余 20 秒 目标 1/3");
}

// Every text has its English in the compiled catalogue, with the placeholders of its
// Chinese; the empty-lists notice reads as the English should. The C locale of this
// process stands in for a machine without en_US.UTF-8.
TEST(Texts, EveryTextHasEnglish)
{
    TLanguageFor english(TLanguage::English);
    EXPECT_STREQ(tx::kNothingToCopy, "Nothing to copy: add files or folders to copy and folders to copy into.");
    const auto all = tx::AllTexts();
    EXPECT_GT(all.size(), 90u);
    for (const tx::TTextEntry& text : all) {
        EXPECT_NE(text.Current, text.Id) << "no English in po/en.po for: " << text.Id;
        EXPECT_EQ(Placeholders(text.Current), Placeholders(text.Id)) << text.Id << " -> " << text.Current;
    }
    EXPECT_STREQ(tx::Translate("添加文件"), "Add files") << "a caption of the window";
    EXPECT_EQ(tx::AskOverwrite("/d/a.txt"), "The file /d/a.txt exists already. Replace it?");
    EXPECT_EQ(tx::Duration(12), "12 s");

    tx::UseLanguage(TLanguage::Chinese);
    EXPECT_STREQ(tx::kNothingToCopy, "没有需要复制的文件或文件夹!");
    EXPECT_STREQ(tx::Translate("添加文件"), "添加文件");
}

// A translation may put the placeholders in another order than the Chinese: the values
// follow the numbers, not the places.
TEST(Texts, PlaceholdersInAnotherOrder)
{
    EXPECT_EQ(tx::FormatArgs("%3, %1 and %2", {"a", "b", "c"}), "c, a and b");
    EXPECT_EQ(tx::Format("%2 holds %1", "source", "destination"), "destination holds source");
    EXPECT_EQ(tx::Format(tx::Format("%2 left, %1 done", 5).c_str(), 7), "7 left, 5 done");
    EXPECT_EQ(tx::FormatArgs("%2 %9 %1", {"a", "b"}), "b %9 a") << "a placeholder without a value stays";
}

// The same through a catalogue whose English puts them the other way round
// (tests/po/reordered.po).
TEST(Texts, PlaceholdersInAnotherOrderFromTheCatalogue)
{
    ::setenv("FANOUT_LOCALEDIR", FANOUT_TEST_REORDERED_LOCALEDIR, 1);
    TLanguageFor english(TLanguage::English);
    EXPECT_EQ(tx::Format(tx::kEmptyGuard, "/src", "/dst"), "/dst would lose /src by emptying; nothing was copied.");
    const std::string once = tx::Format(tx::kStoppedCounts, 5);
    EXPECT_EQ(tx::Format(once.c_str(), 7), "7 not done, 5 done.");
    EXPECT_EQ(tx::FormatArgs(tx::kSpaceShortLine, {"/d/", "1.00 GiB", "20.0 MiB"}), "20.0 MiB free of 1.00 GiB on /d/");
}
