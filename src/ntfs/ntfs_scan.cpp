#include "ntfs/ntfs_scan.hpp"

#include "ntfs/cluster_bitmap.hpp"
#include "ntfs/data_stream.hpp"
#include "ntfs/runlist.hpp"
#include "ntfs/tree_rebuild.hpp"
#include "platform/code_page.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace kestrova {

namespace {

std::string with_letter(const char* text, char letter) {
    std::string out(text);
    const std::size_t at = out.find("%c");
    if (at != std::string::npos) out.replace(at, 2, 1, letter);
    return out;
}

// The end marker: the template with depth -2 and the name "scan2 dummy". It is not
// counted in record_count.
void append_end_marker(CatalogueState& cat) {
    cat.start_working_record();
    cat.working_record.depth = depth_end;
    cat.working_record.name = name_end_scan;
    on_out_of_memory(0, [&] { cat.catalogue->push_back(cat.working_record); });
}

// The record as the decoder sees it: its first mft_record_size bytes.
std::span<std::byte> record_of(const NtfsScan& s, std::span<std::byte> buffer) {
    return buffer.first(std::min<std::size_t>(buffer.size(), s.mft.mft_record_size));
}

// Reads record `number` as both passes do: working_record from the template with the
// record's number and sectors, the header copied and the fixups applied. The header
// is copied after the read, which may itself have read extension records.
bool read_record(NtfsScan& s, std::uint64_t number, std::span<std::byte> record) {
    CCatalogueRecord& w = s.cat.working_record;
    s.cat.start_working_record();
    w.mft_record_number = number & record_number_bits;
    w.name.clear();
    if (record.size() < s.mft.mft_record_size || s.mft.mft_record_size == 0) return false;
    std::uint64_t sector = 0;
    if (read_mft_record(s.nv(), number, record, sector) != 1) return false;
    w.record_sector = sector;
    w.start_position = sector;
    copy_record_header(record, s.mft.record_header_copy);
    w.sequence_number = s.mft.record_header_copy.sequence_number();
    return apply_fixups(s.mft, record, s.mft.record_header_copy) == 1;
}

// $FILE_NAME of `record` (whose header is `header`) into the file-name copy and
// working_record's name. False when it is missing or does not fit.
bool load_name(NtfsScan& s, std::span<const std::byte> record, const record_header& header) {
    MftState& m = s.mft;
    if (find_attribute(m, record, header, attr_file_name) != 1) return false;
    const std::size_t name_value = std::size_t{m.attribute_position} + m.attribute_header_copy.value_offset();
    if (name_value + file_name_fixed_size > m.mft_record_size) return false;
    load_file_name(m, record.subspan(name_value));
    // A name that would run past the record is not converted; the name stays empty.
    const std::size_t units = m.file_name_copy.name_length();
    if (convert_name(m, record.subspan(name_value + file_name_fixed_size), units, s.cat.working_record.name) == 1)
        s.cat.working_record.unicode_name = platform::unicode_name_if_lost(
            std::u16string_view(m.name_scratch.data(), units), s.cat.working_record.name);
    return true;
}

// $STANDARD_INFORMATION into its copy; false when it is missing or does not fit.
bool load_times(NtfsScan& s, std::span<const std::byte> record, const record_header& header) {
    MftState& m = s.mft;
    if (find_attribute(m, record, header, attr_standard_information) != 1) return false;
    const std::size_t info_value = std::size_t{m.attribute_position} + m.attribute_header_copy.value_offset();
    if (info_value + standard_info_size > m.mft_record_size) return false;
    load_standard_info(m, record.subspan(info_value));
    return true;
}

// $FILE_NAME, then $STANDARD_INFORMATION, of the record in the header copy.
bool load_names_and_times(NtfsScan& s, std::span<std::byte> record) {
    const record_header header = s.mft.record_header_copy;
    return load_name(s, record, header) && load_times(s, record, header);
}

std::uint8_t data_flags_of(const attribute_header& data) {
    switch (data.flags()) {
        case attr_flag_compressed:
            return data.non_resident() != 0 ? 1 : 0;
        case attr_flag_encrypted:
            return 2;
        case attr_flag_sparse:
            return 4;
        default:
            return 0;
    }
}

// The first-run test of a small non-resident file: its data probably lies elsewhere
// when the first run is too short for it, or starts too near the volume's end (or
// before its start).
bool first_run_suspect(const CDriveRecord& drive, std::uint64_t size, std::span<const std::byte> runlist) {
    const std::uint64_t spc = drive.sectors_per_cluster;
    std::uint64_t covered = 0;
    if (__builtin_mul_overflow(first_run_length(runlist), spc, &covered) ||
        __builtin_mul_overflow(covered, std::uint64_t{drive.bytes_per_sector}, &covered))
        covered = std::numeric_limits<std::uint64_t>::max();
    if (size > covered) return true;
    const std::int64_t lcn = first_run_lcn(runlist);
    if (lcn < 0) return true;
    std::uint64_t sector = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(lcn), spc, &sector) ||
        __builtin_add_overflow(sector, std::uint64_t{20}, &sector))
        return true;
    return sector >= drive.total_sectors;
}

// Records the file pass turns down on their header flags alone: folders, and files in
// use on a volume whose $Volume is present.
bool not_for_file_pass(std::uint16_t flags, const CDriveRecord& drive) {
    return (flags & record_flag_folder) != 0 || ((flags & 3) == record_flag_in_use && drive.volume_info_missing == 0);
}

// The times shown for a record: those of $STANDARD_INFORMATION, which Windows keeps
// current (the $FILE_NAME copies are updated only on rename).
entry_times standard_info_times(const standard_info_value& si) {
    return ntfs_entry_times(si.creation_time(), si.modification_time(), si.last_access_time());
}

}  // namespace

std::uint64_t mft_records_to_scan(const NtfsScan& s) {
    const std::uint64_t record_size = s.mft.mft_record_size;
    if (record_size == 0) return 0;
    std::uint64_t bytes = s.mft.mft_allocated_size;
    if (const CDriveRecord* d = s.vol.current_drive) {
        std::uint64_t volume = 0;
        if (!__builtin_mul_overflow(d->total_sectors, std::uint64_t{d->bytes_per_sector}, &volume))
            bytes = std::min(bytes, volume);
    }
    if (const auto& source = s.vol.scan_handle.source()) bytes = std::min(bytes, source->size());
    return bytes / record_size + (bytes % record_size != 0 ? 1 : 0);
}

int read_folder_record(NtfsScan& s, std::uint64_t number, std::span<std::byte> buffer, bool* file_pass_skips) {
    const std::span<std::byte> record = record_of(s, buffer);
    if (!read_record(s, number, record)) return 0;
    const std::uint16_t flags = s.mft.record_header_copy.flags();
    if (file_pass_skips) *file_pass_skips = not_for_file_pass(flags, *s.vol.current_drive);
    if ((flags & record_flag_folder) == 0) return 0;
    if (!load_names_and_times(s, record)) return 0;

    CCatalogueRecord& w = s.cat.working_record;
    w.timestamp = s.mft.standard_info_copy.creation_time();
    w.times = standard_info_times(s.mft.standard_info_copy);
    w.parent_record_number = s.mft.file_name_copy.parent_record();
    w.parent_sequence = s.mft.file_name_copy.parent_sequence();
    if (flags == 0x0002) {
        w.kind = kind_deleted_folder;
        w.attributes = 0x10;
    } else if (flags == 0x0003) {
        w.kind = s.mft.file_name_copy.has_folder_index() ? kind_folder_in_use : kind_ntfs_dir_without_flag;
        w.attributes = 0x10;
    } else {
        w.kind = kind_ntfs_other;
    }
    return 1;
}

namespace {

// The data fields of a file row from its gathered stream: residency, size, flags and,
// for a small non-resident stream, the first-run test.
void take_stream_fields(CCatalogueRecord& w, const data_stream& ds, const CDriveRecord& drive) {
    const attribute_header& data = ds.header;
    if (data.non_resident() == 0) {
        w.data_resident = 1;
        w.size = ds.value.size();
    } else {
        w.compressed_size = data.compressed_size();
        w.data_resident = 0;
        w.size = data.initialized_size();
        if (w.size <= first_run_test_limit && first_run_suspect(drive, w.size, ds.runlist)) w.start_in_use = 1;
    }
    w.data_flags = data_flags_of(data);
}

// A stream whose parts cannot all be found keeps its row: the size its $FILE_NAME
// records stands in when the part with the sizes is gone, and the row is listed even
// then, so that the chance can say what was lost.
void take_broken_stream(CCatalogueRecord& w, const data_stream& ds, std::uint64_t name_size,
                        const CDriveRecord& drive) {
    if (ds.header.type() == attr_data)
        take_stream_fields(w, ds, drive);
    else
        w.size = name_size;
}

// The row of the named stream `stream` of the file whose row (its data fields aside)
// is `file`.
std::optional<CCatalogueRecord> stream_row(NtfsScan& s, std::span<const std::byte> record, const CCatalogueRecord& file,
                                           const std::u16string& stream) {
    const std::string ansi = platform::utf16_to_ansi(stream);
    if (ansi.empty() || ansi.size() > 255) return std::nullopt;
    const data_stream ds = gather_data_stream(s.nv(), record, file.mft_record_number, ansi);
    if (ds.fault == stream_fault::no_data) return std::nullopt;
    const CDriveRecord& drive = *s.vol.current_drive;
    CCatalogueRecord row = s.cat.record_template;
    row.mft_record_number = file.mft_record_number;
    row.record_sector = file.record_sector;
    row.start_position = file.start_position;
    row.timestamp = file.timestamp;
    row.times = file.times;
    row.parent_record_number = file.parent_record_number;
    row.kind = file.kind;
    row.attributes = file.attributes;
    if (ds.whole()) {
        take_stream_fields(row, ds, drive);
        if (row.size == 0 && s.include_empty_files == 0) return std::nullopt;
    } else {
        take_broken_stream(row, ds, 0, drive);
    }
    row.name = file.name + ":" + ansi;
    row.stream_name_length = static_cast<std::uint8_t>(ansi.size());
    const bool stream_lost = !platform::unicode_name_if_lost(stream, ansi).empty();
    if (!file.unicode_name.empty() || stream_lost) {
        std::u16string wide;
        if (file.unicode_name.empty())
            for (const char c : file.name) wide.push_back(platform::ansi_to_utf16(static_cast<unsigned char>(c)));
        else
            wide = std::u16string(file.unicode_name.view());
        row.unicode_name = wide + u":" + stream;
    }
    return row;
}

}  // namespace

int read_file_record(NtfsScan& s, std::uint64_t number, std::span<std::byte> buffer,
                     std::vector<CCatalogueRecord>* streams) {
    if (streams) streams->clear();
    const std::span<std::byte> record = record_of(s, buffer);
    if (!read_record(s, number, record)) return 0;
    MftState& m = s.mft;
    const record_header header = m.record_header_copy;
    const std::uint16_t flags = header.flags();
    const CDriveRecord& drive = *s.vol.current_drive;
    if (not_for_file_pass(flags, drive)) return 0;

    CCatalogueRecord& w = s.cat.working_record;
    // Whether the file's own row (its unnamed data) is listed; its named streams may
    // be listed without it.
    bool own_row = true;
    std::optional<data_stream> broken;  // an attribute list whose parts are not all there
    const bool listed = has_attribute_list(record);
    if (listed) {
        // The attributes continue in extension records: the unnamed stream is gathered
        // from wherever the list says its parts lie.
        data_stream ds = gather_data_stream(s.nv(), record, w.mft_record_number, {});
        if (ds.fault == stream_fault::no_data) {
            own_row = false;
        } else if (ds.whole()) {
            take_stream_fields(w, ds, drive);
        } else {
            broken = std::move(ds);
        }
    } else {
        if (find_attribute(m, record, header, attr_data) != 1) return 0;
        const std::size_t position = m.attribute_position;
        if (position + 24 > m.mft_record_size) return 0;
        const attribute_header data = m.attribute_header_copy;
        if (data.non_resident() == 0) {
            w.data_resident = 1;
            w.size = data.value_length();
        } else {
            if (position + attribute_header_size > m.mft_record_size) return 0;
            w.compressed_size = data.compressed_size();
            w.data_resident = 0;
            w.size = data.initialized_size();
            if (w.size <= first_run_test_limit) {
                const std::size_t runlist =
                    std::min<std::size_t>(position + data.mapping_pairs_offset(), record.size());
                if (first_run_suspect(drive, w.size, record.subspan(runlist))) w.start_in_use = 1;
            }
        }
        w.data_flags = data_flags_of(data);
    }
    if (!broken && w.size == 0 && s.include_empty_files == 0) own_row = false;
    if (!own_row && !streams) return 0;
    // Reading extension records may have used the header copy.
    m.record_header_copy = header;
    bool named = load_name(s, record, header);
    if (!named && listed) {
        // A file with many names may keep its $FILE_NAME in an extension record.
        const std::vector<std::byte> holder =
            listed_attribute_record(s.nv(), record, w.mft_record_number, attr_file_name);
        record_header holder_header;
        copy_record_header(holder, holder_header);
        named = !holder.empty() && load_name(s, holder, holder_header);
    }
    if (!named || !load_times(s, record, header)) return 0;
    if ((flags & record_flag_in_use) != 0 && (m.standard_info_copy.attributes() & file_attribute_system) != 0 &&
        drive.volume_info_missing != 0)
        return 0;
    if (broken) take_broken_stream(w, *broken, m.file_name_copy.real_size(), drive);

    w.timestamp = m.file_name_copy.last_access_time();
    w.times = standard_info_times(m.standard_info_copy);
    w.parent_record_number = m.file_name_copy.parent_record();
    w.parent_sequence = m.file_name_copy.parent_sequence();
    if ((flags & 3) == record_flag_in_use)
        w.kind = kind_ntfs_file_in_use;
    else if (flags == 0)
        w.kind = kind_deleted_file;
    else
        w.kind = kind_ntfs_other;

    if (streams) {
        stream_fault fault = stream_fault::none;
        for (const std::u16string& name : named_streams(s.nv(), record, fault))
            if (auto row = stream_row(s, record, w, name)) streams->push_back(std::move(*row));
    }
    return own_row ? 1 : 0;
}

int scan_ntfs(NtfsScan& s) {
    CatalogueState& cat = s.cat;
    ScanUi& ui = s.ui;
    const CDriveRecord& drive = *s.vol.current_drive;
    s.vol.drive_number_ext = drive.letter - 0x40;
    s.vol.drive_number_classic = drive.letter - 0x41;
    s.scan_error_code = 0;
    cat.record_template.empty_folder = 1;

    std::vector<std::byte> buffer;
    try {
        buffer.assign(ntfs_scan_buffer_size, std::byte{0});
    } catch (const std::bad_alloc&) {
        s.scan_error_code = ntfs_error_no_scan_buffer;
        cat.record_count = 2;
        append_end_marker(cat);
        return ntfs_scan_refused;
    }
    const auto end_step = [&] {
        stop_mft_read_ahead(s.mft);
        std::vector<std::byte>().swap(buffer);
        append_end_marker(cat);
    };

    if (s.vol.app->mft_record_size > max_mft_record_size) {
        s.scan_error_code = ntfs_error_record_size;
        cat.record_count = 2;
        end_step();
        return ntfs_scan_refused;
    }
    const int layout = load_mft_layout(s.nv(), s.scan_error_subcode);
    if (layout != mft_layout_ok) {
        s.scan_error_code = layout;
        const bool refused =
            layout == mft_no_record0_buffer || layout == mft_no_extension_buffer || layout == mft_no_list_buffer;
        if (refused) cat.record_count = 2;
        end_step();
        return refused ? ntfs_scan_refused : ntfs_scan_no_mft;
    }
    // Both passes read every record in order.
    start_mft_read_ahead(s.nv());

    const std::uint64_t records = mft_records_to_scan(s);
    FolderTree tree(cat, ui, s.stop_requested, s.deleted_files_found, records);
    const auto fail = [&](int code) {
        s.scan_error_code = code;
        tree.release();
        end_step();
        return ntfs_scan_out_of_memory;
    };

    const std::uint32_t range =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(s.mft.mft_allocated_size / s.mft.mft_record_size, records));
    s.current_record = 0;
    ui.set_bar_status_text(with_letter(text_first_ntfs_scan_running, drive.letter));
    ui.set_bar_range(0, range);
    ui.set_bar_position(0);
    ui.set_progress_range(0, range);
    ui.set_progress_position(0);
    ui.set_status_text("Searching deleted files...");
    ui.set_first_caption("Records scanned:");
    ui.set_second_caption("Preliminary scan");
    prepare_cluster_bitmap(s.nv(), drive);
    if (ui.progress_window_exists()) ui.set_window_text("1. Scan");

    // The records the first pass read whole and found to be folders or files in use
    // (on a volume with its $Volume) are not read again by the second, which would turn
    // them down on their flags; the source gives the same bytes twice. Without memory
    // for the marks every record is read again.
    std::vector<bool> file_pass_skips;
    if (records <= max_file_pass_marks) on_out_of_memory(0, [&] { file_pass_skips.assign(records, false); });
    const auto skips = [&](std::uint64_t n) { return n < file_pass_skips.size() && file_pass_skips[n]; };

    for (s.current_record = 0; s.current_record < records && s.stop_requested.load() == 0; ++s.current_record) {
        ui.step_bar();
        ui.step_progress();
        ui.set_first_value(std::to_string(s.current_record));
        ui.repaint();
        bool skip = false;
        const int folder = read_folder_record(s, s.current_record, buffer, &skip);
        if (skip && s.current_record < file_pass_skips.size()) file_pass_skips[s.current_record] = true;
        if (folder != 1) continue;
        const CCatalogueRecord& w = cat.working_record;
        if (w.parent_record_number == root_folder_record && w.name == svi_folder_name) s.svi_record = s.current_record;
        if (const int code = tree.place_folder(); code != tree_ok) return fail(code);
    }

    // A stopped scan keeps nothing of the tree: its later steps are not worth their time.
    if (s.stop_requested.load() == 0)
        if (const int code = tree.resolve_pending_folders(); code != tree_ok) return fail(code);
    if (s.stop_requested.load() == 0)
        if (const int code = tree.build_record_index(); code != tree_ok) return fail(code);

    if (ui.progress_window_exists()) ui.set_window_text("2. Scan");
    ui.set_bar_status_text(with_letter(text_second_ntfs_scan_running, drive.letter));
    ui.set_bar_position(0);
    ui.set_progress_position(0);
    ui.set_first_caption("Records scanned:");
    ui.set_second_caption("Deleted files found:");
    std::vector<CCatalogueRecord> streams;
    for (s.current_record = 0; s.current_record < records; ++s.current_record) {
        ui.repaint();
        if (s.stop_requested.load() != 0) break;
        ui.step_bar();
        ui.step_progress();
        ui.set_first_value(std::to_string(s.current_record));
        ui.set_second_value(std::to_string(s.deleted_files_found));
        if (skips(s.current_record)) continue;
        if (read_file_record(s, s.current_record, buffer, &streams) == 1)
            if (const int code = tree.place_file(); code != tree_ok) return fail(code);
        // Each named stream of the file is a row of its own in the file's folder.
        for (const CCatalogueRecord& row : streams) {
            cat.working_record = row;
            if (const int code = tree.place_file(); code != tree_ok) return fail(code);
        }
    }

    tree.release();
    end_step();

    // A stopped scan keeps nothing but the root record and the end marker.
    const auto keep_only_root = [&] {
        ui.set_first_caption("Deleting records:");
        ui.set_second_caption("");
        ui.set_second_value("");
        cat.catalogue->clear();
        cat.start_working_record();
        cat.working_record.depth = depth_root;
        cat.working_record.name = name_root;
        on_out_of_memory(0, [&] { cat.catalogue->insert(0, cat.working_record); });
        append_end_marker(cat);
    };
    bool restore_ran = false;
    const bool stopped = s.stop_requested.load() != 0;
    if (stopped) {
        keep_only_root();
    } else if (s.svi_record != 0 && s.restore_pass) {
        restore_ran = true;
        ui.set_status_text(text_ntfs_protected_files);
        ui.set_button_caption("Skip");
        s.restore_pass();
        ui.set_button_caption("Please wait...");
        ui.set_status_text("Searching deleted files...");
        // A phase that ran out of memory leaves its code; the scan ends as on the
        // tree's out-of-memory codes, without pruning.
        if (s.scan_error_code != 0) return ntfs_scan_out_of_memory;
    }

    ui.set_first_caption("Processing record:");
    ui.set_second_caption("");
    ui.set_second_value("");
    // The pruning of a million records takes a while: a stop request raised before it
    // ends stops the scan as one raised during the passes does. After the
    // protected-files phase the request is that phase's Skip, and the scan goes on to
    // its end.
    const bool skipped = restore_ran && s.stop_requested.load() != 0;
    if (!prune_empty_folders(cat, ui, stopped || skipped ? nullptr : &s.stop_requested)) keep_only_root();
    return ntfs_scan_ok;
}

}  // namespace kestrova
