// fanout-cli: builds a job from the command line and runs it with the same core as the window.
#include "Commands.h"
#include "fanout/Files.h"
#include "fanout/Texts.h"
#include "Lists.h"
#include "Options.h"
#include "StopSignals.h"
#include "TerminalPrompt.h"
#include "Version.h"

#include <CLI/CLI.hpp>

#include <clocale>
#include <iostream>
#include <optional>

using namespace fanout;
using namespace fanout::cli;

namespace {

// The lists, then the command they are for.
int Run(const TOptions& options, TStopSignals& signals)
{
    TTerminalPrompt prompt;
    TLists lists;
    std::optional<TDriveSession> drives;
    if (!MakeLists(options, lists, prompt, drives) || !SaveLists(options, lists, prompt))
        return kExitNothingDone;
    if (options.ListsOnly)
        return lists.LeftOut ? kExitFailures : kExitDone;
    return options.EmptyNow ? EmptyNow(options, lists, prompt, signals) : Copy(options, lists, prompt, signals);
}

} // namespace

int main(int argc, char** argv)
{
    TStopSignals signals;
    // The user's locale and the texts in its language; numbers keep the C form that
    // scripts read (--progress json).
    UseEnvironmentLocale();
    std::setlocale(LC_NUMERIC, "C");
    texts::SetUpLanguage();
    RaiseOpenFileLimit(); // many destinations each keep a few folders open

    const std::shared_ptr<CLI::Formatter> format = HelpFormat();
    CLI::App app{texts::kHelpAbout, "fanout-cli"};
    app.formatter(format);
    app.option_defaults()->group(texts::kHelpOptionsGroup);
    app.set_help_flag("-h,--help", texts::kHelpHelp);
    app.set_version_flag("--version", std::string("fanout-cli ") + FANOUT_PRODUCT_VERSION, texts::kHelpVersion);
    TOptions o;
    AddOptions(app, o);
    if (argc <= 1) { // nothing at all asked: say how to ask, as GNU tools do
        std::cerr << format->make_usage(&app, app.get_name()) << texts::kHelpTryHelp << "\n";
        return kExitNothingDone;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : kExitNothingDone;
    }
    return Run(o, signals);
}
