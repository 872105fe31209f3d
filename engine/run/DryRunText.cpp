/*
 * Turns a dry run into text lines, one per action. WriteDryRun checks space once, then streams
 * each destination's rows from DryRunEach to the line sink as they arrive, each under a
 * destination head followed by any space shortfall for that destination. The sources' failures are
 * printed as refuse lines before the first destination. Where each is given, it receives the same
 * rows as data.
 */
#include "DryRunText.h"

namespace fanout {

namespace {

const char* ActionWord(TDryAction action)
{
    switch (action) {
    case TDryAction::Remove: return "remove";
    case TDryAction::Keep: return "keep";
    case TDryAction::Create: return "create";
    case TDryAction::Replace: return "replace";
    case TDryAction::Skip: return "skip";
    case TDryAction::Ask: return "ask";
    case TDryAction::Rename: return "rename";
    // SameFile is written as skip too, so its line differs from a Skip line only by its reason.
    case TDryAction::SameFile: return "skip";
    case TDryAction::Refuse: return "refuse";
    case TDryAction::Unchanged: return "unchanged";
    }
    // Reached only for a value outside the listed cases, since every case returns.
    return "?";
}

std::string Shown(const Path& path, bool folder)
{
    const std::string shown = DisplayPath(path);
    return folder ? WithTrailingSlash(shown) : shown;
}

} // namespace

std::string DryRunLine(const TDryRunItem& item)
{
    std::string line = std::string(ActionWord(item.Action)) + " " + Shown(item.Item, item.Folder);
    // Only a rename shows its new name, as in "rename docs/a -> docs/b".
    if (item.Action == TDryAction::Rename)
        line += " -> " + DisplayPath(item.NewName);
    if (!item.Reason.empty())
        line += ": " + item.Reason;
    return line;
}

void WriteDryRunDestination(const TDryRunDestination& dest, const std::vector<TSpaceShortfall>& shortfalls,
                            const TLineSink& line)
{
    line("destination " + Shown(dest.Destination, true));
    for (const TSpaceShortfall& shortfall : shortfalls)
        if (shortfall.Destination == dest.Destination)
            line("space " + SpaceShortLine(shortfall));
    for (const TDryRunItem& item : dest.Items)
        line(DryRunLine(item));
}

TDryRunStatus WriteDryRun(const TPlan& plan, const TCopyJob& job, const TLineSink& line, const TDestinationSink& each)
{
    const std::vector<TSpaceShortfall> shortfalls = CheckSpace(plan, job.Destinations, job.EmptyFirst);
    // Keeps the sources block to one appearance, before the first destination. It is set even when
    // plan.Failures is empty, so the check is not repeated.
    bool headed = false;
    TDryRunItem refusal;
    const TDryRunStatus status = DryRunEach(plan, job, [&](std::size_t, const TDryRunDestination& dest) {
        if (!headed && !plan.Failures.empty()) {
            line("sources");
            // The source failures reach each as a destination with an empty path, in the same form
            // as real rows.
            TDryRunDestination sources;
            for (const TFailure& failure : plan.Failures) {
                line("refuse " + DisplayPath(failure.Item) + ": " + failure.Reason);
                sources.Items.push_back({TDryAction::Refuse, failure.Item, false, {}, failure.Reason});
            }
            if (each)
                each(sources);
        }
        headed = true;
        WriteDryRunDestination(dest, shortfalls, line);
        if (each)
            each(dest);
    }, &refusal);
    // A refused walk calls the sink for no destination, so the refused destination and its single
    // refuse item are written here instead.
    if (status == TDryRunStatus::Refused) {
        line("destination " + Shown(refusal.Item, true));
        line(DryRunLine(refusal));
        if (each)
            each({refusal.Item, {refusal}});
    }
    return status;
}

} // namespace fanout
