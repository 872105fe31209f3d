#include "RunTexts.h"

#include "UserTexts.h"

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
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string LocalTime(const struct timespec& when)
{
    std::tm parts{};
    const std::time_t seconds = when.tv_sec;
    if (!::localtime_r(&seconds, &parts))
        return "?";
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) ? text : "?";
}

// The average speed so far in bytes a second, or 0 while there is none to speak of.
double Speed(const TRunProgress& p)
{
    return p.Seconds >= 0.5 && p.BytesDone > 0 ? static_cast<double>(p.BytesDone) / p.Seconds : 0;
}

bool Before(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

std::string BytesFigures(const TRunProgress& p)
{
    return texts::FormatArgs(texts::kFiguresBytes, {texts::Bytes(p.BytesDone), texts::Bytes(p.BytesTotal),
                                                     Number(p.FilesDone), Number(p.FilesTotal)});
}

std::string SpeedFigures(const TRunProgress& p)
{
    const double speed = Speed(p);
    if (speed <= 0)
        return texts::kFiguresSpeedPending;
    const double left = p.BytesTotal > p.BytesDone ? static_cast<double>(p.BytesTotal - p.BytesDone) / speed : 0;
    return texts::FormatArgs(texts::kFiguresSpeed,
                             {texts::Bytes(static_cast<std::uint64_t>(speed)), texts::Duration(left)});
}

std::string ElapsedFigures(const TRunProgress& p)
{
    const double speed = p.Seconds > 0 ? static_cast<double>(p.BytesDone) / p.Seconds : 0;
    return texts::FormatArgs(texts::kFiguresElapsed,
                             {texts::Duration(p.Seconds), texts::Bytes(static_cast<std::uint64_t>(speed))});
}

std::string DestinationFigures(const TRunProgress& p)
{
    return texts::FormatArgs(texts::kFiguresDestinations, {Number(p.DestinationsDone), Number(p.PerDestination.size())});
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
    case TDestinationState::Flushing: return texts::kStateFlushing;
    case TDestinationState::Done: return texts::kStateDone;
    case TDestinationState::Failed: return texts::kStateFailed;
    case TDestinationState::Stopped: return texts::kStateStopped;
    }
    return "";
}

int DestinationPercent(const TRunProgress& p, const TDestinationProgress& d)
{
    if (d.State == TDestinationState::Done || d.State == TDestinationState::Flushing)
        return 100;
    const std::uint64_t count = std::max<std::uint64_t>(1, p.PerDestination.size());
    const std::uint64_t bytes = p.BytesTotal / count, files = p.FilesTotal / count;
    if (bytes > 0)
        return static_cast<int>(std::min(d.BytesDone, bytes) * 100 / bytes);
    if (files > 0)
        return static_cast<int>(std::min(d.FilesDone, files) * 100 / files);
    return 0;
}

std::string DestinationSummary(const TDestinationTally& t)
{
    std::string line = texts::FormatArgs(texts::kDestinationSummary,
                                         {DisplayPath(t.Destination), Number(t.Copied), Number(t.Replaced),
                                          Number(t.Skipped), Number(t.Renamed), Number(t.Failed),
                                          texts::Bytes(t.Bytes), texts::Duration(t.Seconds)});
    if (t.NotDone)
        line += texts::FormatArgs(texts::kSummaryNotDone, {Number(t.NotDone)});
    if (t.Flushed)
        line += texts::kSummaryFlushed;
    return line;
}

std::string ClosingDetails(const TRunSummary& summary, const std::string& failures)
{
    std::string lines;
    for (const TDestinationTally& tally : summary.Destinations)
        lines += DestinationSummary(tally) + "\n";
    if (failures.empty())
        return lines;
    std::string details = std::string(texts::kReportFailures) + "\n" + failures;
    if (!details.ends_with('\n'))
        details += '\n';
    if (!lines.empty())
        details += "\n" + std::string(texts::kReportDestinations) + "\n" + lines;
    return details;
}

std::string NotificationBody(const std::string& closingText, const TRunSummary* summary)
{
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
        seconds = std::max(seconds, t.Seconds);
    }
    return first + "\n" +
           texts::FormatArgs(texts::kNotifyTotals,
                             {Number(summary->Destinations.size()), texts::Bytes(bytes), texts::Duration(seconds)});
}

std::optional<Path> TargetOfQuestion(const std::string& question)
{
    // The question is its template with the path for %1; what stands around %1 is cut off.
    const std::string tmpl = texts::kAskOverwrite;
    const std::size_t at = tmpl.find("%1");
    if (at == std::string::npos)
        return std::nullopt;
    const std::string before = tmpl.substr(0, at), after = tmpl.substr(at + 2);
    if (question.size() <= before.size() + after.size() || !question.starts_with(before) || !question.ends_with(after))
        return std::nullopt;
    return question.substr(before.size(), question.size() - before.size() - after.size());
}

std::optional<Path> SourceOfTarget(const Path& target, const std::vector<Path>& sources,
                                   const std::vector<Path>& destinations)
{
    // The deepest destination holding the target, should one destination lie in another.
    std::optional<Path> rest;
    std::size_t longest = 0;
    for (const Path& dest : destinations) {
        const Path folder = WithTrailingSlash(dest);
        if (target.size() > folder.size() && target.starts_with(folder) && folder.size() > longest) {
            longest = folder.size();
            rest = target.substr(folder.size());
        }
    }
    if (!rest)
        return std::nullopt;
    const std::size_t slash = rest->find('/');
    const std::string top = rest->substr(0, slash);
    for (const Path& source : sources) {
        if (LastNameOf(source) != top)
            continue;
        if (slash == std::string::npos && !IsFolder(source))
            return source;
        if (slash != std::string::npos && IsFolder(source))
            return WithoutTrailingSlashes(source) + rest->substr(slash);
    }
    return std::nullopt;
}

std::string SameNameDetails(const Path& target, const std::optional<Path>& source)
{
    struct stat there {}, coming {};
    const bool thereKnown = ::stat(target.c_str(), &there) == 0 && S_ISREG(there.st_mode);
    const bool comingKnown = source && ::stat(source->c_str(), &coming) == 0 && S_ISREG(coming.st_mode);
    auto facts = [](const struct stat& st, bool newer) {
        return texts::FormatArgs(texts::kSameNameFacts, {texts::Bytes(static_cast<std::uint64_t>(st.st_size)),
                                                         Grouped(static_cast<std::uint64_t>(st.st_size)),
                                                         LocalTime(st.st_mtim)}) +
               (newer ? texts::kSameNameNewer : "");
    };
    std::string details = texts::FormatArgs(texts::kSameNameExisting, {DisplayPath(target)}) + "\n  ";
    details += thereKnown ? facts(there, comingKnown && Before(coming.st_mtim, there.st_mtim))
                          : std::string(texts::kSameNameUnknown);
    if (source) {
        details += "\n" + texts::FormatArgs(texts::kSameNameNew, {DisplayPath(*source)}) + "\n  ";
        details += comingKnown ? facts(coming, thereKnown && Before(there.st_mtim, coming.st_mtim))
                               : std::string(texts::kSameNameUnknown);
    }
    return details;
}

} // namespace fanout::ui
