#include "DryRunReport.h"

#include "JsonText.h"
#include "SpaceCheck.h"
#include "UserTexts.h"

#include <algorithm>
#include <iostream>

namespace fanout::cli {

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
    case TDryAction::SameFile: return "skip";
    case TDryAction::Refuse: return "refuse";
    case TDryAction::Unchanged: return "unchanged";
    }
    return "?";
}

std::string Shown(const Path& path, bool folder)
{
    const std::string shown = DisplayPath(path);
    return folder ? WithTrailingSlash(shown) : shown;
}

// The outcome a run's entry row gives the action.
const char* OutcomeWord(TDryAction action)
{
    switch (action) {
    case TDryAction::Remove: return "removed";
    case TDryAction::Keep: return "kept";
    case TDryAction::Create: return "copied";
    case TDryAction::Replace: return "replaced";
    case TDryAction::Skip: return "skipped";
    case TDryAction::Ask: return "ask";
    case TDryAction::Rename: return "renamed";
    case TDryAction::SameFile: return "same_file";
    case TDryAction::Refuse: return "failed";
    case TDryAction::Unchanged: return "unchanged";
    }
    return "failed";
}

// The entry as the run's row names it: the target, under its numbered name for rename.
Path RowItem(const TDryRunItem& item)
{
    Path target = item.Action == TDryAction::Rename ? WithTrailingSlash(ParentOf(item.Item)) + item.NewName : item.Item;
    return item.Folder ? WithTrailingSlash(target) : target;
}

std::string EntryRow(const std::string& destination, const TDryRunItem& item)
{
    std::string row = "{\"type\":\"entry\",\"destination\":" + destination + ",\"item\":" +
                      JsonString(RowItem(item)) + ",\"outcome\":\"" + OutcomeWord(item.Action) + "\"";
    if (!item.Reason.empty())
        row += ",\"reason\":" + JsonString(item.Reason);
    return row + ",\"dry_run\":true}";
}

// Each destination's rows, then the result row with its counts.
void PrintJson(const std::vector<TDryRunDestination>& dests, const std::vector<TFailure>& sourceFailures,
               const char* status, int exitStatus, std::ostream& out)
{
    for (const TFailure& f : sourceFailures)
        out << "{\"type\":\"entry\",\"destination\":null,\"item\":" << JsonString(f.Item)
            << ",\"outcome\":\"failed\",\"reason\":" << JsonString(f.Reason) << ",\"dry_run\":true}\n";
    std::string result = "{\"type\":\"result\",\"status\":\"" + std::string(status) +
                         "\",\"dry_run\":true,\"exit_status\":" + std::to_string(exitStatus) + ",\"destinations\":[";
    for (std::size_t d = 0; d < dests.size(); ++d) {
        std::uint64_t counts[10] = {};
        for (const TDryRunItem& item : dests[d].Items) {
            out << EntryRow(std::to_string(d), item) << '\n';
            ++counts[static_cast<int>(item.Action)];
        }
        auto n = [&](TDryAction a) { return std::to_string(counts[static_cast<int>(a)]); };
        result += std::string(d ? "," : "") + "{\"destination\":" + JsonString(dests[d].Destination) +
                  ",\"copied\":" + n(TDryAction::Create) + ",\"replaced\":" + n(TDryAction::Replace) +
                  ",\"skipped\":" +
                  std::to_string(counts[static_cast<int>(TDryAction::Skip)] +
                                 counts[static_cast<int>(TDryAction::SameFile)]) +
                  ",\"renamed\":" + n(TDryAction::Rename) + ",\"ask\":" + n(TDryAction::Ask) +
                  ",\"failed\":" + n(TDryAction::Refuse) + ",\"removed\":" + n(TDryAction::Remove) +
                  ",\"kept\":" + n(TDryAction::Keep) + ",\"unchanged\":" + n(TDryAction::Unchanged) + "}";
    }
    out << result << "]}\n";
}

} // namespace

std::string DryRunLine(const TDryRunItem& item)
{
    std::string line = std::string(ActionWord(item.Action)) + " " + Shown(item.Item, item.Folder);
    if (item.Action == TDryAction::Rename)
        line += " -> " + DisplayPath(item.NewName);
    if (!item.Reason.empty())
        line += ": " + item.Reason;
    return line;
}

int PrintDryRun(const TPlan& plan, const TCopyJob& job, std::ostream& out, std::ostream& err, bool json)
{
    const TDryRun run = DryRun(plan, job);
    switch (run.Status) {
    case TDryRunStatus::NothingToCopy:
        err << texts::kNothingToCopy << '\n';
        if (json)
            PrintJson({}, {}, "nothing-to-copy", 2, out);
        return 2;
    case TDryRunStatus::Refused:
        if (json)
            PrintJson({{run.Refusal.Item, {run.Refusal}}}, {}, "refused", 2, out);
        else
            out << "destination " << Shown(run.Refusal.Item, true) << '\n' << DryRunLine(run.Refusal) << '\n';
        return 2;
    case TDryRunStatus::WouldRun: break;
    }
    if (json) {
        PrintJson(run.Destinations, plan.Failures, "dry-run", 0, out);
        out.flush();
        return 0;
    }
    if (!plan.Failures.empty()) {
        out << "sources\n";
        for (const TFailure& failure : plan.Failures)
            out << "refuse " << DisplayPath(failure.Item) << ": " << failure.Reason << '\n';
    }
    const std::vector<TSpaceShortfall> shortfalls = CheckSpace(plan, job.Destinations, job.EmptyFirst);
    for (const TDryRunDestination& dest : run.Destinations) {
        out << "destination " << Shown(dest.Destination, true) << '\n';
        for (const TSpaceShortfall& shortfall : shortfalls)
            if (shortfall.Destination == dest.Destination)
                out << "space " << SpaceShortLine(shortfall) << '\n';
        for (const TDryRunItem& item : dest.Items)
            out << DryRunLine(item) << '\n';
    }
    out.flush();
    return 0;
}

int PrintDryRun(const TPlan& plan, const TCopyJob& job, bool json)
{
    return PrintDryRun(plan, job, std::cout, std::cerr, json);
}

int PrintDryEmpty(const std::vector<Path>& destinations, bool json, std::ostream& out)
{
    const std::vector<TDryRunDestination> dests = DryEmpty(destinations);
    const bool stays = std::any_of(dests.begin(), dests.end(), [](const TDryRunDestination& d) {
        return std::any_of(d.Items.begin(), d.Items.end(),
                           [](const TDryRunItem& item) { return item.Action == TDryAction::Refuse; });
    });
    const int status = stays ? 1 : 0;
    if (json) {
        PrintJson(dests, {}, "dry-run", status, out);
    } else {
        for (const TDryRunDestination& dest : dests) {
            out << "destination " << Shown(dest.Destination, true) << '\n';
            for (const TDryRunItem& item : dest.Items)
                out << DryRunLine(item) << '\n';
        }
    }
    out.flush();
    return status;
}

} // namespace fanout::cli
