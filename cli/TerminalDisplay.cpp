/*
 * Shows a run on stderr in the chosen progress mode. Plain mode prints percent lines; auto mode
 * redraws one live bar, but only when stderr is a terminal; json mode writes one JSON row per
 * progress step, per entry and for the result. The run calls RunStarted, then Progress,
 * ShowProgress and Entry while it works. RunEnded clears the live bar before Finished prints the
 * per-destination summaries, which json mode skips. Result writes the closing row only in json
 * mode.
 */
#include "TerminalDisplay.h"

#include "fanout/Texts.h"
#include "JsonText.h"
#include "WholeRows.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace fanout::cli {

namespace {

// The status word of the result row. "unknown" is reached only by a value outside the enum.
const char* StatusName(TRunStatus status)
{
    switch (status) {
    case TRunStatus::Done: return "done";
    case TRunStatus::Failures: return "failures";
    case TRunStatus::Stopped: return "stopped";
    case TRunStatus::NothingToCopy: return "nothing-to-copy";
    case TRunStatus::Refused: return "refused";
    }
    return "unknown";
}

// The base summary always carries the seven counts, the bytes and the time. The unchanged,
// not-done and verified parts are added only when their count is non-zero. Verified shows when
// Checked is set, even if nothing verified.
std::string SummaryLine(const TDestinationTally& t)
{
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    std::string line = texts::FormatArgs(texts::kDestinationSummary,
                                         {DisplayPath(t.Destination), n(t.Copied), n(t.Replaced), n(t.Skipped),
                                          n(t.Renamed), n(t.Failed), texts::Bytes(t.Bytes), texts::Duration(t.Seconds)});
    if (t.Unchanged)
        line += texts::FormatArgs(texts::kSummaryUnchanged, {n(t.Unchanged)});
    if (t.NotDone)
        line += texts::FormatArgs(texts::kSummaryNotDone, {n(t.NotDone)});
    if (t.Checked)
        line += texts::FormatArgs(texts::kSummaryVerified, {n(t.Verified)});
    if (t.Flushed)
        line += texts::kSummaryFlushed;
    return line;
}

// The numeric fields fit a fixed 512-byte buffer. The destination is escaped with JsonString and
// joined outside the buffer, since a path can be any length and any bytes.
std::string TallyJson(const TDestinationTally& t)
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "\"copied\":%llu,\"replaced\":%llu,\"skipped\":%llu,\"renamed\":%llu,\"failed\":%llu,"
                  "\"not_done\":%llu,\"planned\":%llu,\"done\":%llu,\"bytes\":%llu,\"seconds\":%.3f,"
                  "\"flushed\":%s,\"unchanged\":%llu,\"verified\":%llu,\"share\":%s,\"files_in_flight\":%llu",
                  static_cast<unsigned long long>(t.Copied), static_cast<unsigned long long>(t.Replaced),
                  static_cast<unsigned long long>(t.Skipped), static_cast<unsigned long long>(t.Renamed),
                  static_cast<unsigned long long>(t.Failed), static_cast<unsigned long long>(t.NotDone),
                  static_cast<unsigned long long>(t.Planned), static_cast<unsigned long long>(t.Done),
                  static_cast<unsigned long long>(t.Bytes), t.Seconds, t.Flushed ? "true" : "false",
                  static_cast<unsigned long long>(t.Unchanged), static_cast<unsigned long long>(t.Verified),
                  t.Share ? "true" : "false", static_cast<unsigned long long>(t.FilesInFlight));
    return "{\"destination\":" + JsonString(DisplayPath(t.Destination)) + "," + buf + "}";
}

} // namespace

TTerminalDisplay::TTerminalDisplay(TProgressMode mode, bool checking) : mode_(mode), checking_(checking)
{
    // Auto shows a live bar only when stderr is a terminal. When stderr is piped, auto mode shows
    // no progress at all.
    live_ = mode == TProgressMode::Auto && ::isatty(STDERR_FILENO);
}

void TTerminalDisplay::RunStarted() {}

// The percent is always kept, but printed only in plain mode, as a line like "42%".
void TTerminalDisplay::ShowProgress(int percent)
{
    percent_ = percent;
    if (mode_ == TProgressMode::Plain)
        std::cerr << percent << "%\n";
}

void TTerminalDisplay::Progress(const TRunProgress& p)
{
    // One progress row per call. destinations_total is the number of per-destination entries in p.
    if (mode_ == TProgressMode::Json) {
        char row[384];
        std::snprintf(row, sizeof row,
                      "{\"type\":\"progress\",\"entries_done\":%llu,\"entries_total\":%llu,\"bytes_done\":%llu,"
                      "\"bytes_total\":%llu,\"destinations_done\":%zu,\"destinations_total\":%zu,\"seconds\":%.3f}",
                      static_cast<unsigned long long>(p.FilesDone), static_cast<unsigned long long>(p.FilesTotal),
                      static_cast<unsigned long long>(p.BytesDone), static_cast<unsigned long long>(p.BytesTotal),
                      p.DestinationsDone, p.PerDestination.size(), p.Seconds);
        WriteRow(row);
    } else if (live_) {
        LiveLine(p);
    }
}

namespace {

const char* OutcomeName(TEntryOutcome outcome)
{
    switch (outcome) {
    case TEntryOutcome::Copied: return "copied";
    case TEntryOutcome::Replaced: return "replaced";
    case TEntryOutcome::Skipped: return "skipped";
    case TEntryOutcome::Renamed: return "renamed";
    case TEntryOutcome::SameFile: return "same_file";
    case TEntryOutcome::Failed: return "failed";
    case TEntryOutcome::Removed: return "removed";
    case TEntryOutcome::Kept: return "kept";
    case TEntryOutcome::Unchanged: return "unchanged";
    }
    return "failed";
}

} // namespace

void TTerminalDisplay::Entry(const TEntryEvent& e)
{
    // An entry that concerns every destination is written with destination null; otherwise the
    // destination's index is written as a number.
    const std::string destination =
        e.Destination == TEntryEvent::kEveryDestination ? "null" : std::to_string(e.Destination);
    // With checks, whether the entry was read back and found equal to its source.
    const char* verified = !checking_ ? "" : e.Verified ? ",\"verified\":true" : ",\"verified\":false";
    // The item is escaped byte-exactly. errno carries e.Error as a number, and verified is present
    // only when checks are on.
    WriteRow("{\"type\":\"entry\",\"destination\":" + destination + ",\"item\":" + JsonString(e.Item) +
             ",\"outcome\":\"" + OutcomeName(e.Outcome) + "\",\"errno\":" + std::to_string(e.Error) + verified + "}");
}

void TTerminalDisplay::LiveLine(const TRunProgress& p)
{
    auto now = std::chrono::steady_clock::now();
    // Redraws at most every 200 ms. The first call always draws, since lineShown_ starts false.
    if (lineShown_ && now - lastLine_ < std::chrono::milliseconds(200))
        return;
    lastLine_ = now;
    const double done = static_cast<double>(p.BytesDone);
    // Speed counts as 0 for the first half second, and then the time left shows "?". For example,
    // 50 MB done in 2 s is 25 MB/s, so 100 MB still to go shows 4 s.
    const double speed = p.Seconds > 0.5 ? done / p.Seconds : 0;
    const double left = speed > 0 && p.BytesTotal > p.BytesDone ? (static_cast<double>(p.BytesTotal) - done) / speed : 0;
    // Percent is by bytes when there are any, else by files, else 0. For example, 30 of 120 bytes
    // gives 25.
    const int percent = p.BytesTotal ? static_cast<int>(p.BytesDone * 100 / p.BytesTotal)
                                     : p.FilesTotal ? static_cast<int>(p.FilesDone * 100 / p.FilesTotal) : 0;
    constexpr int kWidth = 24;
    // 25% of the 24-wide bar fills 6 cells; the min keeps a percent above 100 inside the bar.
    const int filled = std::min(kWidth, percent * kWidth / 100);
    std::string line = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] " +
                       texts::FormatArgs(texts::kLiveLine,
                                         {std::to_string(percent), texts::Bytes(p.BytesDone), texts::Bytes(p.BytesTotal),
                                          texts::Bytes(static_cast<std::uint64_t>(speed)),
                                          speed > 0 ? texts::Duration(left) : "?", std::to_string(p.DestinationsFinished()),
                                          std::to_string(p.PerDestination.size())});
    // \r returns to the line start, and \033[K erases whatever a longer earlier line left after
    // the new text.
    std::cerr << line << "\033[K" << std::flush;
    lineShown_ = true;
}

void TTerminalDisplay::ClearLine()
{
    if (lineShown_) {
        // Erases the live bar so the summary lines that follow start on a clean line.
        std::cerr << "\r\033[K" << std::flush;
        lineShown_ = false;
    }
}

void TTerminalDisplay::RunEnded() { ClearLine(); }

void TTerminalDisplay::Finished(const TRunSummary& summary)
{
    // In json mode the tallies go out in the result row instead.
    if (mode_ == TProgressMode::Json)
        return; // in the result row
    for (const TDestinationTally& t : summary.Destinations)
        std::cerr << SummaryLine(t) << '\n';
}

void TTerminalDisplay::Result(const TRunResult& result, int exitStatus)
{
    // Only json mode has a result row; text modes end with the summary lines.
    if (mode_ != TProgressMode::Json)
        return;
    // The row holds status, exit status, then arrays of destination tallies, failures, left-out
    // entries with the entry each was the same as, and partial files left. Every text is escaped
    // with JsonString.
    std::string row = "{\"type\":\"result\",\"status\":\"" + std::string(StatusName(result.Status)) +
                      "\",\"exit_status\":" + std::to_string(exitStatus) + ",\"destinations\":[";
    for (std::size_t i = 0; i < result.Summary.Destinations.size(); ++i)
        row += (i ? "," : "") + TallyJson(result.Summary.Destinations[i]);
    row += "],\"failures\":[";
    for (std::size_t i = 0; i < result.Failures.size(); ++i) {
        const TFailure& f = result.Failures[i];
        row += std::string(i ? "," : "") + "{\"item\":" + JsonString(f.Item) + ",\"reason\":" + JsonString(f.Reason) +
               ",\"errno\":" + std::to_string(f.Error) + "}";
    }
    row += "],\"left_out\":[";
    for (std::size_t i = 0; i < result.LeftOut.size(); ++i)
        row += std::string(i ? "," : "") + "{\"item\":" + JsonString(result.LeftOut[i].Entry) +
               ",\"same_as\":" + JsonString(result.LeftOut[i].SameAs) + "}";
    row += "],\"partials_left\":[";
    for (std::size_t i = 0; i < result.PartialsLeft.size(); ++i)
        row += std::string(i ? "," : "") + JsonString(result.PartialsLeft[i]);
    row += "]";
    // stopped_at is present only for a stopped run.
    if (result.Status == TRunStatus::Stopped)
        row += ",\"stopped_at\":" + JsonString(result.StoppedAt);
    WriteRow(row + "}");
}

} // namespace fanout::cli
