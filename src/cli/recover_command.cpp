// kestrova-cli recover.
#include "cli/cli_ui.hpp"
#include "cli/commands.hpp"
#include "cli/item_paths.hpp"
#include "cli/recovery_sink.hpp"
#include "cli/scan_session.hpp"
#include "platform/code_page.hpp"
#include "recovery/content_check.hpp"
#include "recovery/destination.hpp"
#include "recovery/ntfs_chances.hpp"
#include "recovery/recover_run.hpp"
#include "recovery/recovery_report.hpp"
#include "recovery/written_file_warnings.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <unistd.h>

namespace kestrova::cli {

namespace {

// Builds the --json output: source, destination, the run's messages, then one entry per file
// result with its catalogue path, output path (null when the sink kept none), the outcome word,
// and each b from 0 to 63 whose outcome_bit(b) is set in that word.
nlohmann::ordered_json report_json(const std::string& source, const std::string& destination,
                                   const recovery::RecoverReport& report, const std::vector<file_result>& files,
                                   const Catalogue& cat) {
    nlohmann::ordered_json j;
    j["source"] = source;
    j["destination"] = destination;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const auto& m : report.messages) messages.push_back(m.text);
    j["messages"] = std::move(messages);
    // One catalogue_paths serves every item's path lookup.
    const catalogue_paths paths(cat);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& f : files) {
        nlohmann::ordered_json bits = nlohmann::ordered_json::array();
        for (unsigned b = 0; b < 64; ++b)
            if (f.outcome & recovery::outcome_bit(b)) bits.push_back(b);
        items.push_back({{"index", f.index},
                         {"path", paths.path(f.index)},
                         {"output", f.output ? nlohmann::ordered_json(*f.output) : nullptr},
                         {"outcome", f.outcome},
                         {"bits", std::move(bits)},
                         {"warnings", f.warnings},
                         {"times_set", times_set_names(f.times_set)}});
        // detected_type is added only when non-empty, so an item may lack the key.
        if (!f.detected_type.empty()) items.back()["detected_type"] = f.detected_type;
    }
    j["items"] = std::move(items);
    return j;
}

// The deleted files of size 0 that a scan with --include-empty would add: a second
// scan, run only when the first found nothing to recover.
std::size_t empty_files_left_out(const scan_options& o) {
    // A copy of the options with include_empty forced on; if this second scan fails in any way, 0
    // is returned and no hint is printed.
    scan_options all = o;
    all.include_empty = true;
    scan_session s;
    if (scan_source(s, all, false) != exit_ok || !s.failure.empty()) return 0;
    std::size_t n = 0;
    s.doc->catalogue->for_each(1, s.doc->catalogue->size(), [&](std::size_t, const CCatalogueRecord& r) {
        // Counts exactly the records the first scan left out: listable deleted files below the
        // drive with size 0.
        if (r.depth >= 1 && r.listable() && r.kind == kind_deleted_file && r.size == 0) ++n;
        return true;
    });
    return n;
}

int refuse_nothing_found(const scan_options& o) {
    std::cerr << "kestrova-cli: " << o.source << ": " << recovery::message_nothing_found << '\n';
    // With --include-empty already given, a second scan could add nothing, so it is not run.
    if (!o.include_empty) {
        if (const std::size_t n = empty_files_left_out(o); n != 0)
            std::cerr << "kestrova-cli: " << o.source << ": " << n
                      << (n == 1 ? " deleted file of size 0 was" : " deleted files of size 0 were")
                      << " left out; --include-empty recovers " << (n == 1 ? "it" : "them") << '\n';
    }
    // The refusal itself ends the command; the hint only adds a line before it.
    return exit_not_usable;
}

// The filter options given, for the report.
nlohmann::ordered_json filters_json(const filter_options& f) {
    // Only options that were given are keys; with none the result is an empty object, not null.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (!f.match.empty()) j["match"] = f.match;
    if (!f.min_size.empty()) j["min_size"] = f.min_size;
    if (!f.max_size.empty()) j["max_size"] = f.max_size;
    if (!f.chances.empty()) j["chance"] = f.chances;
    if (!f.modified_after.empty()) j["modified_after"] = f.modified_after;
    if (!f.modified_before.empty()) j["modified_before"] = f.modified_before;
    return j;
}

// What the destination did to the files it failed, and that the run stopped because of it.
void report_failed_outputs(const std::vector<CliRecoverySink::failed_output>& failed,
                           const recovery::RecoverReport& report, const std::string& destination) {
    using fate = recovery::RecoverySink::output_fate;
    for (const auto& f : failed) {
        std::cerr << "kestrova-cli: " << f.output << ": ";
        // strerror turns the saved errno into text, for example "No space left on device".
        const char* why = std::strerror(f.error);
        switch (f.fate) {
        case fate::not_created: std::cerr << "cannot be created (" << why << ")\n"; break;
        case fate::removed: std::cerr << "writing failed (" << why << "); the incomplete file was removed\n"; break;
        case fate::left_behind:
            std::cerr << "writing failed (" << why
                      << "); the incomplete file could not be removed: it is not a complete copy\n";
            break;
        }
    }
    // Only these outcome bits mean the run stopped before its end; failures without them get only
    // their per-file lines above.
    const recovery::outcome_word run_enders = recovery::outcome_cannot_save | recovery::outcome_cannot_create_folder |
                                              recovery::outcome_out_of_memory | recovery::outcome_write_failed;
    if (report.ran && (report.outcome & run_enders))
        std::cerr << "kestrova-cli: " << destination << ": the recovery stopped early: not all files were written\n";
}

int refuse_no_match(const scan_options& o) {
    std::cerr << "kestrova-cli: " << o.source << ": no deleted file matches the filters\n";
    return exit_not_usable;
}

}  // namespace

recovery::RecoverReport recover_interruptibly(scan_session& s, recovery::RecoveryContext& ctx,
                                              const recovery::RecoverRequest& request) {
    // Without a watch, the recovery runs directly, with the control's hooks when there is a
    // control.
    if (!s.interrupt) return recovery::run_recovery(s.app, ctx, request, s.control ? &s.control->recover_hooks() : nullptr);
    // The recovery's cancel request: the file being written is finished, and the run
    // ends before the next one. A second signal must not cut that file short.
    s.interrupt->allow_immediate_end(false);
    // The action captures ctx.rec by reference; it is cleared below before ctx can go away, and
    // set_action waits for a running action, so no signal writes into a stale context.
    s.interrupt->set_action([&rec = ctx.rec] { rec.cancel_recovery = 1; });
    recovery::RecoverReport report;
    // run_recovery clears the request as it starts: a signal that came before is
    // honoured by not starting at all.
    if (!s.interrupted())
        report = recovery::run_recovery(s.app, ctx, request, s.control ? &s.control->recover_hooks() : nullptr);
    // Cleared before allow_immediate_end(true), so a later signal neither reaches ctx nor meets
    // the file-writing rule.
    s.interrupt->set_action({});
    s.interrupt->allow_immediate_end(true);
    return report;
}

int run_recover(const scan_options& o, const std::string& to, const std::vector<std::string>& items,
                const std::string& report_path) {
    scan_session s;
    // The watch is installed before the scan, so Ctrl-C during scanning stops the scan too.
    s.watch_interrupts();
    const int status = scan_source(s, o, true);
    if (status != exit_ok) return status;
    // A stopped scan writes nothing and exits with 128 + the signal number.
    if (s.interrupted()) return s.interrupt->report(o.source, "the scan was stopped; no files were written");
    if (const int failed = report_scan_failure(s, o); failed != exit_ok) return failed;
    // Unread sectors do not stop the recovery; they only turn the final status into
    // exit_not_usable.
    const bool scan_complete = report_unread_sectors(s, o) == exit_ok;
    CUdxDoc& doc = *s.doc;

    recovery::RecoverRequest request;
    // Each ITEM is resolved in order; the first ambiguous or unknown one ends the command before
    // anything is written.
    for (const auto& item : items) {
        const item_lookup found = find_items(*doc.catalogue, item);
        if (!found.matches.empty()) return refuse_ambiguous(*doc.catalogue, o.source, item, found.matches);
        if (!found.index) {
            std::cerr << "kestrova-cli: " << o.source << ": no item \"" << item << "\" among the scan's results\n";
            return exit_error;
        }
        // "#0", or a path that names the drive, asks for the whole tree.
        if (*found.index == 0)
            request.tree_item = 0;
        else
            request.rows.push_back(*found.index);
    }
    // No ITEM given: the whole drive.
    if (items.empty() || (request.rows.empty() && !request.tree_item)) request.tree_item = 0;
    // The "nothing found" refusal applies only when no single rows were asked for.
    if (request.rows.empty() && !anything_to_recover(*doc.catalogue)) return refuse_nothing_found(o);
    // Filters: only the selected files, in the folders that lead to them.
    const std::vector<bool> selected = select_in_scan(s, make_filter(o.filters));
    if (!selected.empty()) {
        // Rows the filter leaves out are dropped, and the tree item stays only when its entry is
        // marked; with nothing left, the command refuses.
        std::erase_if(request.rows, [&](std::size_t i) { return !selected[i]; });
        if (request.tree_item && !selected[*request.tree_item]) request.tree_item.reset();
        if (request.rows.empty() && !request.tree_item) return refuse_no_match(o);
    }

    std::error_code ec;
    std::string destination = to;
    // A relative destination is made absolute against the current folder: "out/" run in /work
    // becomes "/work/out/".
    if (!destination.empty() && destination.front() != '/') {
        const auto absolute = std::filesystem::absolute(destination, ec);
        // Keep a trailing separator the user typed: the checks judge it.
        const bool trailing = destination.back() == '/' || destination.back() == '\\';
        destination = absolute.string();
        if (trailing && destination.back() != '/' && destination.back() != '\\') destination += '/';
    }
    recovery::scanned_source source;
    platform::open_error err{};
    // When the scanned drive opens and has a backing file, that file is identified; otherwise
    // source stays default-built for the check.
    if (auto src = s.app.host.open(doc.current_drive->letter, err))
        if (const auto* file = src->backing_file())
            source = recovery::identify_scanned_source(*file);
    const recovery::destination_check check = recovery::check_destination(destination, source);
    if (!check.ok) {
        // The check's message may span lines; newlines become spaces so the error stays one line.
        std::string line = check.message;
        for (auto& c : line)
            if (c == '\n') c = ' ';
        std::cerr << "kestrova-cli: " << destination << ": " << line << '\n';
        return exit_error;
    }
    // A file where the folder should be takes no files: a usage error, before anything runs.
    std::string folder = destination;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (const auto st = std::filesystem::status(folder, ec); std::filesystem::exists(st) &&
                                                               !std::filesystem::is_directory(st)) {
        std::cerr << "kestrova-cli: " << destination << ": exists and is not a folder\n";
        return exit_error;
    }
    // The run gets the checked path, not the typed destination.
    request.destination = check.path;
    std::optional<recovery::report_file> report_out;
    if (!report_path.empty()) {
        std::string why;
        report_out = recovery::report_file::create(report_path, source, why);
        if (!report_out) {
            std::cerr << "kestrova-cli: " << report_path << ": " << why << '\n';
            // The report file could not be made: remove_created_folders(check) is called before
            // the command ends, with nothing recovered.
            recovery::remove_created_folders(check);
            return exit_error;
        }
    }

    // Progress shows only without --quiet and with standard error on a terminal; paths are kept
    // for --json, digests only when a report is written, and content checks run beside the
    // writing.
    CliRecoverySink sink(!o.quiet && ::isatty(2), o.json, doc, report_out.has_value(), false, &s.overlaps, true);
    recovery::RecoveryContext ctx{doc, doc, doc, doc, sink, &doc};
    if (!selected.empty()) ctx.selected = &selected;
    const recovery::RecoverReport report = recover_interruptibly(s, ctx, request);
    // Must come before sink.files is read: it clears the progress line and adds the results of the
    // content checks run beside.
    sink.finish();
    if (o.json)  // paths typed by the user need not be UTF-8
        std::cout << report_json(o.source, request.destination, report, sink.files, *doc.catalogue)
                         .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n';
    else
        for (const auto& m : report.messages) std::cout << m.text << '\n';
    // Warnings go to standard error even with --json; the sink keeps the output path of every file
    // that has warnings.
    for (const auto& f : sink.files)
        for (const auto& w : f.warnings) std::cerr << "kestrova-cli: warning: " << *f.output << ": " << w << '\n';
    report_failed_outputs(sink.failed_outputs, report, request.destination);
    bool reported = true;
    if (report_out) {
        recovery::ChanceEvaluation eval(*s.ui);
        reported = report_out->write(recovery::recovery_report(
            {s.app, {doc, doc, doc}, s.index, eval, "kestrova-cli", KESTROVA_VERSION},
            {o.source, request.destination, items, filters_json(o.filters)}, report, sink.files));
        if (!reported) std::cerr << "kestrova-cli: " << report_out->path() << ": the report could not be written\n";
    }
    // The interrupt status wins over every other: written files are counted by their
    // outcome_written bit, for example 3 gives "3 files were written before the stop".
    if (s.interrupted()) {
        std::size_t written = 0;
        for (const auto& f : sink.files) written += (f.outcome & recovery::outcome_written) ? 1 : 0;
        return s.interrupt->report(request.destination,
                                   written == 0   ? std::string("no files were written")
                                   : written == 1 ? std::string("1 file was written before the stop")
                                                  : std::to_string(written) + " files were written before the stop");
    }
    // exit_ok needs all four: the run started, every file was written, the report (if asked for)
    // was written, and the scan read every sector.
    return report.ran && recovery::everything_written(report.outcome) && reported && scan_complete ? exit_ok
                                                                                                     : exit_not_usable;
}

}  // namespace kestrova::cli
