/*
 * Registers fanout-cli's options with CLI11 and binds each to a TOptions field, checking or
 * rewriting values as they are parsed, and supplies the help formatter. The remaining helpers turn
 * the parsed strings into the run's enums and report input errors. Rules that tie options together
 * are set in AddOptions: --levels excludes --subfolders, and --verify-only excludes the emptying
 * options and --dry-run. Those exclusions are set after every option named in them has been added.
 */
#include "Options.h"

#include "fanout/Texts.h"
#include "Settings.h"
#include "Version.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>

namespace fanout::cli {

namespace {

// Help lines in the usual form, "-t, --to DIR": the value's name alone, without CLI11's
// validator and exclusion notes (the descriptions say those). The manual page follows it.
struct THelpFormat : CLI::Formatter {
    // CLI11 joins an option's names with bare commas. A space is inserted after each comma, so
    // "-t,--to" becomes "-t, --to". The next search starts at at + 2 to step past the comma and
    // the space just added.
    std::string make_option_name(const CLI::Option* opt, bool positional) const override
    {
        if (positional)
            return opt->get_name(true, false);
        std::string names = opt->get_name(false, true);
        for (std::size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2))
            names.insert(at + 1, " ");
        return names;
    }
    // Positionals show "...", flags (type size 0) show nothing, and other options show " " plus
    // their type name up to the first ':'. This drops the text CLI11 appends after a colon, so the
    // line reads "-t, --to DIR".
    std::string make_option_opts(const CLI::Option* opt) const override
    {
        if (opt->get_positional())
            return "...";
        std::string value = opt->get_type_name();
        return opt->get_type_size() == 0 || value.empty() ? std::string() : " " + value.substr(0, value.find(':'));
    }
};

} // namespace

// The formatter's "Usage", "OPTIONS" and "Positionals" labels are replaced by the program's own
// texts.
std::shared_ptr<CLI::Formatter> HelpFormat()
{
    auto format = std::make_shared<THelpFormat>();
    format->label("Usage", texts::kHelpUsageLabel);
    format->label("OPTIONS", texts::kHelpOptionsLabel);
    format->label("Positionals", texts::kHelpPositionalsLabel);
    return format;
}

void AddOptions(CLI::App& app, TOptions& options)
{
    app.add_option("SOURCE", options.Sources, texts::kHelpSource);
    // With extra args off, each -t takes exactly one value. A following bare word is therefore a
    // SOURCE, not another destination; several destinations need several -t.
    app.add_option("-t,--to", options.Destinations, texts::kHelpTo)
        ->type_name("DIR")
        ->allow_extra_args(false);
    // Policy stays empty unless given, and PolicyOf then falls back to the saved setting.
    app.add_option("-p,--policy", options.Policy, texts::kHelpPolicy)
        ->type_name("NAME")
        ->check(CLI::IsMember({"overwrite", "skip", "ask", "rename"}));
    app.add_flag("-e,--empty-first", options.EmptyFirst, texts::kHelpEmptyFirst);
    app.add_flag("--empty-now", options.EmptyNow, texts::kHelpEmptyNow);
    app.add_flag("-y,--yes", options.Yes, texts::kHelpYes);
    app.add_option("--progress", options.Progress,
                   texts::kHelpProgress)
        ->type_name("MODE")
        ->check(CLI::IsMember({"auto", "plain", "json", "none"}));
    app.add_flag("--dry-run", options.DryRun, texts::kHelpDryRun);
    app.add_flag("--sync", options.Sync, texts::kHelpSync);
    app.add_flag("--skip-identical", options.SkipIdentical,
                 texts::kHelpSkipIdentical);
    app.add_flag("--accept-new-hosts", options.AcceptNewHosts, texts::kHelpAcceptNewHosts);
    app.add_flag("--verify", options.Verify,
                 texts::kHelpVerify);
    auto* verifyOnly = app.add_flag("--verify-only", options.VerifyOnly,
                                    texts::kHelpVerifyOnly);
    app.add_option("--checksums", options.Checksums,
                   texts::kHelpChecksums)
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& name) {
                // Rejects an empty name, ".", "..", and anything containing '/', so the checksums
                // name is a plain file name. A non-empty return is CLI11's error message.
                return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
                           ? "expected a file name without '/', got '" + name + "'"
                           : std::string();
            },
            ""));
    app.add_option("-F,--file-list", options.FileLists, texts::kHelpFileList)
        ->type_name("FILE")
        ->allow_extra_args(false);
    app.add_option("-D,--dir-list", options.DirLists, texts::kHelpDirList)
        ->type_name("FILE")
        ->allow_extra_args(false);
    auto* sub = app.add_flag("-s,--subfolders", options.Subfolders,
                             texts::kHelpSubfolders);
    app.add_option("-l,--levels", options.Levels,
                   texts::kHelpLevels)
        ->type_name("N")
        ->transform(CLI::Validator(
            [](std::string& n) {
                // Digits only, read as decimal ("010" is 10, not octal); a count too
                // long for an int is more levels than any tree has, so it is capped.
                if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos)
                    return "expected a whole number 0 or more, got '" + n + "'";
                // Strips leading zeros but keeps at least one digit: "007" becomes "7". For "000",
                // find_first_not_of gives npos, the min picks size - 1 = 2, and "0" is left.
                n.erase(0, std::min(n.find_first_not_of('0'), n.size() - 1));
                // More than nine digits is capped at 999999999, which fits in an int. This runs
                // before the conversion to the int, so that conversion cannot overflow.
                if (n.size() > 9)
                    n = "999999999";
                return std::string();
            },
            ""))
        ->excludes(sub);
    app.add_option("--save-file-list", options.SaveFileList, texts::kHelpSaveFileList)->type_name("FILE");
    app.add_option("--save-dir-list", options.SaveDirList, texts::kHelpSaveDirList)
        ->type_name("FILE");
    app.add_flag("--lists-only", options.ListsOnly, texts::kHelpListsOnly);
    AddDriveOptions(app, options.Drive);
    // get_option finds these by name, so it must come after they are added.
    verifyOnly->excludes(app.get_option("--empty-first"))
        ->excludes(app.get_option("--empty-now"))
        ->excludes(app.get_option("--dry-run"));
    app.footer(texts::kHelpExitStatus);
}

TProgressMode ProgressMode(const std::string& name)
{
    // at throws for any name outside these four; the IsMember check on --progress admits only
    // these.
    const std::map<std::string, TProgressMode> modes = {{"auto", TProgressMode::Auto},
                                                             {"plain", TProgressMode::Plain},
                                                             {"json", TProgressMode::Json},
                                                             {"none", TProgressMode::None}};
    return modes.at(name);
}

TSameFilePolicy PolicyOf(const std::string& name)
{
    static const std::map<std::string, TSameFilePolicy> kPolicies = {
        {"overwrite", sfOverwrite}, {"skip", sfSkip}, {"ask", sfAsk}, {"rename", sfRename}};
    // An empty name means no --policy was given, so the saved choice from LoadSettings is used.
    // Any other name has passed the IsMember check on --policy.
    return name.empty() ? LoadSettings() : kPolicies.at(name);
}

// Each message is prefixed with "fanout-cli: " and ends with its own newline.
void InputError(const std::string& what) { std::cerr << "fanout-cli: " << what << '\n'; }

} // namespace fanout::cli
