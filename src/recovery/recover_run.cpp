/*
 * Runs the recover command against the shared RecoveryContext. It checks the request, then swaps
 * in a freshly opened volume handle. It hands each selected row, or the tree node, to the folder
 * or file writer and ORs their outcome words into one word. That word is turned into messages. The
 * scan's own handle is set aside after the background scan is paused, and it is put back on every
 * exit, so that scan resumes on the handle it had.
 */
#include "recovery/recover_run.hpp"

#include "platform/product.hpp"
#include "recovery/destination.hpp"
#include "recovery/file_writer.hpp"
#include "recovery/folder_recursion.hpp"

namespace kestrova::recovery {

namespace {

// The shared text of the compression errors that have no text of their own. For code 35 it reads
// "Error 35: Not all compressed files were successfully recovered..." and ends with the support
// address.
std::string report_to_support(int code) {
    return "Error " + std::to_string(code) +
           ": Not all compressed files were successfully recovered. Please send this message to " + support_email +
           ". ";
}

// What the destination must not lie on: the source behind the scanned drive.
std::optional<scanned_source> source_of(const AppContext& app, char letter) {
    // The drive is opened by its letter through the host. A drive with no backing file gives no
    // source, and run_recovery then skips its same-drive check.
    platform::open_error err{};
    auto src = app.host.open(letter, err);
    const platform::file_source* file = src ? src->backing_file() : nullptr;  // a partition: its disk
    if (!file) return std::nullopt;
    return identify_scanned_source(*file);
}

}  // namespace

// Only the written bit and the two default-name bits may be set, and 0 passes too. For example,
// written|name_conflict fails here, although RecoverReport::all_written would still be true for
// it.
bool everything_written(outcome_word outcome) {
    return (outcome & ~(outcome_written | outcome_default_name | outcome_default_extension)) == 0;
}

std::vector<std::string> outcome_messages(outcome_word o, const std::string& destination) {
    std::vector<std::string> m;
    auto has = [&](outcome_word bits) { return (o & bits) != 0; };
    // The save message and the folder message exclude each other: when both bits are set, only the
    // save message is shown.
    if (has(outcome_cannot_save))
        m.push_back("Cannot save to:\n" + destination + "\n\nPlease choose a valid path.");
    else if (has(outcome_cannot_create_folder))
        m.push_back("Cannot create target directories in:\n" + destination + "\n\nPlease choose a valid path.");
    if (has(outcome_written)) m.push_back("File(s) were recovered to:\n" + destination);
    if (has(outcome_name_conflict))
        m.push_back("Name conflict: 2 or more files had the same name. At least 1 file could thus not be recovered.\n");
    if (has(outcome_no_data_attribute))
        m.push_back("Some file(s) could not be recovered, because the data of the file(s) could not be located.");
    if (has(outcome_out_of_memory)) m.push_back("Because of a memory problem, the program stopped to recover files.");
    if (has(outcome_free_walk_incomplete)) m.push_back("Some fragmented file(s) could not be completely recovered.");
    if (has(outcome_me_twin_missing)) m.push_back("Some ME special file(s) could not be recovered.");
    if (has(outcome_no_usable_name))
        m.push_back("Some filename(s) seem to be invalid. These file(s) could thus not be recovered.");
    if (has(outcome_no_file_system)) m.push_back("File system error. There are file(s) that could not be recovered.");
    if (has(outcome_start_cluster_taken)) m.push_back("The disk space of some deleted file(s) is already allocated.");
    if (has(outcome_encrypted)) m.push_back("Recovery of NTFS EFS encrypted files is not supported.");
    if (has(outcome_sparse)) m.push_back("Recovery of sparse files not yet supported.");
    if (has(outcome_compression_error_33)) m.push_back(report_to_support(33));
    if (has(outcome_compression_corrupt))
        m.push_back("Error 34: 1 or more compressed files could not be decompressed due to corrupt file data.");
    if (has(outcome_compression_error_35)) m.push_back(report_to_support(35));
    if (has(outcome_compression_error_36)) m.push_back(report_to_support(36));
    if (has(outcome_compression_error_37)) m.push_back(report_to_support(37));
    if (has(outcome_corrupt_runlist)) m.push_back("Error 38: Some file(s) could not be recovered due to corrupt file data.");
    if (has(outcome_compression_error_39)) m.push_back(report_to_support(39));
    if (has(outcome_fat_read_failed)) m.push_back("Couldn\u00B4t read some sector from FAT drive.");
    if (has(outcome_ntfs_read_failed)) m.push_back("Couldn\u00B4t read some sector from NTFS drive.");
    if (has(outcome_default_extension)) m.push_back("Some files were recovered using the default file extension ZOV.");
    if (has(outcome_default_name)) m.push_back("Some files were recovered using the default filename ZOV_????.");
    if (has(outcome_write_failed)) m.push_back("File could not be saved. Is the disk full?");
    // The general loss line comes after the specific texts for a taken start cluster, read
    // failures, EFS and sparse files. It is added once, however many of those bits are set.
    if (has(outcome_start_cluster_taken | outcome_ntfs_read_failed | outcome_fat_read_failed | outcome_encrypted |
            outcome_sparse))
        m.push_back("Some file(s) could not be recovered.");
    return m;
}

RecoverReport run_recovery(AppContext& app, RecoveryContext& ctx, const RecoverRequest& request,
                           RecoverHooks* hooks) {
    RecoverReport report;
    // Cleared first, so a cancel left over from an earlier run does not stop this run at its first
    // row.
    ctx.rec.cancel_recovery = 0;
    if (!request.scanned_before) {
        report.messages.push_back({false, message_scan_first});
        return report;
    }
    if (hooks) hooks->pause_background();
    // Every later return goes through common_exit, which closes this handle and restores the one
    // set aside here.
    volume_handle previous = std::move(ctx.vol.scan_handle);
    ctx.vol.scan_handle = open_volume(app, ctx.drive().letter);
    ctx.rec.probe_done = 0;

    auto common_exit = [&] {
        ctx.vol.scan_handle.close();
        ctx.vol.scan_handle = std::move(previous);
        if (hooks) hooks->resume_background();
    };

    // The refusals below return with ran still false. The same-drive and changed-disk refusals are
    // flagged as warnings; the empty-selection refusal is not.
    if (request.rows.empty() && !request.tree_item) {
        report.messages.push_back({false, message_select_items});
        common_exit();
        return report;
    }
    if (auto source = source_of(app, ctx.drive().letter); source && lies_on_source(request.destination, *source)) {
        report.messages.push_back({true, message_same_drive});
        common_exit();
        return report;
    }
    if (check_same_volume(app, ctx.drive()) == 0) {
        report.messages.push_back({true, message_disk_exchanged});
        common_exit();
        return report;
    }

    report.ran = true;
    const platform::host_path destination = platform::host_path::from_host(request.destination);
    ctx.rec.destination_path = destination;
    outcome_word marks = 0;
    // A word with cannot_save adds only that bit, drops its other bits, and stops the loop. Any
    // other word is ORed in whole. The loop also stops on cannot_create_folder, out_of_memory or
    // write_failed: written|write_failed, for example, keeps both bits and ends the run after that
    // row.
    auto merge = [&](outcome_word o) {
        if (o & outcome_cannot_save) {
            marks |= outcome_cannot_save;
            return false;
        }
        marks |= o;
        return !(o & (outcome_cannot_create_folder | outcome_out_of_memory | outcome_write_failed));
    };
    if (!request.rows.empty()) {
        for (std::size_t index : request.rows) {
            // Cancel is read only between rows, so the row being written finishes. Indexes past
            // the end of the catalogue are skipped without a mark.
            if (ctx.rec.cancel_recovery.load()) break;
            if (index >= ctx.cat.catalogue->size()) continue;
            ctx.rec.current_file_record = ctx.cat.catalogue->read(index);
            const CCatalogueRecord& r = ctx.rec.current_file_record;
            // Folder kinds go to undelete_dir with the destination string; every other kind goes
            // to write_file with the converted host path.
            const outcome_word o = (r.kind == kind_folder_in_use || r.kind == kind_deleted_folder)
                                       ? undelete_dir(ctx, static_cast<std::int32_t>(index), request.destination)
                                       : write_file(ctx, index, destination);
            if (!merge(o)) break;
        }
    } else {
        // Tree mode makes a single call, so the stop answer of merge is not used.
        merge(undelete_dir(ctx, static_cast<std::int32_t>(*request.tree_item), request.destination));
    }
    report.outcome = marks;
    // Only the data-loss bits clear all_written: a name conflict or a missing usable name still
    // leaves it true.
    report.all_written = !(marks & (outcome_start_cluster_taken | outcome_ntfs_read_failed | outcome_fat_read_failed |
                                    outcome_encrypted | outcome_sparse));
    for (auto& text : outcome_messages(marks, request.destination)) report.messages.push_back({false, std::move(text)});
    common_exit();
    return report;
}

}  // namespace kestrova::recovery
