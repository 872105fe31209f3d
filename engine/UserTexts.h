// Every text the user reads, in one place. The window, the CLI and the core all take
// their messages from here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace fanout::texts {

inline constexpr const char* kAppTitle = "Fanout";

// Copy run and emptying
inline constexpr const char* kNothingToCopy = "没有需要复制的文件或文件夹!";
inline constexpr const char* kCopyDone = "复制工作完成！";
inline constexpr const char* kEmptyDone = "目标文件夹下的内容已完全删除！";
inline constexpr const char* kEmptyWarning = "清空（删除）操作是不可撤消（恢复）的，您确这要继续吗？";
inline std::string AskOverwrite(const std::string& target) { return "文件" + target + "已存在，是否覆盖？"; }

inline constexpr const char* kCopyFailedHead = "复制工作已结束，但有 %d 项未能完成：";
inline constexpr const char* kEmptyFailedHead = "清空工作已结束，但有 %d 项未能删除：";
inline constexpr const char* kCopyStopped = "复制工作已停止，停在 %s。";
inline constexpr const char* kStoppedCounts = "已处理 %d 项，未处理 %d 项；正在复制的文件已丢弃，没有留下不完整的文件。";
inline constexpr const char* kEmptyStopped = "清空工作已停止，停在 %s。";
inline constexpr const char* kMoreFailures = "……另有 %d 项未列出。";
inline constexpr const char* kEmptyGuard =
    "复制前清空目标文件夹会删除要复制的内容：\n源  %s\n目标 %s\n复制没有开始，没有任何文件被改动。";

// Reasons the system has no errno for
inline constexpr const char* kReasonReadOnly = "目标文件只读，未覆盖";
inline constexpr const char* kReasonNotRegular = "不是普通文件（管道、套接字或设备），未复制";
inline constexpr const char* kReasonIntoItself = "不能将文件夹复制到其自身之中";
inline constexpr const char* kReasonRootRefused = "拒绝清空根目录 /";
inline constexpr const char* kReasonCannotEnter = "无法进入或列出源文件夹";
inline constexpr const char* kReasonIsFolder = "目标是一个文件夹";
inline constexpr const char* kReasonTargetIsLink = "目标文件夹是符号链接，未写入其中";
inline constexpr const char* kReasonChanged = "在复制过程中被改动，未复制";
inline constexpr const char* kReasonNameCollision = "名称与本次复制的另一文件冲突";
inline constexpr const char* kReasonMountPoint = "是另一文件系统的挂载点，未进入";
inline constexpr const char* kReasonTargetNotFolder = "目标处已有同名的非文件夹项目";
inline constexpr const char* kReasonNameNotAllowed =
    "目标文件系统不允许此名称（不能含有 : ? * \" < > | \\，也不能以点或空格结尾）";
inline constexpr const char* kReasonNoLinks = "目标文件系统不支持符号链接";
inline constexpr const char* kReasonTooLarge = "文件大于目标文件系统允许的大小（FAT32 最大为 4 GiB − 1 字节）";
inline constexpr const char* kReasonDiskFull = "目标磁盘空间不足，此目标中其余 %d 项未复制";
inline constexpr const char* kReasonSourceFailed = "源项目未能读取，未复制";
inline constexpr const char* kReasonSameFile = "目标就是源文件本身，未复制";
inline constexpr const char* kReasonEmptyingDestroysSource = "复制前清空此目标文件夹会删除要复制的内容（源 %s），复制不会开始";

// Space check, before anything is touched: the head, one line per short destination
// (the destination, what the run may add, what is free), the question.
inline constexpr const char* kSpaceShortHead = "目标磁盘空间可能不足：";
inline constexpr const char* kSpaceShortLine = "%s：需要 %s，可用 %s";
inline constexpr const char* kSpaceShortAsk = "仍要继续复制吗？";

// Lists
inline constexpr const char* kDriveRefused = "不能对整个驱动器（磁盘）进行复制！";
inline constexpr const char* kFileListEmpty = "当前文件列表为空！";
inline constexpr const char* kDirListEmpty = "当前目录列表为空！";
inline constexpr const char* kDirsMissing = "列表文件中所保存某些目录已不存在，未能导入。";
inline constexpr const char* kFilesMissing = "列表文件中的某些文件或文件夹已不存在，未能导入。";
inline constexpr const char* kCannotOpen = "无法打开文件 %s：%s";
inline constexpr const char* kCannotRead = "无法读取文件 %s：%s";
inline constexpr const char* kCannotWrite = "无法写入文件 %s：%s";
inline constexpr const char* kReasonNotRegularFile = "不是普通文件（管道、套接字或设备）";
inline constexpr const char* kReasonTooLargeToRead = "文件过大（超过 %d MiB），未读取";

// Window
inline constexpr const char* kAskSubfolders = "添加包括选定文件夹下的所有子文件夹吗？";
inline constexpr const char* kNotInteger = "'%s' is not a valid integer value";
inline constexpr const char* kChooseFolder = "请选择文件夹";
inline constexpr const char* kEmptyNowItem = "立即清空（删除）目标文件夹中的原有内容";
inline constexpr const char* kPickerCaption = "选择要添加的目录（文件夹）";
inline constexpr const char* kListFileType = "列表文件(*.lst)";

// Copy run: the closing line per destination, the terminal's live line.
inline constexpr const char* kDestinationSummary = "%1：新建 %2，替换 %3，跳过 %4，编号 %5，失败 %6，共 %7，用时 %8";
inline constexpr const char* kSummaryNotDone = "，未处理 %1";
inline constexpr const char* kSummaryFlushed = "，已写入磁盘";
inline constexpr const char* kLiveLine = "%1% %2/%3 %4/秒 剩余 %5 目标 %6/%7";
inline constexpr const char* kAskAllChoices = " [y 是/n 否/a 全部是/none 全部否] ";

// Fills %1, %2, ... (up to %9) with args; a translation may put them in any order.
std::string FormatArgs(const char* tmpl, std::initializer_list<std::string> args);
// A byte count as people read it: 512 B, 1.5 KiB, 20.0 MiB, 3.25 GiB.
std::string Bytes(std::uint64_t bytes);
// A duration in seconds as people read it: 0.4 秒, 12 秒, 3:05, 1:02:03.
std::string Duration(double seconds);

// Fills the one %s or %d of a template above.
std::string Format(const char* tmpl, const std::string& a);
std::string Format(const char* tmpl, const std::string& a, const std::string& b);
std::string Format(const char* tmpl, int n);

} // namespace fanout::texts
