// Every text the user reads, in one place. The window, the CLI and the core all take
// their messages from here.
//
// The texts are Chinese, the program's own. They are the msgids of the gettext catalogue
// "fanout" (po/en.po holds the English), and what every language without a translation
// shows, the C/POSIX locale included. A text is declared
//     inline const char* const& kName = Msg("中文");
// and used as texts::kName, a const char* as any string literal: Msg registers the Chinese
// text and returns the place that holds what it reads in the language in use, which
// UseLanguage fills from the catalogue. Placeholders are %1, %2, ... (Format, FormatArgs),
// so a translation can put them in any order. A new text needs its entry in po/en.po; the
// catalogue test (ctest -R catalogue) names any text without one.
#pragma once

#include "MessageLanguage.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fanout::texts {

// Registers msgid (Chinese, a string literal or other text that lives until exit) and
// returns the place holding its text in the language in use. The keyword xgettext extracts.
const char* const& Msg(const char* msgid);

// The program's name, the same in every language: not a catalogue text.
inline constexpr const char* kAppTitle = "Fanout";

// Copy run and emptying
inline const char* const& kNothingToCopy = Msg("没有需要复制的文件或文件夹!");
inline const char* const& kCopyDone = Msg("复制工作完成！");
inline const char* const& kEmptyDone = Msg("目标文件夹下的内容已完全删除！");
inline const char* const& kEmptyWarning = Msg("清空（删除）操作是不可撤消（恢复）的，您确这要继续吗？");
// A folder to be emptied that holds other listed destinations (%2 of them): those stay,
// and what else it holds goes (%3 items, its own files among them).
inline const char* const& kEmptyHoldsOthers =
    Msg("%1 中还有 %2 个列出的目标文件夹：它们保留，但清空 %1 会删除其中其余的 %3 项（包括直接放在其中的文件）");
inline const char* const& kAskOverwrite = Msg("文件%1已存在，是否覆盖？");
// The same-name question about target, a path as shown.
std::string AskOverwrite(const std::string& target);

inline const char* const& kCopyFailedHead = Msg("复制工作已结束，但有 %1 项未能完成：");
// Checking the copies already in the destinations (nothing copied).
inline const char* const& kCheckDone = Msg("校验完成：所有副本与源文件一致。");
inline const char* const& kCheckFailedHead = Msg("校验已结束，但有 %1 项缺失或不一致：");
inline const char* const& kEmptyFailedHead = Msg("清空工作已结束，但有 %1 项未能删除：");
inline const char* const& kCopyStopped = Msg("复制工作已停止，停在 %1。");
inline const char* const& kStoppedCounts = Msg("已处理 %1 项，未处理 %2 项；正在复制的文件已丢弃，没有留下不完整的文件。");
inline const char* const& kEmptyStopped = Msg("清空工作已停止，停在 %1。");
inline const char* const& kMoreFailures = Msg("……另有 %1 项未列出。");
inline const char* const& kEmptyGuard =
    Msg("复制前清空目标文件夹会删除要复制的内容：\n源  %1\n目标 %2\n复制没有开始，没有任何文件被改动。");

// Reasons the system has no errno for
inline const char* const& kReasonReadOnly = Msg("目标文件只读，未覆盖");
inline const char* const& kReasonNotRegular = Msg("不是普通文件（管道、套接字或设备），未复制");
inline const char* const& kReasonIntoItself = Msg("不能将文件夹复制到其自身之中");
inline const char* const& kReasonRootRefused = Msg("拒绝清空根目录 /");
inline const char* const& kReasonCannotEnter = Msg("无法进入或列出源文件夹");
inline const char* const& kReasonIsFolder = Msg("目标是一个文件夹");
inline const char* const& kReasonTargetIsLink = Msg("目标文件夹是符号链接，未写入其中");
inline const char* const& kReasonChanged = Msg("在复制过程中被改动，未复制");
inline const char* const& kReasonNameCollision = Msg("名称与本次复制的另一文件冲突");
// A copy read back that is not what its source holds; the hashes follow (kVerifyHashes),
// then what became of the one more copy.
inline const char* const& kReasonVerifyFailed = Msg("校验失败：与源文件内容不一致");
inline const char* const& kVerifyHashes = Msg("（源 %1，副本 %2）");
inline const char* const& kVerifyAgainEqual = Msg("；已重新复制并校验，现在一致");
inline const char* const& kVerifyAgainDiffers = Msg("；已重新复制并校验，仍不一致");
// The same for a copy that was to replace a file: the file there is left as it was.
inline const char* const& kVerifyAgainDiffersKept = Msg("；已重新复制并校验，仍不一致，原文件保留未动");
// Checking existing copies only: a source file with no copy in the destination.
inline const char* const& kReasonCopyMissing = Msg("目标中没有此文件");
inline const char* const& kReasonCopyIsLink = Msg("目标处是符号链接，不是文件");
inline const char* const& kReasonMountPoint = Msg("是另一文件系统的挂载点，未进入");
inline const char* const& kReasonTargetNotFolder = Msg("目标处已有同名的非文件夹项目");
inline const char* const& kReasonNameNotAllowed =
    Msg("目标文件系统不允许此名称（不能含有 : ? * \" < > | \\，也不能以点或空格结尾）");
inline const char* const& kReasonNoLinks = Msg("目标文件系统不支持符号链接");
inline const char* const& kReasonTooLarge = Msg("文件大于目标文件系统允许的大小（FAT32 最大为 4 GiB − 1 字节）");
inline const char* const& kReasonDiskFull = Msg("目标磁盘空间不足，此目标中其余 %1 项未复制");
inline const char* const& kReasonSourceFailed = Msg("源项目未能读取，未复制");
inline const char* const& kReasonTooFewDescriptors =
    Msg("打开文件数的上限为 %1，连一个目标也容不下（至少需要 %2）；此目标未被改动。可用 ulimit -n 提高上限");
inline const char* const& kReasonSameFile = Msg("目标就是源文件本身，未复制");
// Folders on other computers (SSH): why a host could not be reached or written
inline const char* const& kHostUnknown =
    Msg("主机 %1 不在 known_hosts 中，其密钥指纹为 %2；核对无误后加 --accept-new-hosts 再运行即可信任它");
inline const char* const& kHostKeyChanged =
    Msg("主机 %1 的密钥与 known_hosts 中记录的不同（现在的指纹为 %2），可能有人冒充该主机；未向它发送任何内容");
inline const char* const& kHostUnreachable = Msg("无法连接主机 %1：%2");
inline const char* const& kHostLoginRefused = Msg("主机 %1 拒绝了登录（已尝试 ssh-agent、密钥文件和密码）");
inline const char* const& kHostKnownHostsFailed = Msg("无法检查或记录主机 %1 的密钥：%2");
inline const char* const& kHostNoSftp = Msg("主机 %1 上无法启动 SFTP：%2");
inline const char* const& kHostEmptyingNotPreviewed = Msg("预览尚不能列出清空其他计算机上的文件夹时会删除的内容");
inline const char* const& kHostNotCheckedAlone = Msg("尚不能只校验其他计算机上的文件夹（不复制）");
inline const char* const& kHostNameInvalid =
    Msg("不是有效的其他计算机上的文件夹名称（应为 [用户@]主机:路径 或 sftp://[用户@]主机[:端口]/路径）");
// The questions of a connection to another computer, in the window and on the terminal
inline const char* const& kHostPassphrasePrompt = Msg("SSH 密钥的口令：");
inline const char* const& kHostPasswordPrompt = Msg("%1 的密码：");
inline const char* const& kHostTrustQuestion =
    Msg("无法确认主机 %1 的真实性。\n它的 %2 密钥指纹为：\n%3\n请与该主机管理员给出的指纹核对。信任此主机并继续吗？");
inline const char* const& kHostTrustAnswers = Msg(" [y 是/n 否] ");
inline const char* const& kHostNotAsked = Msg("未询问“%1”：没有可供输入的终端，或给出了 --yes");
// The window's dialogs for folders on other computers
inline const char* const& kAddHostFolder = Msg("添加其他计算机上的文件夹…");
inline const char* const& kDescAddHostFolder =
    Msg("填写主机、用户、端口和文件夹，把其他计算机上的文件夹（经 SSH 连接）加入目标文件夹列表");
inline const char* const& kHostDialogTitle = Msg("其他计算机上的文件夹");
inline const char* const& kHostDialogIntro =
    Msg("经 SSH 连接。主机可以是名称、地址或 ~/.ssh/config 中的别名；用户和端口留空时按 ~/.ssh/config，否则为本机用户和 22。");
inline const char* const& kHostDialogHost = Msg("主机");
inline const char* const& kHostDialogUser = Msg("用户");
inline const char* const& kHostDialogPort = Msg("端口");
inline const char* const& kHostDialogFolder = Msg("主机上的文件夹");
inline const char* const& kHostDialogFromConfig = Msg("按 ~/.ssh/config");
inline const char* const& kHostDialogHome = Msg("留空为登录后的主文件夹；相对路径从它算起");
inline const char* const& kHostDialogName = Msg("加入列表的名称：");
inline const char* const& kDescHostDialogHost = Msg("其他计算机的名称、地址或 ~/.ssh/config 中的别名");
inline const char* const& kDescHostDialogUser = Msg("登录该计算机所用的用户名；留空按 ~/.ssh/config");
inline const char* const& kDescHostDialogPort = Msg("SSH 端口；0 表示按 ~/.ssh/config，否则为 22");
inline const char* const& kDescHostDialogFolder = Msg("复制到的文件夹：绝对路径，或相对于登录后主文件夹的路径");
inline const char* const& kHostKeyTitle = Msg("未知的主机");
inline const char* const& kHostTrustButton = Msg("信任并继续");
inline const char* const& kHostSecretTitle = Msg("需要密码或口令");
inline const char* const& kDescHostSecret = Msg("输入时不显示；只在本次运行中使用，不会保存或记录");
// The window's preview of a run: what each destination would get below this head
inline const char* const& kPreviewHead = Msg("预览：现在开始复制将会进行以下操作。尚未改动任何文件。");
inline const char* const& kEmptyPreviewHead =
    Msg("预览：立即清空将删除以下内容。尚未改动任何文件；关闭本窗口后会再询问是否清空。");
inline const char* const& kFiguresPreviewing = Msg("正在预览……");
inline const char* const& kPreviewNothing = Msg("预览：没有要做的操作。尚未改动任何文件。");
// The window's preview as a table: its heads, the outcome of each entry, the filter
inline const char* const& kPreviewColumnDestination = Msg("目标");
inline const char* const& kPreviewColumnOutcome = Msg("操作");
inline const char* const& kPreviewColumnPath = Msg("路径");
inline const char* const& kPreviewColumnNote = Msg("说明");
inline const char* const& kPreviewColumnAll = Msg("全部");
inline const char* const& kPreviewSources = Msg("（源）");
inline const char* const& kPreviewAllDestinations = Msg("所有目标");
inline const char* const& kPreviewShow = Msg("显示(&H)：");
inline const char* const& kPreviewFilterAll = Msg("全部操作");
inline const char* const& kPreviewFilterReplace = Msg("将替换的");
inline const char* const& kPreviewFilterRemove = Msg("将删除的");
inline const char* const& kPreviewFilterRefuse = Msg("不能进行的");
inline const char* const& kPreviewShown = Msg("显示 %1 项，共 %2 项");
inline const char* const& kDryRemove = Msg("删除");
inline const char* const& kDryKeep = Msg("清空后保留");
inline const char* const& kDryCreate = Msg("新建");
inline const char* const& kDryReplace = Msg("替换");
inline const char* const& kDrySkip = Msg("跳过");
inline const char* const& kDryAsk = Msg("询问");
inline const char* const& kDryRename = Msg("编号");
inline const char* const& kDrySameFile = Msg("同一文件，跳过");
inline const char* const& kDryRefuse = Msg("不能进行");
inline const char* const& kDryUnchanged = Msg("已相同，保持原样");
// What the preview says of the copy options in effect
inline const char* const& kPreviewSkipIdentical =
    Msg("已相同的文件（大小和修改时间相同）保持原样：unchanged。");
inline const char* const& kPreviewVerify = Msg("每个副本复制后都将从磁盘读回，并与源文件校验。");
inline const char* const& kPreviewChecksums = Msg("每个目标的顶层将写入校验值列表 %1。");
// Adding subfolders stays on the folder's own file system
inline const char* const& kMountsLeftOut = Msg("以下文件夹是其他文件系统的挂载点，未加入目标列表：");
// Files named like partial files a killed run left, on a file system that keeps no mark
// to tell them from a user's own files; each path follows on a line of its own
inline const char* const& kPartialsLeft =
    Msg("以下文件的名称像是中断的复制留下的临时文件，但此文件系统无法证明它们由本程序创建，因此未删除：");
// A listed entry naming what an earlier one names, by another spelling, a link or a bind mount
inline const char* const& kSameFolderOnce = Msg("与 %1 是同一文件夹，只复制一次");
inline const char* const& kSameFileOnce = Msg("与 %1 是同一文件，只复制一次");
inline const char* const& kReasonEmptyingDestroysSource = Msg("复制前清空此目标文件夹会删除要复制的内容（源 %1），复制不会开始");

// Space check, before anything is touched: the head, one line per short destination
// (the destination, what the run may add, what is free), the question.
inline const char* const& kSpaceShortHead = Msg("目标磁盘空间可能不足：");
inline const char* const& kSpaceShortLine = Msg("%1：需要 %2，可用 %3");
inline const char* const& kSpaceShortAsk = Msg("仍要继续复制吗？");

// Lists
inline const char* const& kDriveRefused = Msg("不能对整个驱动器（磁盘）进行复制！");
inline const char* const& kFileListEmpty = Msg("当前文件列表为空！");
inline const char* const& kDirListEmpty = Msg("当前目录列表为空！");
inline const char* const& kDirsMissing = Msg("列表文件中所保存某些目录已不存在，未能导入。");
inline const char* const& kFilesMissing = Msg("列表文件中的某些文件或文件夹已不存在，未能导入。");
inline const char* const& kListLinesWithNul = Msg("列表文件中的某些行含有空字符（NUL），不是有效的路径，未能导入。");
inline const char* const& kCannotOpen = Msg("无法打开文件 %1：%2");
inline const char* const& kCannotRead = Msg("无法读取文件 %1：%2");
inline const char* const& kCannotWrite = Msg("无法写入文件 %1：%2");
inline const char* const& kReasonNotRegularFile = Msg("不是普通文件（管道、套接字或设备）");
inline const char* const& kReasonTooLargeToRead = Msg("文件过大（超过 %1 MiB），未读取");
inline const char* const& kReasonForeignLink =
    Msg("这是他人放在共享（所有人可写且设有粘滞位的）文件夹中的符号链接，为安全起见未跟随");

// Window
inline const char* const& kAskSubfolders = Msg("添加包括选定文件夹下的所有子文件夹吗？");
inline const char* const& kNotInteger = Msg("'%1' is not a valid integer value");
inline const char* const& kChooseFolder = Msg("请选择文件夹");
inline const char* const& kEmptyNowItem = Msg("立即清空（删除）目标文件夹中的原有内容");
inline const char* const& kPickerCaption = Msg("选择要添加的目录（文件夹）");
inline const char* const& kListFileType = Msg("列表文件(*.lst)");
inline const char* const& kAllFilesType = Msg("所有文件 (*)");

// --help of both programs (the option names and value names stay as typed)
inline const char* const& kHelpAbout = Msg("把每个 SOURCE（文件或文件夹）复制到每个目标文件夹。");
inline const char* const& kHelpUsageLabel = Msg("用法");
inline const char* const& kHelpOptionsLabel = Msg("选项");
inline const char* const& kHelpOptionsGroup = Msg("可用选项");
inline const char* const& kHelpPositionalsLabel = Msg("位置参数");
inline const char* const& kHelpTryHelp = Msg("更多信息请运行 'fanout-cli --help'。");
inline const char* const& kHelpHelp = Msg("显示此帮助并退出");
inline const char* const& kHelpVersion = Msg("显示版本并退出");
inline const char* const& kHelpSource = Msg("要复制的文件和文件夹");
inline const char* const& kHelpTo = Msg("一个目标文件夹（其他计算机上的写作 [用户@]主机:路径 或 sftp://...）；可重复以添加更多（加入时末尾带 /）");
inline const char* const& kHelpPolicy = Msg("已有同名文件时：overwrite | skip | ask | rename（默认：窗口保存的选择，否则 rename）");
inline const char* const& kHelpEmptyFirst = Msg("复制前先清空每个目标文件夹");
inline const char* const& kHelpEmptyNow = Msg("只清空目标文件夹，不复制");
inline const char* const& kHelpYes = Msg("对清空警告回答“是”");
inline const char* const& kHelpProgress =
    Msg("auto | plain | json | none（auto：标准错误为终端时显示一行实时进度；json：在标准输出上每行一个 JSON 对象）");
inline const char* const& kHelpDryRun = Msg("按目标列出这次运行将做的事，不改动任何东西");
inline const char* const& kHelpSync = Msg("报告完成前把每个目标的数据写入其磁盘（之后可安全拔出）");
inline const char* const& kHelpSkipIdentical = Msg("已有大小和修改时间都相同的文件时保持原样（任何处理方式下）");
inline const char* const& kHelpAcceptNewHosts =
    Msg("其他计算机不在 known_hosts 中时记下其密钥并连接（同 ssh -o StrictHostKeyChecking=accept-new）");
inline const char* const& kHelpVerify = Msg("从磁盘读回每个副本并与源文件核对（XXH3-128；包含 --sync）；不一致的副本重新复制一次、再次核对，并列为失败");
inline const char* const& kHelpVerifyOnly = Msg("不复制：把目标中已有的副本与源文件核对（缺少、不同或相同），各目标同时进行");
inline const char* const& kHelpChecksums =
    Msg("复制后在每个目标的顶层写一个校验和列表 NAME（每个放入或未变的文件一行；之后用 cd DEST && xxh128sum -c NAME 核对）");
inline const char* const& kHelpFileList = Msg("从列表文件添加源（已存在的文件和文件夹）");
inline const char* const& kHelpDirList = Msg("从列表文件添加目标文件夹");
inline const char* const& kHelpSubfolders = Msg("添加每个 --to 文件夹及其所有子文件夹（不能与 --levels 同用）");
inline const char* const& kHelpLevels = Msg("添加每个 --to 文件夹及其 N 层子文件夹（0：只有该文件夹；不能与 --subfolders 同用）");
inline const char* const& kHelpSaveFileList = Msg("把建好的源列表写入 FILE");
inline const char* const& kHelpSaveDirList = Msg("把建好的目标列表（展开后）写入 FILE");
inline const char* const& kHelpListsOnly = Msg("只建列表（并写出 --save-* 文件），然后停止");
inline const char* const& kHelpDrives = Msg("把每个可移动驱动器添加为目标，未挂载的先挂载");
inline const char* const& kHelpWatch = Msg("复制到插入的每个可移动驱动器，直到按 Ctrl+C：每个都写入其磁盘，然后卸载并弹出（与 --drives 同用时，已插入的也算）");
inline const char* const& kHelpPowerOff = Msg("与 --watch 同用：完成后关闭每个驱动器的电源（否则弹出）");
inline const char* const& kHelpExitStatus = Msg("退出状态：0 全部完成；1 运行结束但有项目失败；2 没有改动任何东西。");
inline const char* const& kWindowUsage =
    Msg("用法：fanout [文件|文件夹]...\n打开窗口；指定的文件和文件夹加入源列表。\n已有 Fanout 窗口打开时，这些名称交给那个窗口。");

// Copy run: the closing line per destination, the terminal's live line.
inline const char* const& kDestinationSummary = Msg("%1：新建 %2，替换 %3，跳过 %4，编号 %5，失败 %6，共 %7，用时 %8");
inline const char* const& kSummaryNotDone = Msg("，未处理 %1");
inline const char* const& kSummaryFlushed = Msg("，已写入磁盘");
inline const char* const& kSummaryUnchanged = Msg("，未变 %1");
inline const char* const& kSummaryVerified = Msg("，校验相同 %1");
inline const char* const& kLiveLine = Msg("%1% %2/%3 %4/秒 剩余 %5 目标 %6/%7");
inline const char* const& kAskAllChoices = Msg(" [y 是/n 否/a 全部是/none 全部否] ");
// A duration under a minute; %1 is the number of seconds.
inline const char* const& kSeconds = Msg("%1 秒");

// Window: a run in progress, its figures, its end
inline const char* const& kStop = Msg("停止");
inline const char* const& kStopping = Msg("正在停止……");
inline const char* const& kFlushOption = Msg("完成前将数据写入磁盘（可安全移除U盘）");
inline const char* const& kSkipIdenticalOption = Msg("跳过相同的文件（大小和修改时间相同）");
inline const char* const& kVerifyOption = Msg("复制后逐一校验");
inline const char* const& kChecksumsOption = Msg("在每个目标中写入校验值列表");
inline const char* const& kFiguresBytes = Msg("已复制 %1 / %2，项目 %3 / %4");
inline const char* const& kFiguresSpeed = Msg("速度 %1/秒，剩余 %2");
inline const char* const& kFiguresSpeedPending = Msg("正在估算速度……");
inline const char* const& kFiguresElapsed = Msg("用时 %1，平均 %2/秒");
inline const char* const& kFiguresDestinations = Msg("目标 %1 / %2 已完成");
inline const char* const& kFiguresCurrent = Msg("正在复制：%1");
inline const char* const& kFiguresEmptying = Msg("正在清空目标文件夹……");
inline const char* const& kFiguresAddingSubfolders = Msg("正在添加子文件夹……");
inline const char* const& kFiguresImporting = Msg("正在导入列表……");
inline const char* const& kDestinationsButton = Msg("各目标…");
inline const char* const& kDestinationsTitle = Msg("各目标文件夹的进度");
inline const char* const& kColumnDestination = Msg("目标文件夹");
inline const char* const& kColumnState = Msg("状态");
inline const char* const& kColumnPercent = Msg("进度");
inline const char* const& kStateWaiting = Msg("等待");
inline const char* const& kStateEmptying = Msg("正在清空");
inline const char* const& kStateCopying = Msg("正在复制");
inline const char* const& kStateChecking = Msg("正在校验");
inline const char* const& kStateFlushing = Msg("正在写入磁盘");
inline const char* const& kStateDone = Msg("完成");
inline const char* const& kStateSafeToRemove = Msg("完成，可以拔出");
inline const char* const& kStateFailed = Msg("有未完成项");
inline const char* const& kStateStopped = Msg("已停止");
// A drive on the board that is not written to, and why.
inline const char* const& kStateLeftOut = Msg("未使用：%1");
// After a failed destination's state, before why.
inline const char* const& kStateWhy = Msg("：");
// The tip of a failed destination's state: how many failed, then the first.
inline const char* const& kStateFailuresTip = Msg("%1 项未完成，第一项：%2");
inline const char* const& kAskStopCopyToClose = Msg("复制工作尚未完成。要停止复制并关闭窗口吗？");
inline const char* const& kAskStopEmptyToClose = Msg("清空工作尚未完成。要停止清空并关闭窗口吗？");
inline const char* const& kReportFailures = Msg("未能完成的项目：");
inline const char* const& kReportDestinations = Msg("各目标文件夹：");
inline const char* const& kSaveReport = Msg("保存到文件…");
inline const char* const& kReportFileType = Msg("文本文件 (*.txt)");
// The desktop notification of a run that ended unseen: %1 destinations, %2 bytes, %3 time.
inline const char* const& kNotifyTotals = Msg("%1 个目标，共 %2，用时 %3");
// The same-name question's buttons and details: %1 a path; sizes (%1 readable, %2 exact), %3 time.
inline const char* const& kYesToAll = Msg("全部是");
inline const char* const& kNoToAll = Msg("全部否");
inline const char* const& kSameNameExisting = Msg("现有文件：%1");
inline const char* const& kSameNameNew = Msg("新文件：%1");
inline const char* const& kSameNameFacts = Msg("大小 %1（%2 字节），修改时间 %3");
inline const char* const& kSameNameNewer = Msg("（较新）");
inline const char* const& kSameNameUnknown = Msg("无法读取其大小和时间");

// Window: how many entries each list holds, shown beside the copy button.
inline const char* const& kCountSources = Msg("要复制：%1 项");
inline const char* const& kCountDestinations = Msg("目标文件夹：%1 个");
inline const char* const& kDropNotFolders = Msg("以下不是文件夹，没有加入目标列表：\n%1");

// Window: the warning of the empty-now command, naming the folders and what they hold:
// the head (%1 the items in all), a line per folder (%1 the folder, %2 its items), what is
// left unnamed, a count that stopped at its limit.
inline const char* const& kEmptyNowHead = Msg("将删除以下文件夹中的全部内容，共 %1 项（文件夹本身保留）：");
inline const char* const& kEmptyNowLine = Msg("%1（%2 项）");
inline const char* const& kEmptyNowUnreadable = Msg("%1（无法读取其内容）");
inline const char* const& kEmptyNowMoreFolders = Msg("……另有 %1 个文件夹。");
inline const char* const& kCountAtLeast = Msg("至少 %1");

// Window: names and descriptions for screen readers, where a caption alone does not say
// which list a control belongs to or has no words.
inline const char* const& kNameSourceList = Msg("要复制的文件或文件夹");
inline const char* const& kDescSourceList = Msg("拖放文件或文件夹到此处即可添加；Insert 添加文件，Delete 移除选中的项目");
inline const char* const& kNameDestList = Msg("复制到的文件夹");
inline const char* const& kDescDestList = Msg("拖放文件夹到此处即可添加；Insert 添加文件夹，Delete 移除选中的文件夹");
inline const char* const& kNameAddSourceFolder = Msg("添加要复制的文件夹");
inline const char* const& kDescAddSourceFolder = Msg("选择一个文件夹，加入要复制的列表");
inline const char* const& kNameAddDestFolder = Msg("添加目标文件夹");
inline const char* const& kDescAddDestFolder = Msg("选择一个文件夹（可连同其子文件夹），加入目标文件夹列表");
inline const char* const& kNameClearSources = Msg("清空要复制的列表");
inline const char* const& kDescClearSources = Msg("移除要复制的列表中的全部项目，不删除任何文件");
inline const char* const& kNameClearDests = Msg("清空目标文件夹列表");
inline const char* const& kDescClearDests = Msg("移除目标文件夹列表中的全部文件夹，不删除任何文件");
inline const char* const& kNameExportSources = Msg("导出要复制的列表");
inline const char* const& kDescExportSources = Msg("将要复制的列表保存为列表文件（.lst）");
inline const char* const& kNameExportDests = Msg("导出目标文件夹列表");
inline const char* const& kDescExportDests = Msg("将目标文件夹列表保存为列表文件（.lst）");
inline const char* const& kNameImportSources = Msg("导入要复制的列表");
inline const char* const& kDescImportSources = Msg("将列表文件（.lst）中的项目加入要复制的列表");
inline const char* const& kNameImportDests = Msg("导入目标文件夹列表");
inline const char* const& kDescImportDests = Msg("将列表文件（.lst）中的文件夹加入目标文件夹列表");
inline const char* const& kDescEmptyNow = Msg("打开一个菜单；此命令在程序每次运行中只能使用一次");
inline const char* const& kNameHelpPage = Msg("帮助及使用技巧");
inline const char* const& kDescHelpPage = Msg("Fanout 的使用说明；F1 打开此页");
inline const char* const& kNameChecksumsName = Msg("校验值列表的文件名");
inline const char* const& kDescChecksumsName = Msg("写在每个目标顶层的文件；留空则使用默认文件名");
inline const char* const& kNamePickerTree = Msg("文件夹");
inline const char* const& kDescPickerTree = Msg("选择要加入目标文件夹列表的文件夹");
inline const char* const& kNamePickerLevels = Msg("添加选定文件夹及其下若干级子文件夹");
inline const char* const& kDescPickerLevels = Msg("级数填写在旁边的框中");
inline const char* const& kNameLevelCount = Msg("子文件夹的级数");
inline const char* const& kDescLevelCount = Msg("与选定文件夹一起添加的子文件夹级数");
// Removable drives (UDisks2): the service missing, a drive pulled out, what the watch says
// per drive (%1 its label or device, %2 its device, %3 its size, %4 its mount point).
inline const char* const& kDrivesServiceMissing = Msg("磁盘服务 UDisks2 未运行，无法使用可移动磁盘");
inline const char* const& kDriveRemoved = Msg("磁盘已被移除");
inline const char* const& kNoDrives = Msg("没有可用的可移动磁盘");
inline const char* const& kDriveMountFailed = Msg("无法挂载 %1：%2");
inline const char* const& kDriveUnmountFailed = Msg("无法卸载 %1：%2");
inline const char* const& kDriveReleaseFailed = Msg("无法关闭 %1 的电源或弹出：%2");
inline const char* const& kDriveItemsFailed = Msg("有 %1 项未能完成");
// A drive whose file system is too small for the run (%1 needed, %2 free), and one left
// out because it cannot be written to (%3 the reason).
inline const char* const& kDriveTooSmall = Msg("磁盘空间不足：需要 %1，可用 %2");
inline const char* const& kDriveLeftOut = Msg("%1（%2）：未使用：%3");
inline const char* const& kDriveReadOnly = Msg("磁盘是只读的");
inline const char* const& kDriveStarted = Msg("%1（%2，%3）：开始复制到 %4");
inline const char* const& kDriveDone = Msg("%1（%2）：完成，可以拔出");
inline const char* const& kDriveFailed = Msg("%1（%2）：失败：%3");
inline const char* const& kWatchWaiting = Msg("等待插入磁盘，每个插入的磁盘都会被复制（按 Ctrl+C 结束）……");
inline const char* const& kWatchWaitingWindow = Msg("等待插入磁盘，每个插入的磁盘都会被复制（点击“结束插入即复制”结束）……");
inline const char* const& kWatchTotals = Msg("完成 %1 个磁盘，失败 %2 个");

// Window: pausing a run, Esc during one, the retry of what failed.
inline const char* const& kPause = Msg("暂停");
inline const char* const& kResume = Msg("继续");
inline const char* const& kFiguresPaused = Msg("已暂停");
inline const char* const& kAskStopRun = Msg("要停止正在进行的复制吗？已复制的内容会保留。");
inline const char* const& kRetryFailed = Msg("重试失败的项目");
// The board of destinations: its further columns, and the command to open one.
inline const char* const& kColumnBytes = Msg("已复制");
inline const char* const& kColumnSpeed = Msg("速度");
inline const char* const& kOpenFolder = Msg("打开");
inline const char* const& kOpenFolderTip = Msg("在文件管理器中打开此目标");
inline const char* const& kBoardSpeed = Msg("%1/秒");
// Removable drives beside the destination list (%1 a drive's label, %2 its size), and
// plug in and copy: the warning of its emptying (%1 the drives there now), its counts.
inline const char* const& kAddDrives = Msg("添加可移动磁盘");
inline const char* const& kDriveLabelSize = Msg("%1，%2");
inline const char* const& kDriveWatchOption = Msg("插入即复制");
inline const char* const& kDriveWatchPowerOff = Msg("完成后关闭磁盘电源");
inline const char* const& kDriveWatchEmptyWarning = Msg(
    "已选择复制时先清空目标：每个磁盘（现在插入的和此后插入的）在复制前都会被清空，其中的全部内容将被删除。\n"
    "现在插入的磁盘：\n%1\n要继续吗？");
inline const char* const& kDriveWatchNoneYet = Msg("（暂无）");
inline const char* const& kDriveWatchFigures = Msg("插入即复制：完成 %1 个磁盘，失败 %2 个，正在复制 %3 个");
inline const char* const& kDriveWatchStop = Msg("结束插入即复制");

// Fills %1, %2, ... (up to %9) with args; a translation may put them in any order. The
// values are put in as they are (a value holding "%1" stays so); a placeholder without a
// value stays as it is.
std::string FormatArgs(const char* tmpl, std::initializer_list<std::string> args);
// A byte count as people read it: 512 B, 1.5 KiB, 20.0 MiB, 3.25 GiB.
std::string Bytes(std::uint64_t bytes);
// Bytes with one decimal ("512 B", "1.5 KiB" ... "16.0 EiB"), rounded up or down: the
// space warning rounds what is needed up and what is free down, so a shortfall never
// reads as enough.
std::string BytesRounded(std::uint64_t bytes, bool up);
// A duration in seconds as people read it: 0.4 秒, 12 秒, 3:05, 1:02:03 (kSeconds).
std::string Duration(double seconds);

// Fills the placeholders of a template above with the values in the order of their numbers:
// the first value goes to the lowest-numbered placeholder left in tmpl, the next to the
// next one. So a template is filled whatever order a translation puts its placeholders in,
// and a template already filled in part (%1 gone, %2 left) is filled further.
std::string Format(const char* tmpl, const std::string& a);
std::string Format(const char* tmpl, const std::string& a, const std::string& b);
std::string Format(const char* tmpl, int n);

// The catalogue. main() calls SetUpLanguage once, after setlocale (UseEnvironmentLocale):
// it finds the catalogue (BindCatalogue) and switches every text to the language the locale
// variables ask for (MessageLanguage).
void SetUpLanguage();
// Finds the folder of compiled catalogues (<dir>/en/LC_MESSAGES/fanout.mo): $FANOUT_LOCALEDIR
// when set; the build tree's for a program run from the build tree (tests, make run); else
// the installed one, found from the program's own place (<bindir>/../share/locale).
void BindCatalogue();
// Every text registered with Msg now reads in language: Chinese is the texts as written;
// English takes each from the catalogue (a text it lacks stays Chinese). The catalogue is read
// by this program, not by gettext, so English needs no locale installed, on every glibc.
// Call it when no run is going: the texts are read without a lock.
void UseLanguage(TLanguage language);
TLanguage CurrentLanguage();
// msgid in the language in use, for texts kept outside this file (the window's .ui
// captions); msgid itself in Chinese, or when the catalogue lacks it.
const char* Translate(const char* msgid);

// Every text registered with Msg: its msgid and what it reads now. For the catalogue tests.
struct TTextEntry {
    const char* Id;
    const char* Current;
};
std::vector<TTextEntry> AllTexts();

} // namespace fanout::texts
