// fennowick-cli: the same scan, filter, sort, recovery and wipe as the
// window, for scripts, servers and machines without a display. This file
// wires the options and hands the parsed command to its cmd_* function.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "cli/commands.h"
#include "cli/output.h"

namespace fw::cli {

namespace {

// Every subcommand uses this text as its footer, so each --help shows it; clean's codes reuse 1 to
// 4 with their own meanings.
constexpr const char* exit_codes_help =
    "Exit codes: 0 all done, 1 some files failed, 2 usage error, 3 a source could not be read, 4 stopped (Ctrl+C), "
    "5 the target folder cannot be made or written (nothing recovered), 6 wipe answered no (nothing done).\n"
    "For clean: 1 a cleaning finished with errors, 2 no cleaning chosen, 3 the drive is not mounted, is mounted "
    "read-only or through fusefat, 4 stopped.\n"
    "Drive letters follow the order in which the sources are named, from c.";

// The filter texts are bound raw into o.filter and are only checked after parsing, by
// validate_filters, so a bad date or size becomes a FilterError and exit code 2 before any source
// is read.
void add_filter_options(CLI::App* cmd, Options& o)
{
    cmd->add_option("--name", o.filter.name, "only files whose name contains TEXT (letter case ignored for A-Z)");
    cmd->add_option("--modified-from", o.filter.modified_from, "modified on or after DATE (YYYY-MM-DD)");
    cmd->add_option("--modified-to", o.filter.modified_to, "modified on or before DATE (YYYY-MM-DD)");
    cmd->add_option("--created-from", o.filter.created_from, "created on or after DATE (YYYY-MM-DD)");
    cmd->add_option("--created-to", o.filter.created_to, "created on or before DATE (YYYY-MM-DD)");
    cmd->add_option("--min-size", o.filter.min_size_kb, "larger than KB kilobytes (with --max-size, a range)");
    cmd->add_option("--max-size", o.filter.max_size_kb, "smaller than KB kilobytes");
    cmd->add_flag("--hide-overwritten", o.filter.hide_overwritten, "hide files whose data is overwritten");
    cmd->add_flag("--hide-temporary", o.filter.hide_temporary, "hide temporary files (~ prefix, .TMP)");
    cmd->add_option("--type", o.filter.type, "only one file-type group, by number or name (see --help-types or the types command)");
    cmd->add_option("--folder", o.filter.folder, "only the files directly in one folder, e.g. 'C:\\Docs\\'");
}

// The scan of list, recover and wipe; recover and wipe find files by the
// same scan as the list they were chosen from.
void add_deep(CLI::App* cmd, Options& o)
{
    // Copied into s.app.deep_search before the command runs, as is --carve into s.app.carve.
    cmd->add_flag("--deep", o.deep,
                  "deep search: also read every free cluster for what is left of deleted folders (FAT folder "
                  "blocks, also on a card formatted again; NTFS index blocks); slower");
    cmd->add_flag("--carve", o.carve,
                  "carving: also read the free space (all of a drive whose file system cannot be read) for photos, "
                  "documents, music and videos by their content, listed under Carved as f<cluster>.<type> or under "
                  "the name a deleted entry still gives them; slower");
}

// with_sources decides whether the positional SOURCE list is added; when it is, it is required, so
// a missing source is a parse error.
void add_common(CLI::App* cmd, Options& o, bool with_sources = true)
{
    cmd->add_option("--lang", o.lang, "language of the texts (en, de, fr, ...)");
    cmd->add_flag("-q,--quiet", o.quiet, "no log lines on standard error, only errors");
    if (with_sources)
        cmd->add_option("SOURCE", o.sources, "image file or device to read")->required();
}

} // namespace

// Every subcommand binds into the one Options o, e.g. --json of drives, list and recover all set
// o.json. That is sound because exactly one subcommand may be given. The steps run in order: the
// --help-types scan, the unknown-command check, parsing, then validation and dispatch to a cmd_*
// function whose result is the exit code.
int run(int argc, char** argv)
{
    CLI::App cli{"fennowick-cli: find, recover and wipe deleted files on FAT12/16/32, exFAT and NTFS volumes.\n"
                 "A SOURCE is an image file or a block device (reading a device needs root); a whole-disk "
                 "source with a partition table gives one drive per partition. Drives are lettered from c in the "
                 "order the sources are named, so a file's id (c:65) holds while the sources keep their order.",
                 "fennowick-cli"};
    cli.footer(exit_codes_help);
    // With no subcommand or with two, parsing throws a ParseError, which ends in exit_usage.
    cli.require_subcommand(1);
    cli.set_version_flag("--version", version_text());
    // Answered before parsing (below); listed here for the help.
    bool help_types = false;
    cli.add_flag("--help-types", help_types, "list the file-type groups with their numbers, as the types command does");
    Options o;

    // Here SOURCE is optional, unlike the required SOURCE that add_common adds.
    auto* drives = cli.add_subcommand("drives", "list the drives: named sources, or the machine's block devices and, on standard error (in --json under \"unreadable\"), those that cannot be opened and why");
    drives->add_flag("--json", o.json, "one JSON document");
    drives->add_option("SOURCE", o.sources, "image file or device");
    drives->add_option("--lang", o.lang, "language of the texts");
    drives->footer(exit_codes_help);

    auto* list = cli.add_subcommand("list", "scan the sources and list their deleted files");
    auto* fmt = list->add_option_group("format");
    fmt->add_flag("--json", o.json, "one JSON document");
    fmt->add_flag("--csv", o.csv, "comma-separated values (RFC 4180)");
    // At most one of --json and --csv: giving both is a parse error, and giving neither leaves
    // plain output.
    fmt->require_option(0, 1);
    // Only the text is stored; validate_sort checks it after parsing, and only when it was given.
    list->add_option("--sort", o.sort, "sort by: none, filename, path, status, size, created, modified (or 0-6)");
    add_filter_options(list, o);
    add_deep(list, o);
    add_common(list, o);
    list->footer(exit_codes_help);

    auto* recover = cli.add_subcommand("recover", "scan, then write the chosen deleted files into a folder");
    recover->add_option("--out", o.out, "target folder (created if missing)")->required();
    recover->add_flag("--keep-folders", o.keep_folders, "recreate each file's folders under the target (Keep folder structure)");
    recover->add_flag("--preserve-times", o.preserve_times, "give each written file the found file's modification time");
    recover->add_flag("--all", o.all, "every listed file (after filters)");
    // Several --id values collect into o.ids; read-mft below takes one, into o.id.
    recover->add_option("--id", o.ids, "one or more ids from 'list' (e.g. c:65: drive letter, by the order of the "
                                       "sources, and the file's place on its volume)");
    recover->add_flag("--json", o.json, "one JSON document with each file's target and SHA-256");
    add_filter_options(recover, o);
    add_deep(recover, o);
    add_common(recover, o);
    recover->footer(exit_codes_help);

    auto* wipe = cli.add_subcommand("wipe", "overwrite the on-disk entries of chosen deleted files so they cannot be found");
    wipe->add_option("--id", o.ids, "one or more ids from 'list' (name the sources in the same order)");
    wipe->add_flag("--all", o.all, "every listed file (after filters)");
    // Only sets o.yes; whatever asking or refusing there is happens in cmd_wipe.
    wipe->add_flag("--yes", o.yes, "do not ask; needed when not on a terminal");
    add_filter_options(wipe, o);
    add_deep(wipe, o);
    add_common(wipe, o);
    wipe->footer(exit_codes_help);

    auto* rmft = cli.add_subcommand("read-mft", "save the 1024-byte MFT record of a found NTFS file");
    rmft->add_option("--id", o.id, "id from 'list'")->required();
    rmft->add_option("--out", o.out, "file to write")->required();
    add_common(rmft, o);
    rmft->footer(exit_codes_help);

    auto* rsec = cli.add_subcommand("read-sector", "save the first 512 bytes of a drive");
    rsec->add_option("--out", o.out, "file to write")->required();
    rsec->add_option("--drive", o.drive, "drive letter (default c)");
    add_common(rsec, o);
    rsec->footer(exit_codes_help);

    // clean does not use add_common because its positional is MOUNTPOINT, not SOURCE, so --lang
    // and -q are added by hand below.
    auto* clean = cli.add_subcommand(
        "clean", "erase what deleted files left on a mounted drive: its free space, cluster tips, directory entries");
    clean->add_flag("--free-space", o.free_space,
                    "fill the free space (and, on NTFS, the free MFT records) with cleanup files written three "
                    "times (zeros, 0xFF, random bytes), then delete them");
    clean->add_flag("--cluster-tips", o.cluster_tips,
                    "overwrite the slack after each file's end in its last cluster; sizes, attributes and times are "
                    "kept (compressed, encrypted and sparse files are skipped)");
    clean->add_flag("--directory-entries", o.directory_entries,
                    "NTFS only: fill the free MFT records with empty files in temporary folders, so the names of "
                    "deleted files are replaced, then remove them");
    clean->add_option("MOUNTPOINT", o.mount_point,
                      "where the drive is mounted read-write (or its image file or device, when mounted)")
        ->required();
    clean->add_option("--lang", o.lang, "language of the texts (en, de, fr, ...)");
    clean->add_flag("-q,--quiet", o.quiet, "no log lines on standard error");
    // Wrapping exit_codes_help in std::string lets + join it to the literal; two plain character
    // pointers cannot be added.
    clean->footer("The cleanings run in the order directory entries, cluster tips, free space; Ctrl+C stops after "
                  "the current step and removes every cleanup file. On SSDs and flash media (USB sticks, memory "
                  "cards) wear levelling keeps old copies that no overwrite through the file system reaches: use "
                  "the drive's own secure erase or full-disk encryption there.\n" +
                  std::string(exit_codes_help));

    auto* types = cli.add_subcommand("types", "list the file-type groups with the numbers --type takes");
    types->footer(exit_codes_help);

    // --help-types answers wherever it stands, as --help does.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help-types") {
            std::cout << type_groups_text();
            return exit_ok;
        }
    // A first word that is not an option must name a subcommand; catching it here gives a message
    // that lists the commands. terminal_text escapes the word so control bytes in it are not sent
    // to the terminal.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        // An empty filter returns all the subcommands, so any of the eight names counts as known.
        for (const auto* sub : cli.get_subcommands({}))
            known = known || sub->get_name() == argv[1];
        if (!known) {
            std::fprintf(stderr,
                         "fennowick-cli: unknown command '%s'; the commands are drives, list, recover, wipe, "
                         "read-mft, read-sector, clean and types\nRun 'fennowick-cli --help' for usage.\n",
                         terminal_text(argv[1]).c_str());
            return exit_usage;
        }
    }
    // CLI11 reports help and version requests as exceptions derived from ParseError, so those
    // catches must come before the general one, or --help would be printed as an error with exit
    // code 2.
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << cli.help();
        return exit_ok;
    } catch (const CLI::CallForAllHelp&) {
        // AppFormatMode::All also lists the subcommands' own options.
        std::cout << cli.help("", CLI::AppFormatMode::All);
        return exit_ok;
    } catch (const CLI::CallForVersion&) {
        std::cout << version_text() << "\n";
        return exit_ok;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "fennowick-cli: %s\nRun 'fennowick-cli --help' for usage.\n", e.what());
        return exit_usage;
    }

    // Filters and sort are checked before the interrupt handler is installed and before any
    // command runs, so a bad option returns 2 before any source is opened.
    try {
        Session s;
        set_lang(s.app, o.lang);
        validate_filters(o.filter);
        if (!o.sort.empty())
            validate_sort(o.sort);
        // --quiet only turns verbose off; errors are still printed.
        s.host.verbose = !o.quiet;
        s.app.deep_search = o.deep;
        s.app.carve = o.carve;
        install_interrupt_handler();
        // Only the one parsed subcommand matches; its cmd_* result is the process's exit code.
        if (drives->parsed())
            return cmd_drives(s, o);
        if (list->parsed())
            return cmd_list(s, o);
        if (recover->parsed())
            return cmd_recover(s, o);
        if (wipe->parsed())
            return cmd_wipe(s, o);
        if (rmft->parsed())
            return cmd_read_mft(s, o);
        if (rsec->parsed())
            return cmd_read_sector(s, o);
        if (types->parsed())
            return cmd_types();
        if (clean->parsed())
            return cmd_clean(s, o);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "fennowick-cli: %s\n", e.what());
        return exit_usage;
    } catch (const FilterError& e) {
        std::fprintf(stderr, "fennowick-cli: %s\n", e.what());
        return exit_usage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fennowick-cli: %s\n", e.what());
        return exit_some_failed;
    }
    // Each of the eight subcommands has a branch above, so this is reached only if none of them
    // reports being parsed.
    return exit_usage;
}

} // namespace fw::cli

int main(int argc, char** argv)
{
    // Takes the locale from the environment, so the C library's locale-dependent functions follow
    // the user's settings.
    std::setlocale(LC_ALL, "");
    return fw::cli::run(argc, argv);
}
