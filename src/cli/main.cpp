// kestrova-cli: the engine from a shell. Thin: parses the command line, calls the
// engine, prints what it reports.
#include "carve/carve_result.hpp"
#include "cli/commands.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <unistd.h>

namespace {

int run(int argc, char** argv) {
    // Results go out in bulk: unless a terminal shows them as they come, the stream
    // buffers them itself instead of passing every piece through stdio.
    if (::isatty(STDOUT_FILENO) == 0) std::ios::sync_with_stdio(false);
    CLI::App app{"Kestrova: finds deleted files on FAT and NTFS volumes and recovers them."};
    // Exactly one subcommand must be given; none or several make parse throw a ParseError, handled
    // below.
    app.require_subcommand(1);
    // KESTROVA_VERSION must be defined when this is compiled; --version prints it after the
    // program name.
    app.set_version_flag("--version", std::string("kestrova-cli ") + KESTROVA_VERSION);

    kestrova::cli::drives_options drives_opts;
    auto* drives = app.add_subcommand("drives", "List the drives that can be scanned");
    drives->add_flag("--json", drives_opts.json, "Print JSON");
    drives->add_option("--source", drives_opts.sources, "Also list this image file or device (repeatable)");

    kestrova::cli::probe_options probe_opts;
    auto* probe = app.add_subcommand("probe", "Read a source's boot sector and show its geometry");
    probe->add_option("SOURCE", probe_opts.source, "Image file or block device")->required();
    probe->add_flag("--json", probe_opts.json, "Print JSON");
    // A CLI11 validator accepts by returning an empty string; any other string is the error shown.
    // One letter of either case passes, for example "e" or "E".
    probe->add_option("--letter", probe_opts.letter, "Drive letter to give the source")
        ->check(CLI::Validator(
            [](std::string& s) {
                return (s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0])))
                           ? std::string()
                           : std::string("a drive letter is one letter A to Z");
            },
            "LETTER"));
    // PositiveNumber rejects 0 and negative numbers, so partitions count from 1.
    probe->add_option("--partition", probe_opts.partition, "Partition of a whole disk or disk image (1-based)")
        ->check(CLI::PositiveNumber);

    // The same one-letter rule as probe's --letter, built once and shared by each command that
    // add_scan_options sets up.
    auto letter_check = CLI::Validator(
        [](std::string& s) {
            return (s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0])))
                       ? std::string()
                       : std::string("a drive letter is one letter A to Z");
        },
        "LETTER");
    // Registers the options common to scan, list, recover and cat into the given scan_options;
    // each command has its own, so values parsed for one never reach another.
    auto add_scan_options = [&](CLI::App* cmd, kestrova::cli::scan_options& o) {
        cmd->add_option("SOURCE", o.source, "Image file or block device")->required();
        cmd->add_flag("--json", o.json, "Print JSON");
        cmd->add_option("--letter", o.letter, "Drive letter to give the source")->check(letter_check);
        cmd->add_option("--partition", o.partition, "Partition of a whole disk or disk image (1-based)")
            ->check(CLI::PositiveNumber);
        cmd->add_flag("--no-long-names", o.no_long_names, "Show FAT 8.3 names instead of long names");
        cmd->add_flag("--include-empty", o.include_empty, "Also list deleted files of size 0");
        cmd->add_flag("--quiet", o.quiet, "No progress line");
        cmd->add_flag("--second-scan", o.second_scan,
                      "FAT: also sweep the free clusters for lost folders (Ctrl-C stops the sweep)");
        auto* content =
            cmd->add_flag("--content-search", o.content_search,
                          "Also search the free clusters for files by their content (photos, documents, archives, "
                          "audio, video); they are listed under \"Found by content\"");
        // A comma list: "--types jpg,pdf" gives two entries. Each entry must be a name
        // carve_format_named knows, and needs(content) makes CLI11 refuse --types without
        // --content-search.
        cmd->add_option("--types", o.types,
                        "With --content-search: only these file types (jpg, png, gif, bmp, tif, pdf, zip, docx, ole, "
                        "doc, mp4, wav, avi, webp, mp3, ...)")
            ->type_name("TYPE")
            ->delimiter(',')
            ->check(CLI::Validator(
                [](std::string& s) {
                    return kestrova::carve_format_named(s) != kestrova::carve_format::none
                               ? std::string()
                               : "unknown file type \"" + s + "\"";
                },
                "TYPE"))
            ->needs(content);
    };
    kestrova::cli::scan_options scan_opts;
    auto* scan = app.add_subcommand("scan", "Scan a source for deleted files and folders");
    add_scan_options(scan, scan_opts);
    // Only scan, list and recover get the filter options; cat does not.
    kestrova::cli::add_filter_options(scan, scan_opts.filters);

    kestrova::cli::scan_options list_opts;
    std::string list_folder;
    auto* list = app.add_subcommand("list", "Scan a source and list one folder's entries");
    add_scan_options(list, list_opts);
    kestrova::cli::add_filter_options(list, list_opts.filters);
    // Optional; when it is omitted, list_folder stays empty.
    list->add_option("FOLDER", list_folder, "Folder inside the volume, e.g. Docs/old (default: the root)");

    kestrova::cli::scan_options recover_opts;
    std::string recover_to;
    std::vector<std::string> recover_items;
    auto* recover = app.add_subcommand("recover", "Scan a source and recover deleted files into a folder");
    add_scan_options(recover, recover_opts);
    kestrova::cli::add_filter_options(recover, recover_opts.filters);
    std::string recover_report;
    recover->add_option("--report", recover_report,
                        "Write a JSON record of the recovery (paths, sizes, SHA-256, outcomes) to FILE; "
                        "FILE must not exist yet")
        ->type_name("FILE");
    recover->add_option("--to", recover_to, "Destination folder (not on the scanned source)")->required();
    // Takes any number of items; none means the whole drive, which run_recover settles.
    recover->add_option("ITEM", recover_items, "Files or folders inside the volume, e.g. Docs/old/Report.txt "
                                               "(default: the whole drive)");

    kestrova::cli::scan_options cat_opts;
    std::string cat_item;
    auto* cat = app.add_subcommand("cat", "Scan a source and write one recovered file to standard output");
    add_scan_options(cat, cat_opts);
    // cat sends the file's bytes to standard output, so the --json flag that add_scan_options
    // added is taken out again.
    cat->remove_option(cat->get_option("--json"));
    cat->add_option("ITEM", cat_item, "File inside the volume, e.g. Docs/old/Report.txt")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version text or the parse error and returns a code; 0
        // (help or version) passes through, and every other code becomes 2.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    // require_subcommand(1) means exactly one of these is set; the final 2 is reached only if none
    // of them is.
    if (*drives) return kestrova::cli::run_drives(drives_opts);
    if (*probe) return kestrova::cli::run_probe(probe_opts);
    if (*scan) return kestrova::cli::run_scan(scan_opts);
    if (*list) return kestrova::cli::run_list(list_opts, list_folder);
    if (*recover) return kestrova::cli::run_recover(recover_opts, recover_to, recover_items, recover_report);
    if (*cat) return kestrova::cli::run_cat(cat_opts, cat_item);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // An error nothing below handled (no memory, a library that fails) ends with a message
    // and the error status instead of an abort.
    try {
        // run's own returns are the exit status; only an escaping exception reaches the handlers
        // below.
        return run(argc, argv);
    } catch (const std::exception& e) {
        (void)std::fprintf(stderr, "kestrova-cli: %s\n", e.what());
    } catch (...) {
        (void)std::fputs("kestrova-cli: unexpected error\n", stderr);
    }
    // Reached only after one of the handlers has printed its line.
    return kestrova::cli::exit_error;
}
