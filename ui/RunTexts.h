// The window's texts about a run, made from the facts the engine reports: the figures
// under the bar, each destination's state, the closing summary, the desktop notification,
// and the facts of the two files behind a same-name question.
#pragma once

#include "fanout/Files.h"
#include "fanout/Run.h"

#include <optional>
#include <string>
#include <vector>

namespace fanout::ui {

// "已复制 1.5 MiB / 20.0 MiB，文件 3 / 40": bytes and entries over all destinations.
std::string BytesFigures(const TRunProgress& progress);
// "速度 2.0 MiB/秒，剩余 0:09": the average so far and SecondsLeft; a placeholder text
// until there is one.
std::string SpeedFigures(const TRunProgress& progress);
// "用时 0:12，平均 2.0 MiB/秒", for the figures a finished run leaves under the bar.
std::string ElapsedFigures(const TRunProgress& progress);
// "目标 1 / 3 已完成", of the destinations finished (TRunProgress::DestinationsFinished).
std::string DestinationFigures(const TRunProgress& progress);
// "正在复制：/path/of/item", empty when no item is known.
std::string CurrentFigures(const TRunProgress& progress);

const char* StateText(TDestinationState state);
// What a destination's row says it is doing: one state, the first failure's reason after a
// failed one, "safe to remove" only for a drive released after its data was written out,
// paused while the run is held (for a destination not over yet).
std::string RowState(const TDestinationProgress& destination, bool paused);
// How far one destination is through its own part of the run, 0 to 100; 100 once it is
// done, and only then.
int DestinationPercent(const TRunProgress& progress, const TDestinationProgress& destination);
// "2.00 MiB / 4.00 MiB": its bytes done of its own part.
std::string DestinationBytes(const TRunProgress& progress, const TDestinationProgress& destination);
// Its average speed since it began, in bytes a second; 0 while there is none to speak of.
double DestinationSpeed(const TRunProgress& progress, const TDestinationProgress& destination);
// The seconds left: the slowest unfinished destination's at its own speed, and no less
// than the bytes left over the speed of all of them together (destinations that wait for
// their turn); negative while no speed is known.
double SecondsLeft(const TRunProgress& progress);

// One destination's closing line: what it got (and left unchanged), its bytes and time,
// what was not done, how many copies were checked and found equal, and whether it was
// written to the disk.
std::string DestinationSummary(const TDestinationTally& tally);
// What the closing box holds behind its text: with failures, the engine's list of them
// (failures, one per line) under its head, then the destinations' lines under theirs;
// without, the destinations' lines alone.
std::string ClosingDetails(const TRunSummary& summary, const std::string& failures);
// The notification of a run that ended while the window was not looked at: the first line
// of the closing text (without its closing colon), and for a copy run the totals.
std::string NotificationBody(const std::string& closingText, const TRunSummary* summary);

// What a preview says first of the job's copy options in effect (leaving files that are
// the same already, checking each copy, the checksum list), a line each; empty with none.
std::string PreviewOptionNotes(const TCopyJob& job);

// The details of the same-name question: size and modification time of the file that is
// there and of the one that would replace it, the newer one marked where the times as
// shown (to the second) differ.
std::string SameNameDetails(const TSameName& facts);

} // namespace fanout::ui
