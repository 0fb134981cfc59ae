// kestrova-cli scan and list.
#include "carve/content_search.hpp"
#include "cli/catalogue_json.hpp"
#include "cli/cli_ui.hpp"
#include "cli/commands.hpp"
#include "cli/drive_json.hpp"
#include "cli/filters.hpp"
#include "cli/item_paths.hpp"
#include "cli/scan_session.hpp"
#include "cli/source.hpp"
#include "fat/first_scan.hpp"
#include "platform/code_page.hpp"
#include "recovery/chances.hpp"
#include "recovery/ntfs_chances.hpp"
#include "scan/drive_check.hpp"
#include "scan/folder_rows.hpp"
#include "scan/scan_driver.hpp"
#include "volume/drive_discovery.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <unordered_set>

namespace kestrova::cli {

namespace {

// The column the command line adds after the list's four: the time the volume
// recorded as the entry's last modification.
constexpr const char* column_modified = "Modified";

// The chance text as the list shows it; NTFS chances read the volume's bitmap.
std::string chance_of(CUdxDoc& doc, recovery::ChanceEvaluation& eval, const CCatalogueRecord& r,
                      const CDriveRecord& drive) {
    // Content-found records are tested first and the NTFS file system second, so the in-use case
    // below is reached only on drives whose file system is not named NTFS. Any other record gets
    // the FAT text.
    if (r.kind == kind_found_by_content) return found_file_chance(doc, r);
    if (drive.fs_name == "NTFS") return recovery::ntfs_chance_text({doc, doc, doc}, r, eval);
    if (r.kind == kind_ntfs_file_in_use) return recovery::chance_good;
    return recovery::fat_chance_text(r, drive);
}

// The chance texts of many records, shown in catalogue order: on NTFS the records'
// overwritten shares are measured first in the order of their MFT sectors (the MFT
// read in large blocks rather than record by record), then texts are made as asked.
class ChanceTexts {
public:
    // Records of deleted files whose texts will be asked for: ascending catalogue
    // indexes with their MFT record sectors.
    struct wanted {
        // The indexes must be ascending and distinct, because text() binary-searches them. Entry k
        // of indexes belongs to entry k of subjects. add() appends in call order, so callers must
        // call it in ascending index order.
        std::vector<std::size_t> indexes;
        std::vector<recovery::chance_subject> subjects;
        void add(std::size_t i, const CCatalogueRecord& r) {
            indexes.push_back(i);
            subjects.push_back(recovery::chance_subject_of(r));
        }
    };
    // The indexes are moved in. The subjects are used only here, and only on NTFS. On any other
    // file system shares_ stays empty and every text is computed when it is asked for.
    ChanceTexts(CUdxDoc& doc, recovery::ChanceEvaluation& eval, const CDriveRecord& drive, wanted w)
        : doc_(doc), eval_(eval), drive_(drive), indexes_(std::move(w.indexes)) {
        // shares_ follows the order of the subjects, so shares_[k] is the measured share for
        // indexes_[k]. text() depends on that pairing.
        if (drive.fs_name == "NTFS") shares_ = recovery::overwritten_in_mft_order({doc, doc, doc}, w.subjects, eval);
    }
    // The text of record `i`; one measured before is not read again.
    std::string text(std::size_t i, const CCatalogueRecord& r) {
        // Off NTFS nothing was measured in advance, so each call evaluates the record directly.
        if (drive_.fs_name != "NTFS") return chance_of(doc_, eval_, r, drive_);
        // For example, with indexes_ {3, 7, 12}, i = 7 finds position 1 and uses shares_[1]. For i
        // = 5, lower_bound stops on 7, which is not equal, so the record falls through to
        // chance_of. The size check guards against a shares_ shorter than indexes_.
        const auto at = std::lower_bound(indexes_.begin(), indexes_.end(), i);
        if (at != indexes_.end() && *at == i && static_cast<std::size_t>(at - indexes_.begin()) < shares_.size())
            return recovery::ntfs_chance_text(r, shares_[static_cast<std::size_t>(at - indexes_.begin())]);
        // Records that were not added (found by content, in use, or filtered out) are evaluated
        // one by one here.
        return chance_of(doc_, eval_, r, drive_);
    }

private:
    // These are references, so a ChanceTexts must not outlive the document, the evaluation or the
    // drive record it was built with.
    CUdxDoc& doc_;
    recovery::ChanceEvaluation& eval_;
    const CDriveRecord& drive_;
    std::vector<std::size_t> indexes_;
    std::vector<recovery::overwritten> shares_;
};

// Every message that is not a warning is labelled information. The text is converted from the ANSI
// code page to UTF-8.
nlohmann::ordered_json messages_json(const CliUi& ui) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& m : ui.messages())
        list.push_back({{"level", m.level == message_level::warning ? "warning" : "information"},
                        {"text", platform::ansi_to_utf8(m.text)}});
    return list;
}

// Catalogue indexes of the folders the tree draws as found rather than deleted in
// place (image 6): placeholders for parents that are gone, what lies under them, and
// folders of the FAT second scan.
std::unordered_set<std::size_t> lost_folders(const scan_session& s) {
    // Depth-first walk with an explicit stack, starting at the drive node, so every descendant is
    // visited whatever its image.
    std::unordered_set<std::size_t> lost;
    std::vector<tree_node> open{s.drive_node};
    while (!open.empty()) {
        const tree_node n = open.back();
        open.pop_back();
        for (tree_node child : s.tree.node(n).children) {
            const auto& node = s.tree.node(child);
            // Only codes of 64 and above are decoded into record indexes. Lower codes, such as the
            // drive node's own index + 2, carry no record.
            if (node.image == image_found_folder && node.code >= 64)
                lost.insert(static_cast<std::size_t>(node_record_index(node.code)));
            // Every child is pushed, not only found ones, because found folders can lie under
            // ordinary folders.
            open.push_back(child);
        }
    }
    return lost;
}

// `selected`: the filter's selection (empty: everything).
void print_tree_text(const scan_session& s, const std::vector<bool>& selected) {
    CUdxDoc& doc = *s.doc;
    const CDriveRecord& d = s.app.g_drives[s.index];
    // Evaluations made for the chances report through the session's UI.
    recovery::ChanceEvaluation eval(*s.ui);
    std::cout << d.letter << ": " << platform::ansi_to_utf8(d.display_name) << " - " << d.fs_name << '\n';
    // A failed scan prints only the drive's header line and the failure text, with no records.
    if (!s.failure.empty()) {
        std::cout << "  " << s.failure << '\n';
        return;
    }
    const auto lost = lost_folders(s);
    const Catalogue& cat = *doc.catalogue;
    // Depth 0 is never printed, and an empty selection lets every listable record through.
    const auto shown_here = [&](std::size_t i, const CCatalogueRecord& r) {
        return r.depth >= 1 && r.listable() && (selected.empty() || selected[i]);
    };
    // First pass: the deleted files that will be printed are gathered, so that on NTFS their
    // shares are measured in MFT order before the second pass asks for texts in catalogue order.
    ChanceTexts::wanted deleted;
    cat.for_all([&](std::size_t i, const CCatalogueRecord& r) {
        if (i != 0 && r.kind == kind_deleted_file && shown_here(i, r)) deleted.add(i, r);
        return true;
    });
    ChanceTexts chances(doc, eval, d, std::move(deleted));
    std::size_t shown = 0;
    // Lines gather in one buffer written in large pieces: a stream insertion a field
    // costs more than the scan of the record.
    std::string out;
    // 64 KiB; the flush test below keeps most writes close to this size.
    out.reserve(1 << 16);
    cat.for_all([&](std::size_t i, const CCatalogueRecord& r) {
        if (i == 0 || !shown_here(i, r)) return true;
        // Two spaces per level: a record at depth 3 is indented six spaces.
        out.append(2 * static_cast<std::size_t>(r.depth), ' ');
        out += shown_name(r);
        if (r.is_folder()) {
            out += '/';
            // Lost is tested first, so a lost folder whose record is also a deleted folder is
            // marked only as lost.
            if (lost.contains(i))
                out += "  [lost folder]";
            else if (r.kind == kind_deleted_folder)
                out += "  [deleted folder]";
            if (const std::string note = recovery::overlap_note(cat, s.overlaps, i); !note.empty())
                out.append("  [").append(note).append("]");
        } else {
            out.append("  ").append(recovery::size_text(r)).append(" bytes");
            if (r.kind == kind_deleted_file) {
                out.append("  [deleted, ").append(chances.text(i, r));
                if (const std::string note = recovery::overlap_note(cat, s.overlaps, i); !note.empty())
                    out.append("; ").append(note);
                out += ']';
            } else if (r.kind == kind_found_by_content) {
                out.append("  [found by content, ").append(chances.text(i, r)).append("]");
            }
            // Only files are counted. A listing that holds nothing but folders still ends with the
            // no-files line.
            ++shown;
        }
        out += '\n';
        // The buffer is flushed once it reaches 65536 - 1024 = 64512 bytes. A single line longer
        // than 1024 bytes can push it past the reserve.
        if (out.size() >= (1 << 16) - 1024) {
            std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
            out.clear();
        }
        return true;
    });
    // Writes whatever the last flush left behind, possibly nothing.
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Which line is printed depends on whether a filter selection was applied.
    if (shown == 0)
        std::cout << (selected.empty() ? "  No deleted files found.\n" : "  No file matches the filters.\n");
}

// The scan with its threads: the first scan, then on FAT the second scan to its end.
ScanOutcome scan_with_second_scan(scan_session& s) {
    using namespace std::chrono_literals;
    // Enables tree notifications on the document for this threaded scan.
    s.doc->tree_notify_enabled = 1;
    // The shell is created before the controller, which takes a reference to it. Both are kept in
    // the session so they outlive this call.
    s.shell = std::make_unique<ScanShell>();
    ScanTimings timings;
    // Both waits are zero, so the first scan and the ready notice add no delay.
    timings.first_scan_linger = 0ms;
    timings.ready_notice = 0ms;
    s.control = std::make_unique<ScanController>(*s.doc, *s.ui, s.tree, *s.shell, standard_scan_passes(), timings);
    // Ctrl-C stops the first scan, or the sweep so that what it found is shown.
    if (s.interrupt)
        s.interrupt->set_action([&s] {
            s.stopped_in_sweep = s.doc->scan_done.load() != 0;
            s.control->cancel();
        });
    // The drive code is index + 2, the same value scan_source gives the drive node.
    s.control->scan_drive(s.drive_node, static_cast<std::int32_t>(s.index) + 2);
    // Each wait has a one-hour timeout and is repeated until it succeeds, so these loops block
    // until the scan has finished and then until its status has ended.
    while (!s.control->wait_scan_finished(1h)) {
    }
    while (!s.control->wait_status_ended(1h)) {
    }
    // The action captures the session; it is cleared before the next phase installs its own.
    if (s.interrupt) s.interrupt->set_action({});
    ScanOutcome out;
    // started depends only on whether scan_done was set, not on whether the scan was cancelled.
    out.started = s.doc->scan_done.load() != 0;
    out.first_scan = s.control->first_scan_result();
    return out;
}

// The search by content after the scans: its files join the catalogue under their
// folder, and the drive's tree is drawn again with it. Ctrl-C ends the search and keeps
// what it found.
int search_content(scan_session& s, const scan_options& o) {
    CUdxDoc& doc = *s.doc;
    content_search_options options;
    // Each word given for the types option is mapped to a carve format.
    for (const auto& word : o.types) options.types.push_back(carve_format_named(word));
    // stop lives on this frame, and the action captures it by reference. That is why the action is
    // cleared before the function returns.
    std::atomic<bool> stop{false};
    options.stop = &stop;
    if (s.interrupt)
        s.interrupt->set_action([&s, &stop] {
            s.stopped_in_content_search = true;
            stop = true;
        });
    CliUi& ui = *s.ui;
    ui.set_first_caption("Free space read:");
    ui.set_second_caption("Files found:");
    // Bytes are shown in whole MB by shifting right by 20. For example, 3,145,728 of 10,485,760
    // bytes reads "3 of 10 MB".
    options.progress = [&ui](const carve_progress& p) {
        ui.set_first_value(std::to_string(p.free_bytes_read >> 20) + " of " + std::to_string(p.free_bytes_total >> 20) +
                           " MB");
        ui.set_second_value(std::to_string(p.files_found));
    };
    content_search_outcome found;
    // A nonzero result from on_out_of_memory is taken as the search not fitting in memory.
    const bool fitted = on_out_of_memory(1, [&] { found = search_by_content(doc, doc, doc, &doc, options); }) == 0;
    if (s.interrupt) s.interrupt->set_action({});
    // The progress display is finished before any line goes to standard error.
    ui.finish();
    if (!fitted) {
        std::cerr << "kestrova-cli: " << o.source << ": not enough memory to list the files found by content\n";
        return exit_error;
    }
    // A search that could not run is only a warning; the scan's results still stand and exit_ok is
    // returned.
    if (!found.ran)
        std::cerr << "kestrova-cli: " << o.source
                  << ": warning: the free clusters of the volume cannot be read: no search by content\n";
    // The tree is touched only when the search catalogued at least one file.
    if (found.catalogued != 0) {
        // After the drive's last folder, before the message node that ends its children;
        // when the scans drew no folder, the drive is drawn again (its message said that
        // nothing was found).
        const auto& children = s.tree.node(s.drive_node).children;
        const auto last_folder =
            std::find_if(children.rbegin(), children.rend(), [&](tree_node n) { return s.tree.node(n).code >= 64; });
        const auto drive_code = static_cast<std::int32_t>(s.index) + 2;
        if (last_folder != children.rend()) {
            draw_added_folder(*doc.catalogue, s.tree, drive_code, s.drive_node, *last_folder, found.first_index);
        } else {
            // With no folder to anchor on, the drive's children are removed and the draw state is
            // reset, so the tree is drawn again from scratch with the added records.
            s.tree.delete_children(s.drive_node);
            s.draw = TreeDrawState{};
            redraw_scan_tree(doc, ui, s.tree, s.draw, drive_code, s.drive_node);
        }
    }
    return exit_ok;
}

}  // namespace

int scan_source(scan_session& s, const scan_options& o, bool progress) {
    // attach_source has already written its own error line when it returns nothing.
    auto index = attach_source(s.app, o.source, o.letter, o.partition);
    if (!index) return exit_error;
    s.index = *index;
    s.doc = std::make_unique<CUdxDoc>(s.app);
    // Both options are set on the document before any scan starts.
    s.doc->find_long_names = o.no_long_names ? 0 : 1;
    s.doc->include_empty_files = o.include_empty ? 1 : 0;
    // Progress is shown only when the caller asks for it, --quiet is off, and standard error is a
    // terminal.
    s.ui = std::make_unique<CliUi>(progress && !o.quiet && ::isatty(2));
    const CDriveRecord& d = s.app.g_drives[s.index];
    // The drive node gets code index + 2. Later passes find the drive by this code.
    s.drive_node = s.tree.append_child(s.tree.root(), d.display_name, d.icon_index, d.icon_index);
    s.tree.set_code(s.drive_node, static_cast<std::int32_t>(s.index) + 2);
    // A signal that came before scanning gives the interrupt's report and status.
    if (s.interrupted()) return s.interrupt->report(o.source, "nothing was scanned");
    if (o.second_scan) {
        s.outcome = scan_with_second_scan(s);
    } else {
        // The plain scan is stopped through the document's stop flag; the threaded scan is stopped
        // through its controller instead.
        if (s.interrupt) s.interrupt->set_action([&doc = *s.doc] { doc.stop_requested = 1; });
        s.outcome = scan_drive_now(*s.doc, *s.ui, s.tree, s.draw, s.index, s.drive_node);
        if (s.interrupt) s.interrupt->set_action({});
    }
    s.ui->finish();
    // A stopped first scan holds part of the volume's results, or none (NTFS): shown,
    // they would pass for the whole.
    if (s.interrupted() && !s.stopped_in_sweep.load())
        return s.interrupt->report(o.source, "the scan was stopped before its end; no results are shown");
    // A scan that did not start returns exit_error. Each of its messages becomes one line; if
    // there were none, the last status text is used.
    if (!s.outcome.started) {
        // The drive's refusal names the letter; the line adds the source, and why it
        // cannot be opened when that is the reason.
        std::vector<std::string> lines;
        for (const auto& m : s.ui->messages()) lines.push_back(m.text);
        if (lines.empty() && !s.ui->status_texts().empty()) lines.push_back(s.ui->status_texts().back());
        // The open-failure reason, if any, is added in parentheses to every line.
        std::string reason = open_failure_reason(s.app, d.letter);
        if (!reason.empty()) reason = " (" + reason + ")";
        for (auto& line : lines) {
            // Newlines are replaced so that each message stays on one line of standard error.
            std::replace(line.begin(), line.end(), '\n', ' ');
            std::cerr << "kestrova-cli: " << o.source << ": " << platform::ansi_to_utf8(line) << reason << '\n';
        }
        return exit_error;
    }
    // On NTFS the failure comes from the scan's error code. On other file systems it comes from a
    // first scan that returned 0.
    if (d.fs_name == "NTFS" && s.doc->scan_error_code != 0)
        s.failure = platform::ansi_to_utf8(scan_error_text(s.doc->scan_error_code, s.doc->scan_error_subcode));
    else if (d.fs_name != "NTFS" && s.outcome.first_scan == 0)
        s.failure = with_drive_letter(text_fat_unreadable, d.letter);
    // The content search runs only after a whole, successful scan.
    if (o.content_search && s.failure.empty() && !s.interrupted()) {
        if (const int status = search_content(s, o); status != exit_ok) return status;
    }
    // Overlaps are found after the content search, so the catalogue they see includes the files
    // found by content.
    s.overlaps = recovery::find_overlaps(*s.doc->catalogue, d);
    // The document's atomic counters are copied into the session once the scan is over.
    s.failed_reads = s.doc->failed_reads.load();
    s.volume_sectors = s.doc->volume_sectors.load();
    s.missing_sectors = s.doc->missing_sectors.load();
    return exit_ok;
}

namespace {

// The source ends before its volume does: said once, whatever the reads met.
void report_short_source(const scan_session& s, const scan_options& o) {
    // Nothing is said when the source is whole.
    if (s.missing_sectors == 0) return;
    // For example, a volume of 1000 sectors with 200 missing reads "it holds 800 of the 1000
    // sectors".
    std::cerr << "kestrova-cli: " << o.source << ": the source is shorter than its volume: it holds "
              << s.volume_sectors - s.missing_sectors << " of the " << s.volume_sectors
              << " sectors the file system uses (the copy may have been cut short); deleted files and folders "
                 "stored in the missing "
              << s.missing_sectors << (s.missing_sectors == 1 ? " sector are" : " sectors are")
              << " missing from the results\n";
}

}  // namespace

// The short-source line comes first. Callers stop after a failure, so report_unread_sectors does
// not repeat the short-source line.
int report_scan_failure(const scan_session& s, const scan_options& o) {
    if (s.failure.empty()) return exit_ok;
    report_short_source(s, o);
    std::cerr << "kestrova-cli: " << o.source << ": " << s.failure << '\n';
    return exit_not_usable;
}

namespace {

// The end of scan and list after a sweep stopped by a signal: the results are shown,
// and the line says they are not the sweep's whole.
int report_stopped_sweep(const scan_session& s, const scan_options& o, int status) {
    // Without a signal the status passes through. With one, the interrupt's report replaces it,
    // and the content-search case is checked first.
    if (!s.interrupted()) return status;
    if (s.stopped_in_content_search.load())
        return s.interrupt->report(o.source, "the search by content was stopped; the files found until then are shown");
    return s.interrupt->report(o.source, "the second scan was stopped; the results found until then are shown");
}

}  // namespace

int report_unread_sectors(const scan_session& s, const scan_options& o) {
    report_short_source(s, o);
    // Folders read only up to a loop in their cluster chain miss entries as well.
    const std::string looping = s.doc ? looping_folders_text(s.app.g_drives[s.index].letter, *s.doc) : std::string();
    if (!looping.empty())
        std::cerr << "kestrova-cli: " << o.source << ": warning: " << platform::ansi_to_utf8(looping) << '\n';
    // With no failed reads, the result is exit_not_usable only if sectors are missing or some
    // folders loop.
    if (s.failed_reads == 0) return s.missing_sectors == 0 && looping.empty() ? exit_ok : exit_not_usable;
    std::cerr << "kestrova-cli: " << o.source << ": some sectors could not be read during the scan ("
              << s.failed_reads << (s.failed_reads == 1 ? " failed read" : " failed reads")
              << "); deleted files and folders stored there are missing from the results\n";
    return exit_not_usable;
}

int run_scan(const scan_options& o) {
    scan_session s;
    // Signals are watched before the scan, so a stop during the scan is seen.
    s.watch_interrupts();
    const int status = scan_source(s, o, true);
    // A refused drive still has its JSON: the drive record and the messages.
    if (status != exit_ok && (!s.doc || !o.json || s.interrupted())) return status;
    CUdxDoc& doc = *s.doc;
    // An empty selection means no filter narrowed the records.
    const std::vector<bool> selected = select_in_scan(s, make_filter(o.filters));
    if (!o.json) {
        print_tree_text(s, selected);
        if (const int failed = report_scan_failure(s, o); failed != exit_ok) return report_stopped_sweep(s, o, failed);
        return report_stopped_sweep(s, o, report_unread_sectors(s, o));
    }
    // Written as it goes, not built as one document: a volume's records may be millions.
    // The bytes are those of the document's dump(2).
    std::string out;
    const auto flush = [&out] {
        std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
        out.clear();
    };
    // NTFS drives also carry the MFT record size and start cluster.
    nlohmann::ordered_json drive = drive_record_json(s.app.g_drives[s.index]);
    if (s.app.g_drives[s.index].fs_name == "NTFS") {
        drive["mft_record_size"] = s.app.mft_record_size;
        drive["mft_start_cluster"] = s.app.mft_start_cluster;
    }
    // Braces, separators and indent levels are written by hand to match the bytes of dump(2), with
    // nested values at level 1.
    out += "{\n  \"drive\": ";
    append_nested_json(out, drive, 1);
    const nlohmann::ordered_json result = {{"started", s.outcome.started},
                                           {"first_scan", s.outcome.first_scan},
                                           {"scan_error_code", doc.scan_error_code},
                                           {"scan_error_subcode", doc.scan_error_subcode},
                                           {"record_count", doc.record_count},
                                           {"first_scan_record_count", doc.first_scan_record_count_tree},
                                           {"deleted_files_found", doc.deleted_files_found},
                                           {"records_scanned", doc.records_scanned},
                                           {"failed_reads", s.failed_reads},
                                           {"missing_sectors", s.missing_sectors}};
    out += ",\n  \"result\": ";
    append_nested_json(out, result, 1);
    out += ",\n  \"records\": ";
    const CDriveRecord& drive_record = s.app.g_drives[s.index];
    recovery::ChanceEvaluation eval(*s.ui);
    // Unlike the text tree, records with depth below 1 are always written, even under a filter,
    // and record 0 is not skipped.
    const auto wanted = [&](std::size_t i, const CCatalogueRecord& r) {
        return selected.empty() || r.depth < 1 || selected[i];
    };
    ChanceTexts::wanted deleted;
    doc.catalogue->for_all([&](std::size_t i, const CCatalogueRecord& r) {
        // Deleted files are gathered in catalogue order, which meets ChanceTexts' need for
        // ascending indexes.
        if (r.kind == kind_deleted_file && wanted(i, r)) deleted.add(i, r);
        return true;
    });
    ChanceTexts chances(doc, eval, drive_record, std::move(deleted));
    bool first = true;
    doc.catalogue->for_all([&](std::size_t i, const CCatalogueRecord& r) {
        if (!wanted(i, r)) return true;
        // The first record opens the array; each later one is preceded by a comma.
        out += first ? "[\n    " : ",\n    ";
        first = false;
        // Content-found records get a size, a chance and found_by. Deleted and in-use files get a
        // size and a chance. Any other record gets only its own fields, and every kind gets its
        // overlaps.
        if (r.kind == kind_found_by_content) {
            const std::string size = recovery::size_text(r);
            const std::string chance = chances.text(i, r);
            append_record_json(out, r, {{"size_text", size}, {"chance", chance}, {"found_by", "content"}}, 2,
                               s.overlaps.of(i));
        } else if (r.kind == kind_deleted_file || r.kind == kind_ntfs_file_in_use) {
            const std::string size = recovery::size_text(r);
            const std::string chance = chances.text(i, r);
            append_record_json(out, r, {{"size_text", size}, {"chance", chance}}, 2, s.overlaps.of(i));
        } else {
            append_record_json(out, r, {}, 2, s.overlaps.of(i));
        }
        // The buffer is flushed at 1 MiB, so memory stays bounded however many records the volume
        // holds.
        if (out.size() >= (std::size_t{1} << 20)) flush();
        return true;
    });
    // Without any record, the value is the empty array "[]".
    out += first ? "[]" : "\n  ]";
    out += ",\n  \"tree\": ";
    append_tree_json(out, s.tree, s.drive_node, 1);
    nlohmann::ordered_json status_texts = nlohmann::ordered_json::array();
    for (const auto& t : s.ui->status_texts()) status_texts.push_back(platform::ansi_to_utf8(t));
    out += ",\n  \"status\": ";
    append_nested_json(out, status_texts, 1);
    out += ",\n  \"messages\": ";
    append_nested_json(out, messages_json(*s.ui), 1);
    out += "\n}\n";
    flush();
    // The refused-drive case ends here, after its JSON, with the scan's status.
    if (status != exit_ok) return report_stopped_sweep(s, o, status);
    if (const int failed = report_scan_failure(s, o); failed != exit_ok) return report_stopped_sweep(s, o, failed);
    return report_stopped_sweep(s, o, report_unread_sectors(s, o));
}

int run_list(const scan_options& o, const std::string& folder) {
    scan_session s;
    s.watch_interrupts();
    const int status = scan_source(s, o, true);
    // Unlike scan, list writes no JSON for a refused drive.
    if (status != exit_ok) return status;
    if (const int failed = report_scan_failure(s, o); failed != exit_ok) return failed;
    CUdxDoc& doc = *s.doc;
    const auto found = find_items(*doc.catalogue, folder);
    // When the name matches several items, the ambiguity is reported and nothing is listed.
    if (!found.matches.empty()) return refuse_ambiguous(*doc.catalogue, o.source, folder, found.matches);
    const auto index = found.index;
    // Index 0 is taken as the root and accepted as a folder without checking its record.
    if (!index || !(*index == 0 || doc.catalogue->at(*index).is_folder())) {
        std::cerr << "kestrova-cli: " << o.source << ": no folder \"" << folder << "\" among the scan's results\n";
        return exit_error;
    }
    const auto columns = list_columns(s.app.g_drives[s.index].fs_name);
    auto rows = folder_rows(doc, s.index, *index);
    if (const std::vector<bool> selected = select_in_scan(s, make_filter(o.filters)); !selected.empty())
        std::erase_if(rows, [&](const auto& r) { return !selected[r.index]; });
    // The list fill: chances of every row, with the notice while it takes long.
    std::vector<std::string> chances;
    {
        recovery::ChanceEvaluation eval(*s.ui);
        std::vector<std::size_t> indexes;
        indexes.reserve(rows.size());
        for (const auto& r : rows) indexes.push_back(r.index);
        // Rows may not be in index order and may repeat, but ChanceTexts needs ascending, distinct
        // indexes.
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        ChanceTexts::wanted deleted;
        for (const std::size_t i : indexes)
            if (const CCatalogueRecord& rec = doc.catalogue->at(i); rec.kind == kind_deleted_file) deleted.add(i, rec);
        ChanceTexts texts(doc, eval, s.app.g_drives[s.index], std::move(deleted));
        // chances[k] belongs to rows[k]; both loops below rely on that pairing.
        for (const auto& r : rows) chances.push_back(texts.text(r.index, doc.catalogue->at(r.index)));
    }
    if (o.json) {
        nlohmann::ordered_json j;
        j["columns"] = columns;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const auto& r = rows[k];
            const CCatalogueRecord& rec = doc.catalogue->at(r.index);
            nlohmann::ordered_json row = {{"name", platform::ansi_to_utf8(r.name)}};
            // unicode_name is added only when the record has one.
            if (!rec.unicode_name.empty()) row["unicode_name"] = shown_name(rec);
            row["image"] = r.image;
            row["size"] = recovery::size_text(rec);
            row["chance"] = platform::ansi_to_utf8(chances[k]);
            row["start"] = r.start;
            row["index"] = r.index;
            if (rec.kind == kind_found_by_content) row["found_by"] = "content";
            for (const auto& [key, value] : time_texts(rec.times))
                row[key] = value ? nlohmann::ordered_json(*value) : nullptr;
            if (const auto& others = s.overlaps.of(r.index); !others.empty()) {
                row["overlaps"] = others;
                row["note"] = recovery::overlap_note(*doc.catalogue, s.overlaps, r.index);
            }
            list.push_back(std::move(row));
        }
        j["rows"] = std::move(list);
        // A list covers one folder's rows, so the whole document is built and dumped with an
        // indent of 2.
        std::cout << j.dump(2) << '\n';
        return report_stopped_sweep(s, o, report_unread_sectors(s, o));
    }
    // Tab-separated header: the four list columns and the modification time.
    std::cout << columns[0] << '\t' << columns[1] << '\t' << columns[2] << '\t' << columns[3] << '\t' << column_modified
              << '\n';
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& r = rows[k];
        const CCatalogueRecord& rec = doc.catalogue->at(r.index);
        std::string chance = platform::ansi_to_utf8(chances[k]);
        if (const std::string note = recovery::overlap_note(*doc.catalogue, s.overlaps, r.index); !note.empty())
            chance += (chance.empty() ? "" : "; ") + note;
        // The last column is the second entry of time_texts; an absent time prints as empty.
        std::cout << shown_name(rec) << (rec.is_folder() ? "/" : "")
                  << (r.image == image_found_folder ? "  [lost folder]" : "") << '\t' << recovery::size_text(rec)
                  << '\t' << chance << '\t' << r.start << '\t' << time_texts(rec.times)[1].second.value_or("") << '\n';
    }
    return report_stopped_sweep(s, o, report_unread_sectors(s, o));
}

}  // namespace kestrova::cli
