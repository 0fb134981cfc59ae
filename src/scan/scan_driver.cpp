/*
 * Runs one scan request without threads. check_scan_request accepts or refuses the drive.
 * run_first_scan resets the document's counters, frees what the previous scan held, then either
 * loads the FAT and walks it or runs the NTFS scan; it then prunes empty folders and appends the
 * end marker. prepare_second_scan loads the FAT again and reopens the volume for the sweep.
 * scan_drive_now chains these steps around the tree redraw, and the order in which it sets
 * scan_done, ui_updates_blocked and scanner_idle decides what redraw_scan_tree draws.
 */
#include "scan/scan_driver.hpp"

#include <algorithm>
#include <vector>

#include "fat/first_scan.hpp"
#include "ntfs/cluster_bitmap.hpp"
#include "ntfs/ntfs_scan.hpp"
#include "scan/drive_check.hpp"

namespace kestrova {

// The NTFS scan on the document's drive, with the restore pass of `passes` as its
// protected-files phase.
static void scan_ntfs_drive(CUdxDoc& doc, ScanUi& ui, const ScanPasses& passes) {
    NtfsScan scan{.vol = doc,
                  .mft = doc,
                  .cat = doc,
                  .ui = ui,
                  .stop_requested = doc.stop_requested,
                  .current_record = doc.records_scanned,
                  .deleted_files_found = doc.deleted_files_found,
                  .include_empty_files = doc.include_empty_files,
                  .scan_error_code = doc.scan_error_code,
                  .scan_error_subcode = doc.scan_error_subcode,
                  .svi_record = doc.svi_record,
                  .restore_pass = {}};
    // The lambda captures doc, ui and passes by reference. It stays empty when no NTFS restore
    // pass is plugged in, so the scan is then handed no restore pass.
    if (passes.ntfs_restore_pass) scan.restore_pass = [&] { passes.ntfs_restore_pass(doc, ui); };
    scan_ntfs(scan);
}

bool check_scan_request(CUdxDoc& doc, ScanUi& ui, std::size_t index) {
    AppContext& app = *doc.app;
    // The drive code is the index plus 2, so index 0 gives code 2. It is set before any refusal,
    // so a refused request still leaves current_drive_code and current_drive on the requested
    // drive.
    doc.current_drive_code = static_cast<std::int32_t>(index) + 2;
    doc.select_drive(index);
    const drive_check_result check = check_drive_for_scan(app, index);
    const char letter = doc.current_drive->letter;
    // The refusals come in this order. A failed query only sets the bar text. Probe result 0 sets
    // the bar text and shows the box. Probe result 2 shows the box but leaves the bar text as it
    // was.
    if (check.query_result == -1) {
        ui.set_bar_position(0);
        ui.set_bar_status_text(with_drive_letter(text_not_accessible, letter));
        return false;
    }
    if (check.probe_result == 0) {
        ui.set_bar_position(0);
        ui.set_bar_status_text(check.message);
        ui.refusal_box(message_level::warning, check.message, check.reason);
        return false;
    }
    if (check.probe_result == 2) {
        ui.set_bar_position(0);
        ui.refusal_box(message_level::warning, check.message, check.reason);
        return false;
    }
    // An unrecognised file system only brings a warning; the request still goes on.
    if (!check.usable) ui.message_box(message_level::warning, text_fs_not_recognized);
    return true;
}

void release_scan_resources(CUdxDoc& doc) {
    // open_fs_name names what the previous first scan opened, and "none" leaves nothing to
    // release.
    if (doc.open_fs_name == "none") return;
    if (doc.open_fs_name == "NTFS") {
        doc.scan_handle.close();
        if (doc.mft_buffers_held) release_mft_buffers(doc);
        release_cluster_bitmap(doc);
    }
    // This is checked after the NTFS branch too, so the handle and FAT tables taken by
    // prepare_second_scan are freed whatever open_fs_name says. The flag is cleared on every path
    // past the first check.
    if (doc.fat_resources_held) {
        doc.scan_handle.close();
        doc.visited_map.clear();
        doc.fat_table.clear();
    }
    doc.fat_resources_held = 0;
}

int run_first_scan(CUdxDoc& doc, ScanUi& ui, const ScanPasses& passes) {
    CDriveRecord& drive = *doc.current_drive;
    const char letter = drive.letter;
    doc.stop_requested = 0;
    doc.records_scanned = 0;
    doc.deleted_files_found = 0;
    doc.fat_read_errors = 0;
    doc.failed_reads = 0;
    doc.measure_source();
    doc.looping_folder_count = 0;
    doc.looping_folders.clear();
    // Both drive numbers come from the letter: with 'C' (0x43) the extended one is 3 and the
    // classic one 2.
    doc.drive_number_ext = letter - 0x40;
    doc.drive_number_classic = letter - 0x41;

    // These are cleared before anything is freed, so a scan that ends early leaves the catalogue
    // tied to no drive. They are set again only at the very end.
    doc.catalogue_drive_code = 0;
    doc.catalogue_recoverable = 0;
    release_scan_resources(doc);
    // This is set after the release, so the next release_scan_resources frees what this scan
    // opens.
    doc.open_fs_name = drive.fs_name;
    const bool ntfs = drive.fs_name == "NTFS";
    FatVolume fat{doc, doc, doc};
    doc.fat_unreadable = 0;
    // An unloadable FAT ends the scan before the volume is opened, with fat_unreadable set for the
    // message that redraw_scan_tree draws.
    if (!ntfs && load_fat(fat, drive.active_fat) == 0) {
        // Nothing of an earlier scan may stay: its records would be shown, and
        // recovered, as this drive's.
        doc.fat_table.clear();
        doc.drop_catalogue();
        doc.fat_unreadable = 1;
        return 0;
    }
    doc.scan_handle = open_volume(*doc.app, letter);

    doc.begin_catalogue();
    doc.anything_inserted = 0;
    doc.restore_copy_list_present = 0;
    doc.restore_temp_cluster = 0;
    ui.set_bar_position(0);
    if (!ntfs) ui.set_bar_status_text(with_drive_letter(text_first_fat_scan_running, letter));
    doc.svi_cluster = 0;
    doc.svi_record = 0;
    doc.second_scan_mode = 0;
    doc.has_list = 0;
    doc.first_extent_last_vcn = first_extent_vcn_unknown;

    // Without a progress window neither scan runs, yet the pruning, the end marker and the result
    // of 1 below still follow.
    if (!ui.progress_window_exists()) {
        ui.message_box(message_level::warning, std::string("Internal Error 1. Please send an email to ") + support_email);
    } else if (ntfs) {
        doc.status_thread_alive = 0;
        // A plugged-in ntfs_scan replaces the default scan_ntfs_drive entirely.
        if (passes.ntfs_scan)
            passes.ntfs_scan(doc, ui);
        else
            scan_ntfs_drive(doc, ui, passes);
    } else {
        if (drive.is_fat32()) doc.root_chain_length = chain_length(fat, drive.root_cluster);
        FatWalk walk{fat, ui, nullptr};
        walk_folder(walk, 0, 0);
        if (const std::string text = looping_folders_text(letter, doc); !text.empty())
            ui.message_box(message_level::warning, text);
        // The restore pass runs only when the walk left svi_cluster above 1 and a pass is plugged
        // in. The button reads "Skip" only while it runs.
        if (doc.svi_cluster > 1 && passes.fat_restore_pass) {
            ui.set_status_text(text_protected_files);
            ui.set_button_caption("Skip");
            passes.fat_restore_pass(doc, ui);
            ui.set_button_caption("Please wait...");
            ui.set_status_text("Searching deleted files...");
        }
    }

    if (!ntfs && doc.record_count >= 1) {
        // Records 1..record_count marked as empty folders go, the last first: a removal
        // moves only records that were already looked at.
        std::vector<std::size_t> empty;
        const auto last = static_cast<std::size_t>(doc.record_count);
        bool listed = true;
        doc.catalogue->for_all([&](std::size_t i, const CCatalogueRecord& r) {
            if (i > last) return false;
            // A nonzero result from on_out_of_memory means the push failed. Returning false ends
            // the walk and switches to the fallback below.
            if (i >= 1 && r.empty_folder == 1 && on_out_of_memory(1, [&] { empty.push_back(i); }) != 0)
                return listed = false;
            return true;
        });
        if (!listed) {  // no memory for the list: one lookup a record instead
            empty.clear();
            // Counts down from the smaller of record_count and the catalogue's last index to 1.
            // Example: record_count 5 and size 10 visit 5, 4, 3, 2, 1.
            for (std::size_t i = std::min(last + 1, doc.catalogue->size()); i-- > 1;)
                if (doc.catalogue->at(i).empty_folder == 1) {
                    doc.remove_record(i);
                    --doc.record_count;
                }
        }
        // Example: with records 2 and 4 empty and record_count 5, record 4 goes first, then record
        // 2, leaving record_count 3.
        for (auto i = empty.rbegin(); i != empty.rend(); ++i) {
            doc.remove_record(*i);
            --doc.record_count;
        }
    }
    // These mark where the first scan's records end. A resumed redraw starts at the record after
    // first_scan_record_count_tree.
    doc.first_scan_record_count_tree = doc.record_count;
    doc.first_scan_record_count_list = doc.record_count;
    ui.set_bar_status_text(with_drive_letter(ntfs ? text_ntfs_scan_completed : text_first_scan_completed, letter));
    ui.set_bar_position(0);
    // On FAT the handle and table are freed here; prepare_second_scan loads them again for the
    // sweep.
    if (!ntfs) {
        doc.scan_handle.close();
        doc.fat_table.clear();
    }
    // The end marker goes last. redraw_scan_tree walks one record short of the catalogue's end, so
    // the marker is never drawn.
    doc.start_working_record();
    doc.working_record.name = name_end_driver;
    doc.working_record.depth = depth_end;
    on_out_of_memory(0, [&] { doc.append_working(); });
    doc.catalogue_recoverable = anything_to_recover(*doc.catalogue) ? 1 : 0;
    // Set last, so the catalogue names a drive only after a first scan that came this far.
    doc.catalogue_drive_code = doc.current_drive_code;
    return 1;
}

int prepare_second_scan(CUdxDoc& doc) {
    const CDriveRecord& drive = *doc.current_drive;
    doc.drive_number_ext = drive.letter - 0x40;
    doc.drive_number_classic = drive.letter - 0x41;
    FatVolume fat{doc, doc, doc};
    // On failure nothing is opened and fat_resources_held is not set.
    if (load_fat(fat, drive.active_fat) == 0) {
        doc.fat_table.clear();
        return 0;
    }
    doc.scan_handle = open_volume(*doc.app, drive.letter);
    // Marks the handle and table for release_scan_resources to free.
    doc.fat_resources_held = 1;
    return 1;
}

ScanOutcome scan_drive_now(CUdxDoc& doc, ScanUi& ui, TreeSink& tree, TreeDrawState& draw, std::size_t index,
                           tree_node drive_node, const ScanPasses& passes) {
    ScanOutcome out;
    doc.scan_done = 0;
    doc.scan_error_code = 0;
    doc.scan_error_subcode.clear();
    doc.tree_resume_index = 0;
    // The old children go and a single "scanning" child takes their place. redraw_scan_tree
    // deletes that last child before it draws.
    tree.delete_children(drive_node);
    add_scanning_child(tree, drive_node);
    // A refused request returns with started false and the request marked finished; the scanning
    // child stays.
    if (!check_scan_request(doc, ui, index)) {
        doc.scan_finished = 1;
        return out;
    }
    out.started = true;
    ++doc.scan_generation;
    doc.scanner_idle = 0;
    doc.scan_finished = 0;
    out.first_scan = run_first_scan(doc, ui, passes);
    // scan_done and a cleared ui_updates_blocked precede the redraw, which returns early while
    // updates are blocked. scanner_idle stays 0 through the redraw, so its unreadable, empty and
    // error messages are drawn.
    doc.scan_done = 1;
    doc.ui_updates_blocked = 0;
    redraw_scan_tree(doc, ui, tree, draw, doc.current_drive_code, drive_node);
    doc.scanner_idle = 1;
    // The result of prepare_second_scan is not checked here.
    if (doc.current_drive->fs_name != "NTFS") prepare_second_scan(doc);
    doc.scan_finished = 1;
    return out;
}

}  // namespace kestrova
