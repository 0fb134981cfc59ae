/*
 * Collects System Restore saved copies from a FAT or NTFS volume and adds them to the catalogue.
 * Each "_restore" folder of "System Volume Information" is a store; its "RP" folders go into
 * restore_point_list, are sorted, and are processed from last to first. Each restore point's files
 * are split three ways: change logs go to change_log_list, bookkeeping files are dropped, and
 * everything else becomes a saved_copy. The change logs are then parsed, and every copy whose
 * folder is now known is catalogued. Copies still unresolved carry over to earlier restore points,
 * and whatever remains at the end of the store is catalogued as it stands. A stop request clears
 * both lists, so nothing more is catalogued.
 */
#include "restore/harvest.hpp"

#include "fat/dir_entry.hpp"
#include "fat/fat_table.hpp"
#include "ntfs/record_data.hpp"
#include "platform/code_page.hpp"
#include "platform/le_reader.hpp"
#include "restore/change_log.hpp"
#include "restore/ntfs_folder.hpp"
#include "restore/restore_text.hpp"
#include "restore/saved_copies.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::restore {

namespace {

// Case-sensitive; substr clamps, so a string shorter than the prefix compares as itself and fails.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Restore points and change logs sort by name length, then by name ignoring case.
bool shorter_or_before(const std::string& a, const std::string& b) {
    // Length first gives numeric order within one prefix: "RP9" (3 bytes) sorts before "RP10" (4
    // bytes), whereas a plain text comparison would put "RP10" first.
    if (a.size() != b.size()) return a.size() < b.size();
    return upper_ascii(a) < upper_ascii(b);
}

// Case does not count: on FAT, Windows XP writes "rp.log" as a bare 8.3 entry with the
// lower-case flags, which reads "RP.LOG".
bool bookkeeping_file(std::string_view name) {
    // A prefix test, so any name that begins with one of these three also counts as bookkeeping.
    const std::string upper = upper_ascii(name);
    return starts_with(upper, "RESTOREPOINTSIZE") || starts_with(upper, "RP.LOG") ||
           starts_with(upper, "DRIVETABLE.TXT");
}

// The UTF-16 form of an 8.3 entry's name, decoded from the OEM code page: base up to
// a blank, then "." and the extension without its trailing blanks.
std::u16string short_name_utf16(std::span<const std::byte> entry) {
    // u8_or with a blank default makes a short entry read as blanks. "A0001234DOC" gives
    // "A0001234.DOC"; an all-blank extension gives no ".".
    const le_reader r(entry);
    std::u16string out;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint8_t b = r.u8_or(i, ' ');
        if (b == ' ') break;
        out.push_back(platform::oem_to_utf16(b));
    }
    std::size_t ext_end = 11;
    while (ext_end > 8 && r.u8_or(ext_end - 1, ' ') == ' ') --ext_end;
    if (ext_end > 8) {
        out.push_back(u'.');
        for (std::size_t i = 8; i < ext_end; ++i) out.push_back(platform::oem_to_utf16(r.u8_or(i)));
    }
    return out;
}

// One UTF-16 unit per byte, through the ANSI code page.
std::u16string ansi_utf16(std::string_view ansi) {
    std::u16string out;
    for (char c : ansi) out.push_back(platform::ansi_to_utf16(static_cast<unsigned char>(c)));
    return out;
}

saved_copy new_copy(std::string name, std::u16string_view key) {
    saved_copy c;
    c.search_key = escape_utf16(key);
    c.name = std::move(name);
    c.folder = "\\unknown\\";
    return c;
}

// One pass over a volume. ntfs_ picks the branch, and all lists and counters live in the
// RestorePass, so a store's results persist between calls. fat_ is built even for NTFS.
class harvest {
public:
    harvest(RestorePass& p, bool ntfs) : p_(p), ntfs_(ntfs), fat_{p.vol, p.cat, p.fat} {}

    // The second counter starts from the first scan's deleted_files_found, so the pass keeps
    // adding to it rather than restarting it.
    void start() {
        ScanUi& ui = p_.ui;
        ui.set_progress_position(0);
        ui.set_bar_position(0);
        ui.set_first_caption(caption_examined_fragments);
        ui.set_second_caption(caption_deleted_files_found);
        ui.set_second_value(std::to_string(p_.fat.deleted_files_found));
        p_.examined_fragments = 0;
    }

    // Read at each check; any nonzero value means stop.
    bool stopped() const { return p_.fat.stop_requested.load() != 0; }

    // Reads a FAT folder's chain; empty when it cannot be read.
    std::vector<std::byte> fat_folder(std::uint32_t cluster) {
        // A chain_length of 0 means the chain cannot be used. The buffer holds n clusters, and a
        // failed read leaves it empty, so callers simply loop zero times.
        const std::uint16_t n = chain_length(fat_, cluster);
        std::vector<std::byte> dir;
        if (n == 0) return dir;
        dir.assign(std::size_t{n} * fat_.drive().cluster_size, std::byte{0});
        if (!read_chain(fat_, cluster, dir)) dir.clear();
        return dir;
    }

    // FAT: the "_restore..." folders of the root's "System Volume Information".
    int run_fat() {
        // The scan starts at the second entry, so the folder's first entry is never examined.
        const std::vector<std::byte> svi = fat_folder(p_.fat.svi_cluster);
        for (std::size_t pos = dir_entry_size; pos + dir_entry_size <= svi.size() && !stopped();
             pos += dir_entry_size) {
            const auto entry = std::span<const std::byte>(svi).subspan(pos, dir_entry_size);
            std::string name;
            // Only entries with a long name that passes the checksum are considered;
            // "_restore{GUID}" has no 8.3 form of its own.
            if (!long_name_text(svi, pos, lfn_checksum_of_entry(entry), name) || !starts_with(name, "_restore"))
                continue;
            // Shared with process_store and rebuilt for each store.
            std::vector<restore_point_record>& points = p_.cat.restore_point_list;
            points.clear();
            const std::vector<std::byte> store = fat_folder(entry_start_cluster(entry, fat_.drive()));
            for (std::size_t q = 0; q + dir_entry_size <= store.size(); q += dir_entry_size) {
                const auto e = std::span<const std::byte>(store).subspan(q, dir_entry_size);
                const le_reader r(e);
                const std::uint8_t first = r.u8_or(0), attr = r.u8_or(11);
                // Skips free (0x00) and deleted (0xE5) entries, long-name parts and non-folders. A
                // 0x00 entry does not end the scan here.
                if (first == 0x00 || first == 0xE5 || attr == attr_long_name || !(attr & attr_directory)) continue;
                const std::string rp = short_name_text(e);
                // Tested on the 8.3 name, case-sensitive; "." and ".." fail it.
                if (!starts_with(rp, "RP")) continue;
                // Names are kept to 299 bytes. FAT restore points carry a cluster and record 0.
                points.push_back({rp.substr(0, 299), entry_start_cluster(e, fat_.drive()), 0});
            }
            // Any result other than done ends the whole pass, leaving later stores unread.
            if (const int code = process_store(); code != harvest_done) return code;
        }
        return stopped() ? harvest_stopped : harvest_done;
    }

    // NTFS: the same from the folder of svi_record.
    int run_ntfs(std::uint64_t svi_record) {
        // folder_listing[0..2] serve as reusable buffers for the three folder levels.
        std::vector<folder_entry>& svi = p_.cat.folder_listing[0];
        std::vector<folder_entry>& store = p_.cat.folder_listing[1];
        list_ntfs_folder(nv(), svi_record, svi);
        // Walks the listing from its last entry to its first.
        for (std::size_t i = svi.size(); i-- > 0 && !stopped();) {
            if (!starts_with(svi[i].name, "_restore") || svi[i].directory != 1) continue;
            std::vector<restore_point_record>& points = p_.cat.restore_point_list;
            points.clear();
            list_ntfs_folder(nv(), svi[i].record_number, store);
            for (std::size_t j = store.size(); j-- > 0;)
                if (starts_with(store[j].name, "RP") && store[j].directory == 1)
                    points.push_back({store[j].name.substr(0, 299), 0, store[j].record_number});
            if (const int code = process_store(); code != harvest_done) return code;
        }
        return stopped() ? harvest_stopped : harvest_done;
    }

private:
    // Built on each call from references, so it always sees the current state.
    ntfs_volume nv() { return {p_.vol, p_.mft, p_.cat}; }

    // Counts every entry looked at, and is also handed to the log parser for each copy it
    // examines.
    void examined() {
        ++p_.examined_fragments;
        p_.ui.set_first_value(std::to_string(p_.examined_fragments));
        p_.ui.repaint();
    }

    // Clearing both lists keeps copies still pending from being catalogued by a later step.
    int drop_lists() {
        p_.cat.saved_copy_list.clear();
        p_.cat.change_log_list.clear();
        return harvest_stopped;
    }

    // After the ascending sort the loop walks from the end. With [RP9, RP10], RP10 is handled
    // first.
    int process_store() {
        std::vector<restore_point_record>& points = p_.cat.restore_point_list;
        std::stable_sort(points.begin(), points.end(),
                         [](const auto& a, const auto& b) { return shorter_or_before(a.name, b.name); });
        // Clamped to the 32-bit progress range.
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(points.size(), 0xFFFFFFFFu));
        p_.ui.set_progress_range(0, count);
        p_.ui.set_bar_range(0, count);
        for (std::size_t i = points.size(); i-- > 0;) {
            p_.ui.step_progress();
            p_.ui.step_bar();
            if (stopped()) return drop_lists();
            // list_restore_point fails only on a stop.
            if (!list_restore_point(points[i])) return drop_lists();
            // saved_copy_list is not cleared between points, so a copy still unresolved is
            // searched for again in the logs of earlier points.
            if (const int code = read_change_logs(); code != harvest_done) return code;
            p_.cat.change_log_list.clear();
        }
        for (saved_copy& c : p_.cat.saved_copy_list) {
            if (stopped()) return drop_lists();
            // Out of memory returns without drop_lists, so the lists keep their contents.
            if (!catalogue(c)) return harvest_out_of_memory;
        }
        p_.cat.saved_copy_list.clear();
        return harvest_done;
    }

    // The index is built once at the first copy and reused. bad_alloc from either call reports
    // failure before the state or the counters change.
    bool catalogue(saved_copy& c) {
        try {
            if (!index_) index_.emplace(*p_.cat.catalogue);
            catalogue_saved_copy(p_.cat, c, *index_);
        } catch (const std::bad_alloc&) {
            return false;
        }
        c.state = copy_catalogued;
        ++p_.examined_fragments;
        ++p_.fat.deleted_files_found;
        p_.ui.set_first_value(std::to_string(p_.examined_fragments));
        p_.ui.set_second_value(std::to_string(p_.fat.deleted_files_found));
        return true;
    }

    // Sorts a restore point's files into change logs, bookkeeping and saved copies.
    void classify(std::string name, std::u16string_view key, std::uint32_t cluster, std::uint64_t record,
                  std::uint32_t size) {
        // On NTFS, only "CHANGE.LOG" exactly or names beginning with "change.log" count, so
        // "CHANGE.LOG.1" there becomes a saved copy. On FAT, either case prefix counts.
        const bool log = ntfs_ ? (name == "CHANGE.LOG" || starts_with(name, "change.log"))
                               : (starts_with(name, "change.log") || starts_with(name, "CHANGE.LOG"));
        if (log) {
            p_.cat.change_log_list.push_back({std::move(name), cluster, record});
            return;
        }
        if (bookkeeping_file(name)) return;
        saved_copy c = new_copy(std::move(name), key);
        if (ntfs_) {
            std::uint64_t sector = 0;
            // A listed file without a $DATA stream has nothing to keep (a folder
            // listed as a file, a damaged record): it is passed over.
            if (data_info_of_record(nv(), record, c.data_resident, c.data_flags, c.size, c.compressed_size, sector) ==
                data_info_no_data)
                return;
            // start keeps the low 32 bits of the record's sector, and record_sector the full
            // value.
            c.record_sector = sector;
            c.start = static_cast<std::uint32_t>(sector);
            c.record_number = record;
        } else {
            // On FAT, size comes from the entry's 32-bit field at offset 28, and record_sector is
            // the copy's first cluster converted to a sector.
            c.size = size;
            c.start = cluster;
            c.record_sector = cluster_first_sector(fat_.drive(), cluster);
        }
        p_.cat.saved_copy_list.push_back(std::move(c));
    }

    // Lists one restore point's files. False when stopped.
    bool list_restore_point(const restore_point_record& rp) {
        // Only this point's logs are parsed for it.
        p_.cat.change_log_list.clear();
        if (ntfs_) {
            std::vector<folder_entry>& files = p_.cat.folder_listing[2];
            list_ntfs_folder(nv(), rp.record_number, files);
            for (std::size_t j = files.size(); j-- > 0;) {
                examined();
                if (stopped()) return false;
                if (files[j].directory != 0) continue;
                // On NTFS the search key is the listed name converted byte by byte, with no
                // cluster or size.
                classify(files[j].name, ansi_utf16(files[j].name), 0, files[j].record_number, 0);
            }
            return true;
        }
        const std::vector<std::byte> dir = fat_folder(rp.start_cluster);
        for (std::size_t pos = 0; pos + dir_entry_size <= dir.size(); pos += dir_entry_size) {
            examined();
            if (stopped()) return false;
            const auto e = std::span<const std::byte>(dir).subspan(pos, dir_entry_size);
            const le_reader r(e);
            const std::uint8_t first = r.u8_or(0), attr = r.u8_or(11);
            if (attr == attr_long_name || (attr & attr_directory) || first == 0x00 || first == 0xE5) continue;
            std::string name;
            // The long name drives classification, but the key is always the 8.3 name decoded from
            // the OEM code page.
            if (!long_name_text(dir, pos, lfn_checksum_of_entry(e), name)) name = short_name_text(e);
            classify(std::move(name), short_name_utf16(e), entry_start_cluster(e, fat_.drive()), 0, r.u32_or(28));
        }
        return true;
    }

    // A cluster_size of 0 marks a log that cannot be read (no geometry, or a start cluster out of
    // range), and the caller skips it.
    change_log_source source_of(const change_log_entry& log) {
        change_log_source s;
        const CDriveRecord& d = *p_.vol.current_drive;
        if (ntfs_) {
            const auto g = geometry_of(p_.vol);
            if (!g) return s;
            const std::uint64_t record = log.record_number;
            // A log is never larger than its volume; a forged size (a sparse run
            // reads as zeros without failing) must not keep the parse going longer.
            s.clusters = std::min(clusters_of_record(nv(), record), g->total_sectors / g->sectors_per_cluster + 1);
            s.cluster_size = static_cast<std::size_t>(g->cluster_size);
            s.read_cluster = [this, record](std::uint64_t k, std::span<std::byte> into) {
                return read_record_cluster(nv(), record, k, into) == cluster_read_ok;
            };
            return s;
        }
        const std::uint32_t start = log.start_cluster;
        // Leaves the source empty, with cluster_size 0.
        if (start < d.first_cluster || start > d.max_cluster) return s;
        // The chain is followed once; each window then reads its clusters directly.
        auto chain = std::make_shared<std::vector<std::uint32_t>>();
        const std::uint16_t n = chain_length(fat_, start);
        std::uint32_t c = start;
        for (std::uint16_t k = 0; k < n; ++k) {
            chain->push_back(c);
            // chain_length bounds the loop, so a looping FAT cannot make it run forever. Each link
            // is masked to the FAT's entry width.
            c = next_cluster(fat_, c) & d.fat_entry_mask;
        }
        s.clusters = chain->size();
        s.cluster_size = d.cluster_size;
        // d refers to the current drive record, which must outlive every call.
        s.read_cluster = [this, chain, &d](std::uint64_t k, std::span<std::byte> into) {
            if (k >= chain->size()) return false;
            const std::uint32_t cl = (*chain)[static_cast<std::size_t>(k)];
            if (cl < d.first_cluster || cl > d.max_cluster) return false;
            // read_scan_sectors reports success as 0.
            return read_scan_sectors(fat_, cluster_first_sector(d, cl), d.sectors_per_cluster, into) == 0;
        };
        return s;
    }

    // Logs whose names begin with "CHANGE.LOG" sort last and the rest sort by length and name. The
    // backward walk of [change.log.1, change.log.2, CHANGE.LOG] therefore reads CHANGE.LOG, then
    // change.log.2, then change.log.1.
    int read_change_logs() {
        std::vector<change_log_entry>& logs = p_.cat.change_log_list;
        std::stable_sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
            const bool a_last = starts_with(a.name, "CHANGE.LOG"), b_last = starts_with(b.name, "CHANGE.LOG");
            if (a_last != b_last) return b_last;
            if (a_last) return false;
            return shorter_or_before(a.name, b.name);
        });
        std::vector<saved_copy>& copies = p_.cat.saved_copy_list;
        for (std::size_t i = logs.size(); i-- > 0;) {
            if (stopped()) return drop_lists();
            const change_log_source s = source_of(logs[i]);
            // parse_change_log's result is not checked; a log with no window is simply passed
            // over.
            if (s.cluster_size != 0) parse_change_log(copies, s, p_.fat.stop_requested, [this] { examined(); });
        }
        if (stopped()) return drop_lists();
        for (saved_copy& c : copies) {
            // Skip takes effect at once: nothing more is catalogued.
            if (stopped()) return drop_lists();
            // Only copies whose folder is known and whose Recycle Bin item is not pending are
            // catalogued here. The rest wait for earlier points or for the end of the store.
            if (c.state == copy_folder_known && !c.item_pending && !catalogue(c)) return harvest_out_of_memory;
        }
        // Removes what was catalogued, so it is not catalogued again at a later point.
        std::erase_if(copies, [](const saved_copy& c) { return c.state == copy_catalogued; });
        return harvest_done;
    }

    RestorePass& p_;
    bool ntfs_;
    FatVolume fat_;
    // Built at the first copy; only this pass changes the catalogue meanwhile.
    std::optional<saved_copy_index> index_;
};

}  // namespace

int harvest_restore_fat(RestorePass& pass) {
    harvest h(pass, false);
    h.start();
    // With no current drive the pass only resets the UI.
    if (pass.vol.current_drive == nullptr) return harvest_done;
    // bad_alloc from anywhere in the pass ends it with out_of_memory, without clearing the lists.
    try {
        return h.run_fat();
    } catch (const std::bad_alloc&) {
        return harvest_out_of_memory;
    }
}

int harvest_restore_ntfs(RestorePass& pass, std::uint64_t svi_record) {
    harvest h(pass, true);
    h.start();
    // Same as the FAT entry point, over the folder of svi_record.
    if (pass.vol.current_drive == nullptr) return harvest_done;
    try {
        return h.run_ntfs(svi_record);
    } catch (const std::bad_alloc&) {
        return harvest_out_of_memory;
    }
}

}  // namespace kestrova::restore
