/*
 * Prints the dry run of a copy or of --empty-now, either as the plain lines the core writes or as
 * JSON rows shaped like those of --progress json. In JSON each destination's entry rows are
 * printed and its counts are gathered into one string. A single result row then closes the output
 * with those counts, the status word and the exit status. Source failures come first, as entry
 * rows with a null destination.
 */
#include "DryRunReport.h"

#include "fanout/Run.h"
#include "fanout/Texts.h"
#include "JsonText.h"

#include <algorithm>
#include <iostream>

namespace fanout::cli {

namespace {

// The outcome a run's entry row gives the action.
const char* OutcomeWord(TDryAction action)
{
    // Covers ten actions; PrintDestinationJson indexes its counts by the same values.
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
    // Reached only for a value outside the listed actions.
    return "failed";
}

// The entry as the run's row names it: the target, under its numbered name for rename.
Path RowItem(const TDryRunItem& item)
{
    // For Rename the path is the item's parent, a slash, then NewName, the name the run would
    // give. A folder then gets a trailing slash.
    Path target = item.Action == TDryAction::Rename ? WithTrailingSlash(ParentOf(item.Item)) + item.NewName : item.Item;
    return item.Folder ? WithTrailingSlash(target) : target;
}

// destination is already JSON text, here the destination's index, so it is not quoted again.
std::string EntryRow(const std::string& destination, const TDryRunItem& item)
{
    std::string row = "{\"type\":\"entry\",\"destination\":" + destination + ",\"item\":" +
                      JsonString(RowItem(item)) + ",\"outcome\":\"" + OutcomeWord(item.Action) + "\"";
    if (!item.Reason.empty())
        row += ",\"reason\":" + JsonString(item.Reason);
    return row + ",\"dry_run\":true}";
}

void PrintSourceFailuresJson(const std::vector<TFailure>& sourceFailures, std::ostream& out)
{
    for (const TFailure& f : sourceFailures)
        out << "{\"type\":\"entry\",\"destination\":null,\"item\":" << JsonString(f.Item)
            << ",\"outcome\":\"failed\",\"reason\":" << JsonString(f.Reason) << ",\"dry_run\":true}\n";
}

// One destination's rows; returns its counts for the result row.
std::string PrintDestinationJson(std::size_t d, const TDryRunDestination& dest, std::ostream& out)
{
    // Ten slots, one per TDryAction, indexed by the enum's value, so the values must run from 0 to
    // 9.
    std::uint64_t counts[10] = {};
    for (const TDryRunItem& item : dest.Items) {
        out << EntryRow(std::to_string(d), item) << '\n';
        ++counts[static_cast<int>(item.Action)];
    }
    auto n = [&](TDryAction a) { return std::to_string(counts[static_cast<int>(a)]); };
    // Entry rows name the destination by index, the count object by its path. Skipped adds Skip
    // and SameFile: 2 skipped and 1 same file give "skipped":3.
    return "{\"destination\":" + JsonString(dest.Destination) + ",\"copied\":" + n(TDryAction::Create) +
           ",\"replaced\":" + n(TDryAction::Replace) + ",\"skipped\":" +
           std::to_string(counts[static_cast<int>(TDryAction::Skip)] + counts[static_cast<int>(TDryAction::SameFile)]) +
           ",\"renamed\":" + n(TDryAction::Rename) + ",\"ask\":" + n(TDryAction::Ask) + ",\"failed\":" +
           n(TDryAction::Refuse) + ",\"removed\":" + n(TDryAction::Remove) + ",\"kept\":" + n(TDryAction::Keep) +
           ",\"unchanged\":" + n(TDryAction::Unchanged) + "}";
}

void PrintResultJson(const std::string& destinations, const char* status, int exitStatus, std::ostream& out)
{
    out << "{\"type\":\"result\",\"status\":\"" << status << "\",\"dry_run\":true,\"exit_status\":" << exitStatus
        << ",\"destinations\":[" << destinations << "]}\n";
}

// Each destination's rows, then the result row with its counts.
void PrintJson(const std::vector<TDryRunDestination>& dests, const std::vector<TFailure>& sourceFailures,
               const char* status, int exitStatus, std::ostream& out)
{
    PrintSourceFailuresJson(sourceFailures, out);
    std::string counts;
    for (std::size_t d = 0; d < dests.size(); ++d)
        counts += (d ? "," : "") + PrintDestinationJson(d, dests[d], out);
    PrintResultJson(counts, status, exitStatus, out);
}

} // namespace


int PrintDryRun(const TPlan& plan, const TCopyJob& job, std::ostream& out, std::ostream& err, bool json)
{
    // In text mode the exit status is 0 only when the run would go ahead; refusal and
    // nothing-to-copy both give 2.
    if (!json) {
        const TDryRunStatus status = WriteDryRun(plan, job, [&](const std::string& line) { out << line << '\n'; });
        if (status == TDryRunStatus::NothingToCopy)
            err << texts::kNothingToCopy << '\n';
        out.flush();
        return status == TDryRunStatus::WouldRun ? 0 : 2;
    }
    // Each destination is written as soon as its rows are known, and then forgotten.
    bool headed = false;
    std::string counts;
    auto print = [&](std::size_t d, const TDryRunDestination& dest) {
        if (!headed)
            PrintSourceFailuresJson(plan.Failures, out);
        headed = true;
        counts += (counts.empty() ? "" : ",") + PrintDestinationJson(d, dest, out);
    };
    TDryRunItem refusal;
    switch (DryRunEach(plan, job, print, &refusal)) {
    case TDryRunStatus::NothingToCopy:
        err << texts::kNothingToCopy << '\n';
        PrintResultJson("", "nothing-to-copy", 2, out);
        return 2;
    // A refusal is shown as one destination named after the refused item and holding only that
    // item, so its failed row and count explain it; exit status 2.
    case TDryRunStatus::Refused: PrintJson({{refusal.Item, {refusal}}}, {}, "refused", 2, out); return 2;
    case TDryRunStatus::WouldRun: break;
    }
    // Status "dry-run" and exit 0, with every destination's counts separated by commas.
    PrintResultJson(counts, "dry-run", 0, out);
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
    // Any refused item in any destination means something would stay, so the status is 1.
    const bool stays = std::any_of(dests.begin(), dests.end(), [](const TDryRunDestination& d) {
        return std::any_of(d.Items.begin(), d.Items.end(),
                           [](const TDryRunItem& item) { return item.Action == TDryAction::Refuse; });
    });
    const int status = stays ? 1 : 0;
    if (json) {
        PrintJson(dests, {}, "dry-run", status, out);
    } else {
        for (const TDryRunDestination& dest : dests)
            WriteDryRunDestination(dest, {}, [&](const std::string& line) { out << line << '\n'; });
    }
    out.flush();
    return status;
}

} // namespace fanout::cli
