#include "Options.h"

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
    std::string make_option_name(const CLI::Option* opt, bool positional) const override
    {
        if (positional)
            return opt->get_name(true, false);
        std::string names = opt->get_name(false, true);
        for (std::size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2))
            names.insert(at + 1, " ");
        return names;
    }
    std::string make_option_opts(const CLI::Option* opt) const override
    {
        if (opt->get_positional())
            return "...";
        std::string value = opt->get_type_name();
        return opt->get_type_size() == 0 || value.empty() ? std::string() : " " + value.substr(0, value.find(':'));
    }
};

} // namespace

std::shared_ptr<CLI::Formatter> HelpFormat() { return std::make_shared<THelpFormat>(); }

void AddOptions(CLI::App& app, TOptions& options)
{
    app.add_option("SOURCE", options.Sources, "files and folders to copy");
    app.add_option("-t,--to", options.Destinations, "a destination folder; repeat for more (added with a trailing /)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    app.add_option("-p,--policy", options.Policy, "when a file of the same name exists: overwrite | skip | ask | rename "
                                            "(default: the window's saved choice, else rename)")
        ->type_name("NAME")
        ->check(CLI::IsMember({"overwrite", "skip", "ask", "rename"}));
    app.add_flag("-e,--empty-first", options.EmptyFirst, "empty each destination before copying into it");
    app.add_flag("--empty-now", options.EmptyNow, "only empty the destinations; copy nothing");
    app.add_flag("-y,--yes", options.Yes, "answer the emptying warning with Yes");
    app.add_option("--progress", options.Progress,
                   "auto | plain | json | none (auto: a live line when stderr is a terminal; json: one JSON object "
                   "per line on stdout)")
        ->type_name("MODE")
        ->check(CLI::IsMember({"auto", "plain", "json", "none"}));
    app.add_flag("--dry-run", options.DryRun, "print what the run would do, per destination, and touch nothing");
    app.add_flag("--sync", options.Sync, "write each destination's data to its disk before reporting done (safe to unplug)");
    app.add_flag("--skip-identical", options.SkipIdentical,
                 "leave a file that is already there with the same size and modification time as it is "
                 "(under every policy)");
    app.add_flag("--verify", options.Verify,
                 "read each copy back from its disk and check it against its source (XXH3-128; implies --sync); "
                 "a copy that differs is made once more, checked again and listed as failed");
    auto* verifyOnly = app.add_flag("--verify-only", options.VerifyOnly,
                                    "copy nothing: check the copies already in the destinations against the "
                                    "sources (missing, different or equal), the destinations in parallel");
    app.add_option("--checksums", options.Checksums,
                   "after the copy, write a checksum list NAME at the top of each destination (one line per file "
                   "placed or unchanged; check it later with: cd DEST && xxh128sum -c NAME)")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& name) {
                return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
                           ? "expected a file name without '/', got '" + name + "'"
                           : std::string();
            },
            ""));
    app.add_option("-F,--file-list", options.FileLists, "add sources from a list file (existing files and folders)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    app.add_option("-D,--dir-list", options.DirLists, "add destinations from a list file")
        ->type_name("FILE")
        ->allow_extra_args(false);
    auto* sub = app.add_flag("-s,--subfolders", options.Subfolders,
                             "add each --to folder with all its subfolders (not with --levels)");
    app.add_option("-l,--levels", options.Levels,
                   "add each --to folder with N levels of subfolders (0: the folder alone; not with --subfolders)")
        ->type_name("N")
        ->transform(CLI::Validator(
            [](std::string& n) {
                // Digits only, read as decimal ("010" is 10, not octal); a count too
                // long for an int is more levels than any tree has, so it is capped.
                if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos)
                    return "expected a whole number 0 or more, got '" + n + "'";
                n.erase(0, std::min(n.find_first_not_of('0'), n.size() - 1));
                if (n.size() > 9)
                    n = "999999999";
                return std::string();
            },
            ""))
        ->excludes(sub);
    app.add_option("--save-file-list", options.SaveFileList, "write the source list as built to FILE")->type_name("FILE");
    app.add_option("--save-dir-list", options.SaveDirList, "write the destination list as built (after expansion) to FILE")
        ->type_name("FILE");
    app.add_flag("--lists-only", options.ListsOnly, "build the lists (and write the --save-* files) and stop");
    AddDriveOptions(app, options.Drive);
    verifyOnly->excludes(app.get_option("--empty-first"))
        ->excludes(app.get_option("--empty-now"))
        ->excludes(app.get_option("--dry-run"));
    app.footer("Exit status: 0 all done; 1 the run ended but items failed; 2 nothing was touched.");
}

TProgressMode ProgressMode(const std::string& name)
{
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
    return name.empty() ? LoadSettings() : kPolicies.at(name);
}

void InputError(const std::string& what) { std::cerr << "fanout-cli: " << what << '\n'; }

} // namespace fanout::cli
