/*
 * Walks the directory tree of a FAT volume and inserts catalogue records for deleted files and
 * folders, live folders, and live files found inside deleted folders, each right after the folder
 * being listed. walk_folder builds a Walker. The Walker lists one folder with list_folder, where
 * read_directory gathers the folder's clusters and each 32-byte entry is tested, filled into
 * cat_.working_record and inserted. It then descends into the child folders just inserted, using
 * an explicit stack. The same code serves the second scan, switched by FatState::second_scan_mode:
 * there only a candidate folder's first cluster is read, and the visited map stops clusters from
 * being listed twice. Counters, the record template, the restore-copy list and the looping-folder
 * report are shared through FatState and CatalogueState.
 */
#include "fat/first_scan.hpp"

#include "fat/dir_entry.hpp"
#include "platform/code_page.hpp"
#include "platform/le_reader.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova {

// Shifts ASCII lower case, and 0xE0-0xFE except 0xF7, down by 0x20. Four single bytes map to the
// values shown. Every other byte is returned unchanged.
unsigned char ansi_upper(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
    switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
    }
}

// The root (index 0), an index past the end, and a record with no parent all give 0.
std::size_t parent_index(const Catalogue& catalogue, std::size_t i) {
    if (i == 0 || i >= catalogue.size()) return 0;
    return catalogue.parent_index(i).value_or(0);
}

// Refuses a cluster that is past the volume, that is the listed folder's own start, that lies in
// the FAT32 root chain, or that lies in any cluster of an open ancestor's chain. This keeps the
// walk from entering a folder that is already open, for example through a copied ".." entry. While
// the root is listed (i is 0), every in-range cluster is accepted.
int folder_cluster_is_new(FatVolume& v, std::uint32_t cluster, std::size_t i,
                          std::span<const std::size_t> ancestors) {
    const CDriveRecord& d = v.drive();
    const std::uint32_t c = cluster & d.fat_entry_mask;
    if (c > d.cluster_limit - 1) return 0;
    if (i == 0) return 1;
    const Catalogue& cat = *v.cat.catalogue;
    if (cat.at(i).start_position == c) return 0;
    if (d.is_fat32()) {
        std::uint32_t k = d.root_cluster;
        for (std::uint32_t n = 0; n < v.fat.root_chain_length; ++n) {
            if ((k & d.fat_entry_mask) == c) return 0;
            k = next_cluster(v, k);
        }
    }
    for (std::size_t j : ancestors) {
        if (j == 0) continue;
        const CCatalogueRecord& r = cat.at(j);
        if (r.start_position == c) return 0;
        std::uint32_t k = static_cast<std::uint32_t>(r.start_position);
        // n starts at 1 because the first cluster was compared just above. Each step follows one
        // link.
        for (std::int32_t n = 1; n < r.folder_chain_length; ++n) {
            k = next_cluster(v, k);
            if ((k & d.fat_entry_mask) == c) return 0;
        }
    }
    return 1;
}

namespace {

// Folder i's ancestors below the root, found by depth: a search back through the
// catalogue, done once for the folder a walk starts at; below it the walk keeps them
// on its stack.
std::vector<std::size_t> ancestors_of(const Catalogue& cat, std::size_t i) {
    // Nearest parent first. The root is never included.
    std::vector<std::size_t> chain;
    for (std::size_t j = parent_index(cat, i); j > 0; j = parent_index(cat, j)) chain.push_back(j);
    return chain;
}

struct entry_view {
    std::span<const std::byte> bytes;
    le_reader r;
    explicit entry_view(std::span<const std::byte> b) : bytes(b), r(b) {}
    std::uint8_t first() const { return r.u8_or(0); }
    std::uint8_t attr() const { return r.u8_or(11); }
    std::uint32_t size() const { return r.u32_or(28); }
    bool directory() const { return (attr() & attr_directory) != 0; }
    bool volume() const { return (attr() & attr_volume) != 0; }
};

// The name of a live folder: its long-name entries backwards with sequence numbers
// 1, 2, 3, ... (with or without 0x40), no checksum test.
std::string live_folder_long_name(std::span<const std::byte> dir, std::size_t p, std::u16string& wide) {
    std::string out;
    wide.clear();
    le_reader r(dir);
    std::uint8_t expected = 1;
    std::size_t q = p;
    while (q >= dir_entry_size) {
        q -= dir_entry_size;
        const std::uint8_t seq = r.u8_or(q);
        if (r.u8_or(q + 11) != attr_long_name || (seq != expected && seq != (expected | 0x40))) break;
        static constexpr std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t off : offsets) {
            const char16_t unit = r.u16_or(q + off);
            if (unit == 0) break;
            append_lfn_char(out, unit);
            wide.push_back(unit);
        }
        if (seq & 0x40) break;
        ++expected;
    }
    return out;
}

// Which child folders the walk lists. Two deleted folders can name one cluster (a
// folder deleted, its cluster given to another folder, that one deleted too); both
// are listed, each with what the cluster holds now. A hostile volume can name one
// cluster from many entries on many levels, and listing it once per path would grow
// exponentially with the depth. So a cluster is listed once per folder listing
// (sibling entries that name it again are passed over) and at most
// `per_cluster` times in one walk: the walk stays linear in the volume's entries.
class ListingBudget {
public:
    static constexpr std::size_t per_cluster = 4;

    // Whether the child of the folder listed at catalogue index `parent` that starts
    // at `cluster` is listed; counts it when it is. The walk visits the catalogue in
    // order and inserts only behind the folder it lists, so a listed folder's index
    // names that one listing for the whole walk.
    bool may_list(std::size_t parent, std::uint64_t cluster) {
        // The first lookup of a cluster creates its empty list. Example: a fifth distinct parent
        // that names the same cluster is refused.
        std::vector<std::size_t>& parents = listed_under_[cluster];
        if (parents.size() >= per_cluster) return false;
        if (std::find(parents.begin(), parents.end(), parent) != parents.end()) return false;
        parents.push_back(parent);
        return true;
    }

private:
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> listed_under_;
};

class Walker {
public:
    // Holds only references into the FatWalk, apart from the ancestor stack, so a Walker lives for
    // one walk.
    explicit Walker(FatWalk& w) : w_(w), v_(w.v), d_(w.v.drive()), f_(w.v.fat), cat_(w.v.cat) {}

    int walk(std::size_t i, std::int32_t d);

private:
    struct listing {
        int code = walk_done;
        bool descend = false;
    };
    struct frame {
        std::size_t i;
        std::int32_t d;
        std::size_t j;
    };

    listing list_folder(std::size_t i, std::int32_t d);
    int read_directory(std::size_t i, std::vector<std::byte>& dir);
    bool first_cluster_valid(std::span<const std::byte> cluster, std::int32_t in_deleted_folder);
    void collect_restore_copies(std::uint32_t restore_cluster);
    // `wide`: the long name's UTF-16 units when the long name was taken, else empty.
    std::string deleted_name(std::span<const std::byte> dir, std::size_t p, entry_view e, std::u16string& wide);
    // Inserts working_record after r; false with `code` when memory ran out.
    bool insert(std::size_t& r, int code, int& result);
    void show_counters(std::size_t p);
    void note_looping_folder(std::size_t i);
    void child_done(std::size_t i, std::size_t j);
    // Without hooks the sweep value is 0, so map entry 0 is set, which is not a data cluster.
    void mark_visited(std::uint32_t cluster) {
        auto& map = f_.visited_map;
        if (cluster < map.size()) map[cluster] = 1;
        const std::uint32_t sweep = w_.hooks ? w_.hooks->sweep_cluster() : 0;
        if (sweep < map.size()) map[sweep] = 1;
    }

    FatWalk& w_;
    FatVolume& v_;
    // Ancestors of the folder being listed (the walk's stack of open folders).
    std::vector<std::size_t> ancestors_;
    const CDriveRecord& d_;
    FatState& f_;
    CatalogueState& cat_;
};

// The hooks bracket the catalogue change. A nonzero code from on_out_of_memory is handed back
// through result. Otherwise r moves onto the new record, so the next insert lands after it and
// records keep directory order.
bool Walker::insert(std::size_t& r, int code, int& result) {
    if (w_.hooks) w_.hooks->before_change();
    const int rc = on_out_of_memory(code, [&] { cat_.insert_working_after(r); });
    if (w_.hooks) w_.hooks->after_change();
    if (rc != 0) {
        result = rc;
        return false;
    }
    f_.anything_inserted = 1;
    ++r;
    return true;
}

// Keeps the path of the first few folders (catalogue names joined by "/"), the
// count of all: a path costs a search back through the catalogue.
void Walker::note_looping_folder(std::size_t i) {
    // Indexes are collected from i up to the root, then reversed, so the path reads from the top
    // down. For the root (i is 0) the path is "".
    static constexpr std::size_t paths_kept = 5;
    ++f_.looping_folder_count;
    if (f_.looping_folders.size() >= paths_kept) return;
    const Catalogue& cat = *cat_.catalogue;
    std::vector<std::size_t> chain;
    for (std::size_t j = i; j > 0; j = parent_index(cat, j)) chain.push_back(j);
    std::string path;
    for (auto j = chain.rbegin(); j != chain.rend(); ++j) {
        if (!path.empty()) path += '/';
        path += cat.at(*j).name;
    }
    f_.looping_folders.push_back(std::move(path));
}

// records_scanned only grows when a listing ends, so the entries read so far in this listing are
// added for display.
void Walker::show_counters(std::size_t p) {
    w_.ui.set_first_value(std::to_string(f_.records_scanned + p / dir_entry_size));
    w_.ui.set_second_value(std::to_string(f_.deleted_files_found));
}

// k counts used short entries (first byte not 0, not long-name). A cluster with none is refused.
// The second scan also demands a used first entry, and no used entry after a free short slot. Then
// the cluster is refused once defective entries exceed half of k or reach 3. Example: with k = 4,
// the third defective entry refuses it; with k = 3, the second does.
bool Walker::first_cluster_valid(std::span<const std::byte> cluster, std::int32_t in_deleted_folder) {
    const std::size_t entries = cluster.size() / dir_entry_size;
    std::size_t k = 0;
    for (std::size_t e = 0; e < entries; ++e) {
        entry_view ev(cluster.subspan(e * dir_entry_size, dir_entry_size));
        if (ev.first() != 0 && ev.attr() != attr_long_name) ++k;
    }
    if (k == 0) return false;
    if (f_.second_scan_mode) {
        if (entries == 0 || entry_view(cluster.first(dir_entry_size)).first() == 0) return false;
        for (std::size_t e = 1; e < entries; ++e) {
            entry_view prev(cluster.subspan((e - 1) * dir_entry_size, dir_entry_size));
            entry_view cur(cluster.subspan(e * dir_entry_size, dir_entry_size));
            if (cur.first() != 0 && prev.first() == 0 && prev.attr() != attr_long_name) return false;
        }
    }
    std::size_t defective = 0;
    for (std::size_t e = 0; e < entries; ++e) {
        auto bytes = cluster.subspan(e * dir_entry_size, dir_entry_size);
        entry_view ev(bytes);
        if (ev.first() == 0 || ev.attr() == attr_long_name) continue;
        if (entry_defect_score(v_, bytes, in_deleted_folder) != 0) {
            ++defective;
            if (defective > k / 2 || defective >= 3) return false;
        }
    }
    return true;
}

// Reads folder i's directory into dir. Returns -1 when the listing may go on, else
// the walk's result.
int Walker::read_directory(std::size_t i, std::vector<std::byte>& dir) {
    // In the second scan even index 0 is read as an ordinary folder chain.
    const bool root = i == 0 && !f_.second_scan_mode;
    // The FAT12/16 root is a fixed region of root_dir_sectors, read in one classic request.
    if (root && !d_.is_fat32()) {
        try {
            dir.assign(std::size_t{d_.root_dir_sectors} * d_.bytes_per_sector, std::byte{0});
        } catch (const std::bad_alloc&) {
            return walk_done;
        }
        SectorRequest r;
        r.drive_number = v_.vol.drive_number_classic;
        r.set_start(d_.root_dir_start);
        r.count = static_cast<std::uint16_t>(d_.root_dir_sectors);
        r.buffer = dir;
        r.device = &v_.vol.scan_handle;
        const int rc = read_sectors(r, d_.bytes_per_sector);
        v_.vol.note_read(rc, d_.root_dir_start, d_.root_dir_sectors, d_.bytes_per_sector);
        return rc == 0 ? -1 : walk_done;
    }

    std::uint32_t n = 0;
    std::uint32_t c = 0;
    const CCatalogueRecord folder = cat_.catalogue->at(i);
    if (root) {
        n = f_.root_chain_length;
        if (n == 0) return walk_no_chain;
        // The template's parent fields are set here, so every record this listing inserts points
        // back to this folder.
        cat_.record_template.parent_sector = d_.root_dir_start;
        cat_.record_template.parent_cluster = d_.root_cluster;
        c = d_.root_cluster;
    } else {
        n = static_cast<std::uint32_t>(std::max(folder.folder_chain_length, 0));
        // The second scan refuses candidates whose chain is longer than 50 clusters.
        if (f_.second_scan_mode && n > 50) return walk_no_chain;
        if (n == 0) return walk_no_chain;
        cat_.record_template.parent_sector = static_cast<std::uint32_t>(folder.record_sector);
        cat_.record_template.parent_cluster = static_cast<std::uint32_t>(folder.start_position);
        c = static_cast<std::uint32_t>(folder.start_position);
    }
    try {
        dir.assign(std::size_t{n} * d_.cluster_size, std::byte{0});
    } catch (const std::bad_alloc&) {
        return root ? walk_oom_root_buffer : walk_oom_folder_buffer;
    }
    // A failed read ends the walk with its own code on FAT32 and with walk_done otherwise.
    const int read_failed = d_.is_fat32() ? walk_fat32_read_failed : walk_done;
    std::uint32_t index = 0;
    while (c >= d_.first_cluster && c <= d_.max_cluster) {
        if (index + 1 > n) {
            // A chain that comes back to one of its clusters is listed up to the loop,
            // every cluster once; the walk says so. A longer chain than n is not read.
            const chain_extent extent =
                measure_chain(v_, root ? d_.root_cluster : static_cast<std::uint32_t>(folder.start_position));
            // A chain longer than n is listed only when measure_chain shows a loop with exactly n
            // distinct clusters. Then every cluster has already been read once.
            if (!extent.loops || extent.clusters != n) return walk_done;
            note_looping_folder(i);
            break;
        }
        // A non-root folder's first cluster is read at the record's stored sector, and later
        // clusters at their computed sectors.
        const std::uint64_t sector = (!root && index == 0) ? folder.record_sector : cluster_first_sector(d_, c);
        auto slot = std::span<std::byte>(dir).subspan(std::size_t{index} * d_.cluster_size, d_.cluster_size);
        if (read_scan_sectors(v_, sector, d_.sectors_per_cluster, slot) != 0) return read_failed;
        if (!root && index == 0) {
            if (!first_cluster_valid(slot, cat_.record_template.in_deleted_folder)) return walk_done;
            // The second scan keeps only the first cluster once it is valid.
            if (f_.second_scan_mode) break;
        }
        ++index;
        c = next_cluster(v_, c);
    }
    return -1;
}

// Reads the _RESTORE chain and takes its first entry whose name starts with "TEMP". That entry's
// start cluster is stored, and then its chain is read. For each used short entry there that is not
// a folder, the bytes from offset 14 and the start cluster go to restore_copy_list, which
// start_cluster_plausible matches against. A chain length of 0, or a failed allocation, collects
// nothing.
void Walker::collect_restore_copies(std::uint32_t restore_cluster) {
    auto read_whole_chain = [&](std::uint32_t cluster, std::vector<std::byte>& buf) {
        const std::uint16_t n = chain_length(v_, cluster);
        if (n == 0) return false;
        try {
            buf.assign(std::size_t{n} * d_.cluster_size, std::byte{0});
        } catch (const std::bad_alloc&) {
            return false;
        }
        read_chain(v_, cluster, buf);
        return true;
    };
    std::vector<std::byte> restore;
    if (!read_whole_chain(restore_cluster, restore)) return;
    le_reader rr(restore);
    for (std::size_t q = 0; q + dir_entry_size <= restore.size(); q += dir_entry_size) {
        if (!rr.matches(q, "TEMP")) continue;
        std::vector<std::byte> temp;
        const std::uint32_t temp_cluster = entry_start_cluster(std::span(restore).subspan(q, dir_entry_size), d_);
        f_.restore_temp_cluster = temp_cluster;
        if (!read_whole_chain(temp_cluster, temp)) return;
        for (std::size_t t = 0; t + dir_entry_size <= temp.size(); t += dir_entry_size) {
            auto e = std::span<const std::byte>(temp).subspan(t, dir_entry_size);
            entry_view ev(e);
            if (ev.first() == 0 || ev.first() == 0xE5 || ev.directory() || ev.attr() == attr_long_name) continue;
            restore_copy_record rec;
            for (std::size_t b = 0; b < rec.entry_tail.size(); ++b) rec.entry_tail[b] = ev.r.u8_or(14 + b);
            rec.start_cluster = entry_start_cluster(e, d_);
            cat_.restore_copy_list.push_back(rec);
            f_.restore_copy_list_present = 1;
        }
        return;
    }
}

// A deleted short entry has lost its first name byte, so that byte is recovered from the long-name
// entry before it. Candidate bytes are put in name[0] and checked against the checksum stored
// there. Example: a long name "readme.txt" tries 'R'; if the checksum matches, the short name
// shows as "README.TXT". Without proof the first character becomes '?'. The proven checksum also
// lets long_name_text collect the long name, which the deleted short entry's own bytes would not
// match.
std::string Walker::deleted_name(std::span<const std::byte> dir, std::size_t p, entry_view e, std::u16string& wide) {
    wide.clear();
    std::string t = short_name_text(e.bytes);
    bool matched = false;
    std::uint8_t checksum = 0;
    le_reader r(dir);
    if (p >= dir_entry_size && r.u8_or(p - dir_entry_size + 11) == attr_long_name) {
        const std::size_t lfn = p - dir_entry_size;
        const std::uint8_t stored = r.u8_or(lfn + 13);
        std::array<std::byte, 11> name{};
        std::copy_n(e.bytes.begin(), 11, name.begin());
        // The short name's first byte if it was made from the long-name character u:
        // its display form (ANSI) and the byte the checksum covers.
        struct first_char {
            unsigned char display = 0, check = 0;
        };
        const auto from_unit = [](char16_t u) {
            first_char c;
            if (u <= 0x00FF) {
                c.display = ansi_upper(static_cast<unsigned char>(u));
                // The short name holds the character upper-cased in the OEM code page
                // ("ü" gives "Ü", 0x9A), so that is what its checksum covers.
                const std::string oem = platform::ansi_to_oem(std::string(1, static_cast<char>(u)));
                c.check = platform::oem_upper(oem.empty() ? '_' : static_cast<unsigned char>(oem[0]));
            } else {
                const std::string b = platform::wide_char_to_ansi(u);
                // Units above 0xFF use the first ANSI byte both for display and for the checksum,
                // or '_' when the conversion gives nothing.
                c.display = c.check = b.empty() ? '_' : static_cast<unsigned char>(b[0]);
            }
            return c;
        };
        const auto proves = [&](const first_char& c) {
            name[0] = static_cast<std::byte>(c.check);
            return lfn_checksum(name) == stored;
        };
        const first_char guess = from_unit(r.u16_or(lfn + 1));
        std::optional<first_char> proven;
        if (proves(guess)) {
            proven = guess;
        } else {
            // The short name need not keep the long name's first character: short names
            // drop leading dots and blanks (".BigMamma.swp" is BIGMAM~1.SWP) and write
            // "_" for a character 8.3 names cannot hold ("+plus.txt" is _PLUS~1.TXT).
            // Those first bytes are tried too. The checksum differs for every first
            // byte (each step of it is a bijection), so at most one candidate gives
            // it: that one proves the first character, and the long name is kept.
            static constexpr std::size_t units[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            std::vector<first_char> others;
            for (std::size_t off : units) {
                const char16_t u = r.u16_or(lfn + off);
                if (u == 0) break;
                if (u == u'.' || u == u' ') continue;
                others.push_back(from_unit(u));
                break;
            }
            // '_' is always tried last.
            others.push_back({'_', '_'});
            for (const first_char& c : others)
                if (!proven && proves(c)) proven = c;
        }
        if (proven) {
            name[0] = static_cast<std::byte>(proven->check);
            checksum = lfn_checksum(name);
            if (!t.empty()) t[0] = static_cast<char>(proven->display);
            matched = true;
        }
    }
    if (!matched && !t.empty()) t[0] = '?';
    if (matched && f_.find_long_names) {
        std::string long_name;
        if (long_name_text(dir, p, checksum, long_name, &wide))
            t = long_name;
        else
            wide.clear();
    }
    return t;
}

Walker::listing Walker::list_folder(std::size_t i, std::int32_t d) {
    listing out;
    // A stop request ends the listing at once unless the second scan is running.
    if (f_.stop_requested.load() && !f_.second_scan_running) return out;
    // Both fields are per listing: anything_inserted decides whether the walk descends, and the
    // estimate feeds the test for impossibly large folders.
    f_.anything_inserted = 0;
    f_.folder_cluster_estimate = 0;
    const CCatalogueRecord folder = cat_.catalogue->at(i);
    cat_.record_template.in_deleted_folder = folder.kind == kind_deleted_folder ? 1 : 0;
    if (d_.fs_name != "FAT12" && d_.fs_name != "FAT16" && d_.fs_name != "FAT32") return out;

    std::vector<std::byte> dir;
    const int read = read_directory(i, dir);
    if (read != -1) {
        out.code = read;
        return out;
    }

    const std::int32_t in_deleted = cat_.record_template.in_deleted_folder;
    // Counters are shown only below the top level, and only in the first scan.
    const bool show = d != 0 && !f_.second_scan_mode;
    std::u16string wide;  // the UTF-16 units of the entry's long name
    std::size_t r = i;
    std::size_t p = 0;
    bool end_seen = false;
    int extra = 0;
    for (; p + dir_entry_size <= dir.size(); p += dir_entry_size) {
        w_.ui.repaint();
        if ((p / dir_entry_size) % 100 == 0 && show) show_counters(p);
        if (f_.stop_requested.load() && !f_.second_scan_running) break;
        // After the first end marker (first byte 0) the listing goes on: nine more entries are
        // examined, and the tenth stops it.
        if (end_seen) {
            if (extra == 9) break;
            ++extra;
        }
        const auto bytes = std::span<const std::byte>(dir).subspan(p, dir_entry_size);
        entry_view e(bytes);
        le_reader dr(dir);
        const bool prev_is_lfn = p >= dir_entry_size && dr.u8_or(p - dir_entry_size + 11) == attr_long_name;

        if (e.first() == 0x00) {
            end_seen = true;
            continue;
        }
        if (e.attr() != attr_long_name) {
            // Volume labels are skipped. A short entry with any defect is dropped. Long-name
            // entries are not scored.
            if (e.volume() && !e.directory()) continue;
            if (entry_defect_score(v_, bytes, in_deleted) != 0) continue;
        }
        const std::uint32_t c = entry_start_cluster(bytes, d_);

        if (e.first() == 0xE5) {
            // Deleted long-name entries are read only through deleted_name.
            if (e.attr() == attr_long_name) continue;
            CCatalogueRecord& rec = cat_.working_record;
            if (e.directory() || e.volume()) {
                // 42 is a nonzero size, so a folder starting at cluster 0 fails
                // start_cluster_free. The cluster must also not belong to an open folder.
                if (!start_cluster_free(v_, c, 42) || !folder_cluster_is_new(v_, c, i, ancestors_)) continue;
                // The second scan skips clusters already listed or marked as deleted folders.
                if (f_.second_scan_mode && !cluster_unvisited(v_, c)) continue;
                cat_.start_working_record();
                rec.kind = kind_deleted_folder;
                rec.name = deleted_name(dir, p, e, wide);
                rec.unicode_name = platform::unicode_name_if_lost(wide, rec.name);
                rec.attributes = e.attr();
                rec.times = fat_entry_times(bytes);
                rec.depth = d + 1;
                rec.size = 42;
                rec.start_position = c;
                rec.record_sector = cluster_first_sector(d_, c);
                rec.folder_chain_length = chain_length(v_, c);
                if (!insert(r, walk_oom_deleted_folder, out.code)) return out;
                if (f_.second_scan_mode) mark_visited(c);
            } else {
                // A file's start cluster must be free, or belong to a restore copy. In that case
                // owner_latch makes contiguous_run_in_use answer 0.
                if (!start_cluster_plausible(v_, c, e.size(), bytes)) continue;
                // Empty files are kept only when the menu option is set.
                if (e.size() == 0 && !f_.include_empty_files) continue;
                const std::uint8_t in_use = static_cast<std::uint8_t>(contiguous_run_in_use(v_, c, e.size()));
                cat_.start_working_record();
                rec.kind = kind_deleted_file;
                rec.name = deleted_name(dir, p, e, wide);
                rec.unicode_name = platform::unicode_name_if_lost(wide, rec.name);
                rec.attributes = e.attr();
                rec.times = fat_entry_times(bytes);
                rec.depth = d + 1;
                rec.size = e.size();
                rec.start_position = c;
                rec.record_sector = cluster_first_sector(d_, c);
                rec.start_in_use = in_use;
                ++f_.deleted_files_found;
                if (!insert(r, walk_oom_deleted_file, out.code)) return out;
            }
            continue;
        }

        // Live entry.
        if (i == 0) {
            const std::uint8_t sum = lfn_checksum_of_entry(bytes);
            if (prev_is_lfn && dr.u8_or(p - dir_entry_size + 13) == sum) {
                std::string long_name;
                if (long_name_text(dir, p, sum, long_name) && long_name == "System Volume Information")
                    f_.svi_cluster = c;
            }
            if (e.r.matches(0, "_RESTORE")) collect_restore_copies(c);
        }
        // Live entries that start past the volume are skipped.
        if (c > d_.cluster_limit - 1) continue;
        CCatalogueRecord& rec = cat_.working_record;
        if (e.directory() && !e.volume()) {
            // The "." and ".." entries are skipped.
            if (e.r.matches(0, ". ") || e.r.matches(0, ".. ")) continue;
            if (!folder_cluster_is_new(v_, c, i, ancestors_)) continue;
            if (f_.second_scan_mode && !cluster_unvisited(v_, c)) continue;
            cat_.start_working_record();
            // A folder inside a deleted folder is recorded as deleted too.
            rec.kind = folder.kind == kind_deleted_folder ? kind_deleted_folder : kind_folder_in_use;
            const std::uint8_t seq = prev_is_lfn ? dr.u8_or(p - dir_entry_size) : 0;
            std::string name;
            wide.clear();
            // The long name is used only when the entry just before has sequence 1 or 0x41,
            // meaning the first part or the only part. No checksum is tested.
            if (prev_is_lfn && (seq == 1 || seq == 0x41)) name = live_folder_long_name(dir, p, wide);
            rec.name = (prev_is_lfn && (seq == 1 || seq == 0x41)) ? name : short_name_text(bytes);
            rec.unicode_name = platform::unicode_name_if_lost(wide, rec.name);
            rec.attributes = e.attr();
            rec.times = fat_entry_times(bytes);
            rec.depth = d + 1;
            rec.start_position = c;
            rec.record_sector = cluster_first_sector(d_, c);
            rec.folder_chain_length = chain_length(v_, c);
            if (!insert(r, walk_oom_live_folder, out.code)) return out;
            if (f_.second_scan_mode) mark_visited(c);
        } else if (!e.directory() && e.attr() != attr_long_name) {
            // Live files are recorded only inside deleted folders, where they count as deleted
            // files.
            if (folder.kind != kind_deleted_folder) continue;
            f_.folder_cluster_estimate += double(e.size()) / (double(d_.bytes_per_sector) * d_.sectors_per_cluster);
            // Example: with 4096-byte clusters and a limit of 1000, files totalling more than
            // 4096000 bytes in one non-root folder remove everything this listing inserted
            // (indexes i+1 to r) and end the listing.
            if (double(static_cast<std::uint32_t>(d_.cluster_limit)) < f_.folder_cluster_estimate && i != 0) {
                // More data than the volume holds: the "folder" is garbage.
                if (w_.hooks) w_.hooks->before_change();
                // Records are removed from the highest index down, so the indexes still to remove
                // do not shift.
                for (std::size_t k = r; k > i; --k) {
                    cat_.remove_record(k);
                    --cat_.record_count;
                }
                if (w_.hooks) w_.hooks->after_change();
                r = i;
                f_.anything_inserted = 0;
                break;
            }
            if (!start_cluster_plausible(v_, c, e.size(), bytes)) continue;
            const std::uint8_t in_use = static_cast<std::uint8_t>(contiguous_run_in_use(v_, c, e.size()));
            cat_.start_working_record();
            rec.kind = kind_deleted_file;
            rec.name = short_name_text(bytes);
            const std::uint8_t sum = lfn_checksum_of_entry(bytes);
            if (prev_is_lfn && dr.u8_or(p - dir_entry_size + 13) == sum && f_.find_long_names) {
                std::string long_name;
                if (long_name_text(dir, p, sum, long_name, &wide)) {
                    rec.name = long_name;
                    rec.unicode_name = platform::unicode_name_if_lost(wide, rec.name);
                }
            }
            rec.attributes = e.attr();
            rec.times = fat_entry_times(bytes);
            rec.depth = d + 1;
            rec.size = e.size();
            rec.start_position = c;
            rec.record_sector = cluster_first_sector(d_, c);
            rec.start_in_use = in_use;
            ++f_.deleted_files_found;
            if (!insert(r, walk_oom_live_file, out.code)) return out;
        }
    }

    // p is where the loop stopped, so every entry examined is counted.
    f_.records_scanned += p / dir_entry_size;
    if (show) show_counters(0);

    // After the top-level listing, a closing record is added and the folders among records 1 to
    // record_count are counted. The bars get that count (at least 1) as their range, and walk
    // steps them once per top-level folder.
    if (d == 0) {
        cat_.start_working_record();
        cat_.working_record.name = name_last_d;
        cat_.working_record.depth = depth_last_d;
        if (!insert(r, walk_oom_last_d, out.code)) return out;
        std::int32_t folders = 0;
        cat_.catalogue->for_each(1, static_cast<std::size_t>(cat_.record_count) + 1,
                                 [&](std::size_t, const CCatalogueRecord& rec) {
                                     if ((rec.attributes & attr_directory) && !(rec.attributes & attr_volume)) ++folders;
                                     return true;
                                 });
        f_.folder_count = folders;
        const std::uint32_t range = static_cast<std::uint32_t>(std::max(folders, 1));
        w_.ui.set_bar_range(0, range);
        w_.ui.set_bar_position(0);
        w_.ui.set_progress_range(0, range);
        w_.ui.set_progress_position(0);
        w_.ui.set_status_text("Searching deleted files...");
        w_.ui.set_first_caption("Records scanned:");
        w_.ui.set_second_caption("Deleted files found:");
    }

    // At depth 1 the second scan reports whether the candidate gave any records.
    if (f_.second_scan_mode && d == 1 && !f_.anything_inserted) {
        out.code = walk_candidate_empty;
        return out;
    }
    out.descend = f_.anything_inserted != 0;
    out.code = (f_.second_scan_mode && d == 1) ? walk_candidate_listed : walk_done;
    return out;
}

// Deleted content moves up one level: the parent is flagged, and a parent that is not a deleted
// folder becomes kind_folder_in_use. A child without deleted content is marked empty_folder.
void Walker::child_done(std::size_t i, std::size_t j) {
    Catalogue& cat = *cat_.catalogue;
    if (cat.at(j).has_deleted_content == 1) {
        CCatalogueRecord& folder = cat.at(i);
        folder.has_deleted_content = 1;
        if (folder.kind != kind_deleted_folder) folder.kind = kind_folder_in_use;
    } else {
        cat.at(j).empty_folder = 1;
    }
}

// The recursion of the walk over child folders, kept on an explicit stack so that a
// hostile, very deep tree cannot exhaust the thread's stack.
int Walker::walk(std::size_t i0, std::int32_t d0) {
    Catalogue& cat = *cat_.catalogue;
    // With reuse_start_ancestors, the ancestors of the first depth-1 start are computed once and
    // kept in the FatWalk for later depth-1 starts.
    if (w_.reuse_start_ancestors && w_.start_ancestors && cat.at(i0).depth == 1) {
        ancestors_ = *w_.start_ancestors;
    } else {
        ancestors_ = ancestors_of(cat, i0);
        if (w_.reuse_start_ancestors && cat.at(i0).depth == 1) w_.start_ancestors = ancestors_;
    }
    const listing top = list_folder(i0, d0);
    if (!top.descend) return top.code;
    // ancestors_ follows the stack: the open folders' indexes. Records are only
    // inserted after the folder being listed, so these indexes never shift.
    ancestors_.push_back(i0);
    // A frame holds the folder i, its depth d, and j, the next catalogue index to inspect. A
    // folder's subtree is the run of records after it with a depth greater than d, and the walk
    // leaves the folder at the first record that is not.
    std::vector<frame> stack{{i0, d0, i0 + 1}};
    ListingBudget listings;
    int result = top.code;
    while (!stack.empty()) {
        frame& f = stack.back();
        const bool in_subtree = f.j < cat.size() && cat.at(f.j).depth >= f.d + 1;
        if (!in_subtree) {
            const frame done = f;
            stack.pop_back();
            ancestors_.pop_back();
            if (!stack.empty()) {
                child_done(stack.back().i, done.i);
                // Inspection resumes just after the finished child. Its descendants are deeper and
                // are stepped over one by one.
                stack.back().j = done.i + 1;
            }
            continue;
        }
        const CCatalogueRecord& rec = cat.at(f.j);
        if (rec.depth != f.d + 1) {
            ++f.j;  // inside a child's subtree
            continue;
        }
        // A child that is not a folder is a deleted file, so the folder has deleted content.
        if (!((rec.attributes & attr_directory) && !(rec.attributes & attr_volume))) {
            CCatalogueRecord& folder = cat.at(f.i);
            folder.has_deleted_content = 1;
            if (folder.kind != kind_deleted_folder) folder.kind = kind_folder_in_use;
            ++f.j;
            continue;
        }
        if (f.d == 0 && !f_.second_scan_mode) {
            w_.ui.step_bar();
            w_.ui.step_progress();
        }
        if (f_.second_scan_mode) {
            // A sweep stop closes only the current level.
            if (f_.sweep_stop.load() || f_.sweep_stop_at_exit.load()) {
                // This level answers 0 at once; its parent goes on.
                const frame done = f;
                stack.pop_back();
                ancestors_.pop_back();
                if (stack.empty()) return walk_done;
                child_done(stack.back().i, done.i);
                stack.back().j = done.i + 1;
                continue;
            }
            if (w_.hooks) w_.hooks->show_folder_cluster(static_cast<std::uint32_t>(rec.start_position));
        }
        const std::size_t j = f.j;
        const std::int32_t child_depth = f.d + 1;
        // A folder not listed stays empty and is removed with the other empty folders.
        if (!listings.may_list(f.i, rec.start_position)) {
            child_done(stack.back().i, j);
            stack.back().j = j + 1;
            continue;
        }
        // A child that inserted nothing is finished at once. Otherwise its frame is pushed and its
        // own children come next.
        const listing child = list_folder(j, child_depth);
        if (child.descend) {
            stack.push_back({j, child_depth, j + 1});
            ancestors_.push_back(j);
        } else {
            child_done(stack.back().i, j);
            stack.back().j = j + 1;
        }
    }
    return result;
}

}  // namespace

// Empty when no folder looped. One folder with a kept path gets the single form. Otherwise up to
// five kept paths are listed, plus the rest as a count. Example: 7 folders with 5 paths end in
// "and 2 more".
std::string looping_folders_text(char letter, const FatState& fat) {
    if (fat.looping_folder_count == 0) return {};
    const auto named = [](const std::string& path) {
        return path.empty() ? std::string("the root folder") : "the folder \"" + path + "\"";
    };
    std::string text(1, letter);
    if (fat.looping_folder_count == 1 && !fat.looping_folders.empty())
        return text + ": the cluster chain of " + named(fat.looping_folders.front()) +
               " loops back on itself (a damaged file allocation table). It was read up to the loop, every "
               "cluster once; entries stored after the damaged link are missing from the results.";
    text += ": the cluster chains of " + std::to_string(fat.looping_folder_count) +
            " folders loop back on themselves (a damaged file allocation table): ";
    for (std::size_t k = 0; k < fat.looping_folders.size(); ++k)
        text += (k ? ", " : "") + named(fat.looping_folders[k]);
    if (fat.looping_folder_count > fat.looping_folders.size())
        text += " and " + std::to_string(fat.looping_folder_count - fat.looping_folders.size()) + " more";
    return text +
           ". Each was read up to its loop, every cluster once; entries stored after the damaged links are "
           "missing from the results.";
}

// Each call builds a new Walker, so the ancestor stack and the listing budget start empty. Only
// w.start_ancestors carries over between calls.
int walk_folder(FatWalk& w, std::size_t i, std::int32_t d) {
    Walker walker(w);
    return walker.walk(i, d);
}

}  // namespace kestrova
