#include "DryRunReport.h"

#include "SpaceCheck.h"
#include "UserTexts.h"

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
    }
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
    if (item.Action == TDryAction::Rename)
        line += " -> " + DisplayPath(item.NewName);
    if (!item.Reason.empty())
        line += ": " + item.Reason;
    return line;
}

int PrintDryRun(const TPlan& plan, const TCopyJob& job, std::ostream& out, std::ostream& err)
{
    const TDryRun run = DryRun(plan, job);
    switch (run.Status) {
    case TDryRunStatus::NothingToCopy:
        err << texts::kNothingToCopy << '\n';
        return 2;
    case TDryRunStatus::Refused:
        out << "destination " << Shown(run.Refusal.Item, true) << '\n' << DryRunLine(run.Refusal) << '\n';
        return 2;
    case TDryRunStatus::WouldRun: break;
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

int PrintDryRun(const TPlan& plan, const TCopyJob& job) { return PrintDryRun(plan, job, std::cout, std::cerr); }

} // namespace fanout::cli
