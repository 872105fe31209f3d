/*
 * Turns the facts a run reports (its progress, each destination's progress, the closing tallies
 * and the same-name facts) into the strings the window shows. The figure functions share Speed,
 * which reads 0 until half a second and some bytes have passed, so early readings do not jump
 * about. Each destination's percent, bytes and time left are measured against its own part, taken
 * from the run's totals when its own are unknown. SecondsLeft combines the whole run's speed with
 * each unfinished destination's own speed and keeps the larger wait.
 */
#include "RunTexts.h"

#include "fanout/Texts.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string_view>

namespace fanout::ui {

namespace {

std::string Number(std::uint64_t n) { return std::to_string(n); }

// 1234567 → "1,234,567".
std::string Grouped(std::uint64_t n)
{
    // Commas go in from the right, so earlier positions stay valid: "1234567" takes one at 4
    // ("1234,567"), then one at 1 ("1,234,567"), then stops at -2.
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string LocalTime(const struct timespec& when)
{
    std::tm parts{};
    const std::time_t seconds = when.tv_sec;
    // A time localtime_r cannot break into parts shows as "?".
    if (!::localtime_r(&seconds, &parts))
        return "?";
    char text[32];
    // strftime returns 0 when the text does not fit the buffer, which also gives "?".
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) ? text : "?";
}

// The average speed so far in bytes a second, or 0 while there is none to speak of.
double Speed(const TRunProgress& p)
{
    // Below half a second the average would swing wildly, so it is reported as none (0).
    return p.Seconds >= 0.5 && p.BytesDone > 0 ? static_cast<double>(p.BytesDone) / p.Seconds : 0;
}

// Whether a reads as an earlier time than b. Times are shown to the second, so two times
// within one second read the same and neither is marked newer.
bool Before(const struct timespec& a, const struct timespec& b) { return a.tv_sec < b.tv_sec; }

} // namespace

std::string BytesFigures(const TRunProgress& p)
{
    return texts::FormatArgs(texts::kFiguresBytes, {texts::Bytes(p.BytesDone), texts::Bytes(p.BytesTotal),
                                                     Number(p.FilesDone), Number(p.FilesTotal)});
}

std::string SpeedFigures(const TRunProgress& p)
{
    const double speed = Speed(p);
    // With no speed yet there is no time left to show, so the placeholder text stands in for both.
    if (speed <= 0)
        return texts::kFiguresSpeedPending;
    // The clamp keeps a negative SecondsLeft from reaching Duration.
    const double left = std::max(0.0, SecondsLeft(p));
    return texts::FormatArgs(texts::kFiguresSpeed,
                             {texts::Bytes(static_cast<std::uint64_t>(speed)), texts::Duration(left)});
}

std::string ElapsedFigures(const TRunProgress& p)
{
    // Unlike Speed, this has no half-second threshold: a finished run shows its average however
    // short it was.
    const double speed = p.Seconds > 0 ? static_cast<double>(p.BytesDone) / p.Seconds : 0;
    return texts::FormatArgs(texts::kFiguresElapsed,
                             {texts::Duration(p.Seconds), texts::Bytes(static_cast<std::uint64_t>(speed))});
}

std::string DestinationFigures(const TRunProgress& p)
{
    return texts::FormatArgs(texts::kFiguresDestinations,
                             {Number(p.DestinationsFinished()), Number(p.PerDestination.size())});
}

std::string CurrentFigures(const TRunProgress& p)
{
    return p.Current.empty() ? std::string() : texts::FormatArgs(texts::kFiguresCurrent, {DisplayPath(p.Current)});
}

const char* StateText(TDestinationState state)
{
    switch (state) {
    case TDestinationState::Waiting: return texts::kStateWaiting;
    case TDestinationState::Emptying: return texts::kStateEmptying;
    case TDestinationState::Copying: return texts::kStateCopying;
    case TDestinationState::Checking: return texts::kStateChecking;
    case TDestinationState::Flushing: return texts::kStateFlushing;
    case TDestinationState::Done: return texts::kStateDone;
    case TDestinationState::Failed: return texts::kStateFailed;
    case TDestinationState::Stopped: return texts::kStateStopped;
    }
    // Reached only by a value outside the listed states.
    return "";
}

namespace {

bool Over(const TDestinationProgress& d)
{
    // The three states a destination ends in; paused marks and time-left estimates skip these.
    return d.State == TDestinationState::Done || d.State == TDestinationState::Failed ||
           d.State == TDestinationState::Stopped;
}

// Its own part of the run; where the facts do not say, the run's share of each.
std::uint64_t BytesOfPart(const TRunProgress& p, const TDestinationProgress& d)
{
    // A destination with neither total of its own gets an equal share of the run's: 30 MiB over 3
    // destinations is 10 MiB each. max(1, …) keeps an empty list from dividing by zero.
    return d.BytesTotal || d.FilesTotal ? d.BytesTotal : p.BytesTotal / std::max<std::size_t>(1, p.PerDestination.size());
}

std::uint64_t FilesOfPart(const TRunProgress& p, const TDestinationProgress& d)
{
    return d.BytesTotal || d.FilesTotal ? d.FilesTotal : p.FilesTotal / std::max<std::size_t>(1, p.PerDestination.size());
}

} // namespace

std::string RowState(const TDestinationProgress& d, bool paused)
{
    // The order decides which state wins: left out, then failed, then done, then paused, then the
    // plain state.
    if (!d.LeftOut.empty())
        return texts::FormatArgs(texts::kStateLeftOut, {d.LeftOut});
    if (d.State == TDestinationState::Failed) {
        std::string state = texts::kStateFailed;
        if (!d.FirstFailure.empty()) {
            // Why, in a word: the first failure's reason (the whole line is in the tip).
            const std::size_t colon = d.FirstFailure.rfind(": ");
            state += texts::kStateWhy;
            state += colon == std::string::npos ? d.FirstFailure : d.FirstFailure.substr(colon + 2);
        }
        return state;
    }
    if (d.State == TDestinationState::Done)
        return d.SafeToRemove ? texts::kStateSafeToRemove : texts::kStateDone;
    if (paused && !Over(d))
        return texts::kFiguresPaused;
    return StateText(d.State);
}

int DestinationPercent(const TRunProgress& p, const TDestinationProgress& d)
{
    // Done is the only path to 100. Every other state is capped at 99, so a destination with all 4
    // MiB written that is still flushing shows 99.
    if (d.State == TDestinationState::Done)
        return 100;
    const std::uint64_t bytes = BytesOfPart(p, d), files = FilesOfPart(p, d);
    std::uint64_t percent = 0;
    // Bytes are measured first, and the file count only when the part has no bytes. min() keeps a
    // count above its total from passing 100.
    if (bytes > 0)
        percent = std::min(d.BytesDone, bytes) * 100 / bytes;
    else if (files > 0)
        percent = std::min(d.FilesDone, files) * 100 / files;
    return static_cast<int>(std::min<std::uint64_t>(percent, 99));
}

std::string DestinationBytes(const TRunProgress& p, const TDestinationProgress& d)
{
    return texts::Bytes(d.BytesDone) + " / " + texts::Bytes(BytesOfPart(p, d));
}

double DestinationSpeed(const TRunProgress& p, const TDestinationProgress& d)
{
    // Without its own seconds, the run's (which leave pauses out too).
    const double seconds = d.Seconds > 0 ? d.Seconds : p.Seconds;
    return seconds >= 0.5 && d.BytesDone > 0 ? static_cast<double>(d.BytesDone) / seconds : 0;
}

double SecondsLeft(const TRunProgress& p)
{
    const double speed = Speed(p);
    if (speed <= 0)
        return -1;
    // Example: 60 MiB left at 2 MiB/s is 30 s. A destination with 20 MiB left at its own 0.5 MiB/s
    // needs 40 s, so 40 is returned.
    double left = p.BytesTotal > p.BytesDone ? static_cast<double>(p.BytesTotal - p.BytesDone) / speed : 0;
    for (const TDestinationProgress& d : p.PerDestination) {
        const std::uint64_t bytes = BytesOfPart(p, d);
        const double own = DestinationSpeed(p, d);
        // Destinations that are over, or that have no speed of their own yet, do not raise the
        // estimate.
        if (!Over(d) && own > 0 && bytes > d.BytesDone)
            left = std::max(left, static_cast<double>(bytes - d.BytesDone) / own);
    }
    return left;
}

std::string DestinationSummary(const TDestinationTally& t)
{
    std::string line = texts::FormatArgs(texts::kDestinationSummary,
                                         {DisplayPath(t.Destination), Number(t.Copied), Number(t.Replaced),
                                          Number(t.Skipped), Number(t.Renamed), Number(t.Failed),
                                          texts::Bytes(t.Bytes), texts::Duration(t.Seconds)});
    // Each addition appears only when its count or flag is set, so a plain copy's line carries
    // none of them.
    if (t.Unchanged)
        line += texts::FormatArgs(texts::kSummaryUnchanged, {Number(t.Unchanged)});
    if (t.NotDone)
        line += texts::FormatArgs(texts::kSummaryNotDone, {Number(t.NotDone)});
    if (t.Checked)
        line += texts::FormatArgs(texts::kSummaryVerified, {Number(t.Verified)});
    if (t.Flushed)
        line += texts::kSummaryFlushed;
    return line;
}

std::string ClosingDetails(const TRunSummary& summary, const std::string& failures)
{
    std::string lines;
    for (const TDestinationTally& tally : summary.Destinations)
        lines += DestinationSummary(tally) + "\n";
    // Without failures the details are the destination lines alone, with no heads.
    if (failures.empty())
        return lines;
    std::string details = std::string(texts::kReportFailures) + "\n" + failures;
    // The failures list may or may not end in a newline; one is ensured, so the blank line before
    // the destinations' head always separates them.
    if (!details.ends_with('\n'))
        details += '\n';
    if (!lines.empty())
        details += "\n" + std::string(texts::kReportDestinations) + "\n" + lines;
    return details;
}

std::string NotificationBody(const std::string& closingText, const TRunSummary* summary)
{
    // Only the first line is kept, and a trailing full-width or ASCII colon is dropped.
    std::string first = closingText.substr(0, closingText.find('\n'));
    for (const std::string_view colon : {std::string_view("："), std::string_view(":")})
        if (first.ends_with(colon))
            first.resize(first.size() - colon.size());
    if (!summary || summary->Destinations.empty())
        return first;
    std::uint64_t bytes = 0;
    double seconds = 0;
    for (const TDestinationTally& t : summary->Destinations) {
        bytes += t.Bytes;
        // Bytes are summed over the destinations, while the time is the longest single
        // destination's, not the sum.
        seconds = std::max(seconds, t.Seconds);
    }
    return first + "\n" +
           texts::FormatArgs(texts::kNotifyTotals,
                             {Number(summary->Destinations.size()), texts::Bytes(bytes), texts::Duration(seconds)});
}

std::string SameNameDetails(const TSameName& facts)
{
    auto line = [](std::uint64_t size, const struct timespec& time, bool newer) {
        // Each file's line gives the size in units and as exact grouped bytes, its local time, and
        // the newer mark when asked.
        return texts::FormatArgs(texts::kSameNameFacts, {texts::Bytes(size), Grouped(size), LocalTime(time)}) +
               (newer ? texts::kSameNameNewer : "");
    };
    // The newer mark needs both times known. Before compares whole seconds, so times within the
    // same second mark neither file.
    const bool both = facts.TargetKnown && facts.SourceKnown;
    std::string details = texts::FormatArgs(texts::kSameNameExisting, {DisplayPath(facts.Target)}) + "\n  ";
    details += facts.TargetKnown
                   ? line(facts.TargetSize, facts.TargetTime, both && Before(facts.SourceTime, facts.TargetTime))
                   : std::string(texts::kSameNameUnknown);
    details += "\n" + texts::FormatArgs(texts::kSameNameNew, {DisplayPath(facts.Source)}) + "\n  ";
    details += facts.SourceKnown
                   ? line(facts.SourceSize, facts.SourceTime, both && Before(facts.TargetTime, facts.SourceTime))
                   : std::string(texts::kSameNameUnknown);
    return details;
}

std::string PreviewOptionNotes(const TCopyJob& job)
{
    std::string notes;
    // Lines are joined with "\n" and never start with one, so a job with none of the options gives
    // an empty string.
    auto add = [&notes](const std::string& line) { notes += (notes.empty() ? "" : "\n") + line; };
    if (job.SkipIdentical)
        add(texts::kPreviewSkipIdentical);
    if (job.Verify)
        add(texts::kPreviewVerify);
    if (!job.Checksums.empty())
        add(texts::FormatArgs(texts::kPreviewChecksums, {job.Checksums}));
    return notes;
}

} // namespace fanout::ui
