// kestrova-cli: the engine from a shell. Thin: parses the command line, calls the
// engine, prints what it reports.
#include "cli/commands.hpp"

#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"Kestrova: finds deleted files on FAT and NTFS volumes and recovers them."};
    app.require_subcommand(1);

    kestrova::cli::drives_options drives_opts;
    auto* drives = app.add_subcommand("drives", "List the drives that can be scanned");
    drives->add_flag("--json", drives_opts.json, "Print JSON");

    kestrova::cli::probe_options probe_opts;
    auto* probe = app.add_subcommand("probe", "Read a source's boot sector and show its geometry");
    probe->add_option("SOURCE", probe_opts.source, "Image file or block device")->required();
    probe->add_flag("--json", probe_opts.json, "Print JSON");
    probe->add_option("--letter", probe_opts.letter, "Drive letter to give the source")
        ->check(CLI::Validator(
            [](std::string& s) {
                return (s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0])))
                           ? std::string()
                           : std::string("a drive letter is one letter A to Z");
            },
            "LETTER"));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    if (*drives) return kestrova::cli::run_drives(drives_opts);
    if (*probe) return kestrova::cli::run_probe(probe_opts);
    return 2;
}
