/*
 * Reads and follows the file allocation table of the current drive. load_fat runs first: for
 * FAT12/16 it fills FatState::fat_table, and for FAT32 it only sizes a one-sector buffer.
 * fat_entry then answers lookups from the table, or by reading the needed FAT32 sector through
 * read_scan_sectors and keeping the last sector read. measure_chain, read_chain and the
 * start-cluster tests for deleted items all go through fat_entry, so after three FAT read errors
 * every lookup gives 0 and clusters look free. init_visited_map fills the visited map, and
 * cluster_unvisited reads it during the second scan.
 */
#include "fat/fat_table.hpp"

#include "platform/le_reader.hpp"

#include <algorithm>
#include <new>
#include <vector>

namespace kestrova {

namespace {

// cluster_limit is exclusive. Example: with a limit of 1000, cluster 999 is inside and cluster
// 1000 is past the volume.
bool past_volume(const CDriveRecord& d, std::uint64_t cluster) { return cluster > d.cluster_limit - 1; }

}  // namespace

// Whichever read is used, its result is reported to note_read together with the range asked for,
// then returned.
int read_scan_sectors(FatVolume& v, std::uint64_t sector, std::uint32_t count, std::span<std::byte> buffer) {
    const CDriveRecord& d = v.drive();
    SectorRequest r;
    r.set_start(sector);
    r.count = static_cast<std::uint16_t>(count);
    r.buffer = buffer;
    r.device = &v.vol.scan_handle;
    int rc = 0;
    if (d.is_fat32()) {
        r.drive_number = v.vol.drive_number_ext;
        rc = read_sectors_ext(r, d.bytes_per_sector);
    } else {
        r.drive_number = v.vol.drive_number_classic;
        rc = read_sectors(r, d.bytes_per_sector);
    }
    v.vol.note_read(rc, sector, count, d.bytes_per_sector);
    return rc;
}

// Every three bytes give two entries. One or two leftover bytes at the end are ignored. Entries
// beyond out's size are dropped. Example: 0xF0 0xFF 0xFF gives 0xF0 | 0xF00 = 0xFF0, and 0x0F |
// 0xFF0 = 0xFFF.
void unpack_fat12(std::span<const std::byte> packed, std::span<std::uint16_t> out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 <= packed.size(); i += 3) {
        const auto b0 = std::to_integer<std::uint16_t>(packed[i]);
        const auto b1 = std::to_integer<std::uint16_t>(packed[i + 1]);
        const auto b2 = std::to_integer<std::uint16_t>(packed[i + 2]);
        if (n < out.size()) out[n] = static_cast<std::uint16_t>(b0 | ((b1 & 0x0F) << 8));
        ++n;
        if (n < out.size()) out[n] = static_cast<std::uint16_t>((b1 >> 4) | (b2 << 4));
        ++n;
    }
}

// The cached sector number is reset first, so that a sector read for an earlier drive or FAT is
// never taken as current. FAT32 only gets its one-sector buffer here and reads nothing. Other file
// systems return 1 with nothing loaded.
int load_fat(FatVolume& v, std::uint32_t fat_number) {
    const CDriveRecord& d = v.drive();
    FatState& f = v.fat;
    f.cached_fat_sector = -1;
    if (d.fs_name == "FAT32") {
        f.fat_mode = fat_mode_fat32;
        try {
            f.fat_sector_buffer.assign(d.bytes_per_sector, std::byte{0});
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return 1;
    }
    if (d.fs_name != "FAT12" && d.fs_name != "FAT16") return 1;

    volume_handle h = open_volume(*v.vol.app, d.letter);
    // Only the low 16 bits of the sector count are used.
    const std::uint64_t claimed = d.sectors_per_fat & 0xFFFF;
    // The FATs follow the reserved sectors back to back, so FAT number k starts k whole FATs
    // further on.
    const std::uint64_t first = std::uint64_t{fat_number} * d.sectors_per_fat + d.reserved_sectors;
    // Cluster numbers are masked to 12 or 16 bits, so no entry past 4096 or 65536 is
    // ever looked up: only the sectors that hold those are kept. A BPB claiming 65535
    // sectors of 64 KiB would otherwise take gigabytes.
    const std::uint64_t needed_bytes = d.fs_name == "FAT12" ? 4096 * 3 / 2 : 65536 * 2;
    // Example: FAT16 with 512-byte sectors needs 131072 bytes, which is 256 sectors. A claim of
    // 300 sectors keeps 256, and a claim of 200 keeps 200. FAT12 needs 6144 bytes, which is 12
    // such sectors.
    const std::uint64_t kept = std::min<std::uint64_t>(claimed, (needed_bytes + d.bytes_per_sector - 1) / d.bytes_per_sector);
    const std::uint64_t length = std::uint64_t{d.bytes_per_sector} * kept;
    std::vector<std::byte> raw;
    try {
        raw.assign(static_cast<std::size_t>(length), std::byte{0});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    SectorRequest r;
    // This read uses the handle opened just above and a drive number counted from 'A' as 0, not
    // scan_handle.
    r.drive_number = d.letter - 'A';
    r.set_start(first);
    r.count = static_cast<std::uint16_t>(kept);
    r.buffer = raw;
    r.device = &h;
    // On failure the table is emptied, so FAT12/16 lookups read every cluster as free instead of
    // using a partial table.
    if (read_sectors(r, d.bytes_per_sector) != 0) {
        f.fat_table.clear();
        return 0;
    }
    // The rest of the claimed FAT is not kept, but a FAT that cannot be read to its
    // last sector fails as reading it whole would.
    if (kept < claimed) {
        std::vector<std::byte> last;
        try {
            last.assign(d.bytes_per_sector, std::byte{0});
        } catch (const std::bad_alloc&) {
            return 0;
        }
        // The last sector the BPB claims for this FAT.
        r.set_start(first + claimed - 1);
        r.count = 1;
        r.buffer = last;
        if (read_sectors(r, d.bytes_per_sector) != 0) {
            f.fat_table.clear();
            return 0;
        }
    }
    try {
        if (d.fs_name == "FAT12") {
            // Every 12 bytes hold 8 entries, and one more group of 8 is added. Example: 6144 bytes
            // give (512 + 1) * 8 = 4104 slots. unpack_fat12 fills 4096 of them, and the rest stay
            // 0 (free).
            f.fat_table.assign(static_cast<std::size_t>((length / 12 + 1) * 8), 0);
            unpack_fat12(raw, f.fat_table);
        } else {
            f.fat_table.assign(static_cast<std::size_t>(length / 2), 0);
            le_reader rd(raw);
            for (std::size_t i = 0; i < f.fat_table.size(); ++i) f.fat_table[i] = rd.u16_or(2 * i);
        }
    } catch (const std::bad_alloc&) {
        f.fat_table.clear();
        return 0;
    }
    // fat_mode becomes memory only after the read and the unpacking have both succeeded.
    f.fat_mode = fat_mode_memory;
    return 1;
}

// Every call is counted, including those refused at once. The range test uses the cluster masked
// to the FAT width.
std::uint32_t fat_entry(FatVolume& v, std::uint32_t cluster) {
    const CDriveRecord& d = v.drive();
    FatState& f = v.fat;
    ++f.fat_lookups;
    if (past_volume(d, cluster & d.fat_entry_mask)) return 0;
    if (f.fat_read_errors >= 3) return 0;
    if (d.fs_name == "FAT32") {
        if (d.bytes_per_sector == 0) return 0;
        // FAT32 entries are 4 bytes, and their top 4 bits are not part of the cluster number.
        // Example: 512-byte sectors and cluster 300 give offset 1200, so the sector is base + 2
        // and the entry is at byte 176. The first FAT is used when the FATs are mirrored,
        // otherwise the active one.
        const std::uint64_t offset = std::uint64_t{cluster & 0x0FFFFFFF} * 4;
        const std::uint64_t base = d.fats_mirrored == 1 ? d.first_fat_start : d.active_fat_start;
        const std::uint64_t sector = offset / d.bytes_per_sector + base;
        // The buffer is resized to the current sector size, which covers lookups made without
        // load_fat, or after the drive has changed.
        if (f.fat_sector_buffer.size() != d.bytes_per_sector) f.fat_sector_buffer.assign(d.bytes_per_sector, std::byte{0});
        if (f.cached_fat_sector != static_cast<std::int64_t>(sector)) {
            // The cache is marked empty before the read, so a failed read never leaves the buffer
            // claimed for this sector.
            f.cached_fat_sector = -1;
            if (read_scan_sectors(v, sector, 1, f.fat_sector_buffer) != 0) {
                ++f.fat_read_errors;
                return 0;
            }
            f.cached_fat_sector = static_cast<std::int64_t>(sector);
        }
        // Rounds down to the entry's 4-byte boundary.
        const std::size_t at = static_cast<std::size_t>(offset % d.bytes_per_sector) & ~std::size_t{3};
        return le_reader(f.fat_sector_buffer).u32_or(at) & 0x0FFFFFFF;
    }
    if (d.fs_name == "FAT12" || d.fs_name == "FAT16") {
        const std::uint32_t index = cluster & d.fat_entry_mask;
        // A BPB may promise more clusters than its FAT holds: those read as free.
        return index < f.fat_table.size() ? f.fat_table[index] : 0;
    }
    return 0;
}

std::uint32_t next_cluster(FatVolume& v, std::uint32_t cluster) {
    // Tests the unmasked cluster number as well, so a value above the FAT width is refused here
    // even if its masked form would fit.
    if (past_volume(v.drive(), cluster)) return 0;
    return fat_entry(v, cluster);
}

// A chain ends normally on an end-of-chain value or a free entry, and the last cluster is counted.
// Example: 5 to 6 to 7 to end gives {3, false}. Loop example: 5 to 6 to 7 to 6. The first step
// saves 6 (window 2); 7 to 6 meets it with loop_length 2 and count 3. Then ahead becomes 7 and
// behind 5, and one step brings both to 6 (tail 1), so the result is {3, true}.
chain_extent measure_chain(FatVolume& v, std::uint32_t cluster) {
    const CDriveRecord& d = v.drive();
    const std::uint32_t first = cluster & d.fat_entry_mask;
    if (past_volume(d, first)) return {};
    const auto link = [&](std::uint32_t c) { return fat_entry(v, c) & d.fat_entry_mask; };
    // Brent's method finds a loop after a walk of a few times the chain's distinct
    // clusters, with no memory per cluster: `saved` is the cluster reached after 1, 2,
    // 4, 8, ... steps, and every later cluster is compared with it; the steps since
    // the last save when it comes round again are the loop's length.
    std::uint64_t count = 0;
    std::uint32_t saved = first;
    std::uint32_t c = first;
    std::uint64_t window = 1;
    std::uint64_t loop_length = 0;
    for (;;) {
        const std::uint32_t n = link(c);
        ++count;
        // A link past the volume instead gives {} on the next line: that chain is broken.
        if (n >= d.end_of_chain_min || n == 0) return {count, false};
        if (past_volume(d, n)) return {};
        ++loop_length;
        if (n == saved) break;
        if (loop_length == window) {
            saved = n;
            window *= 2;
            loop_length = 0;
        }
        c = n;
    }
    // The clusters before the loop: a walker loop_length clusters ahead meets one from
    // the start where the loop begins. The FAT answers as before; `count` (at least the
    // chain's distinct clusters) bounds the walk all the same.
    std::uint32_t ahead = first;
    for (std::uint64_t k = 0; k < loop_length; ++k) ahead = link(ahead);
    std::uint32_t behind = first;
    std::uint64_t tail = 0;
    while (behind != ahead && tail < count) {
        behind = link(behind);
        ahead = link(ahead);
        ++tail;
    }
    return {tail + loop_length, true};
}

// Only the low 16 bits are kept. Example: a chain of 70000 clusters gives 4464.
std::uint16_t chain_length(FatVolume& v, std::uint32_t cluster) {
    return static_cast<std::uint16_t>(measure_chain(v, cluster).clusters);
}

// Cluster k of the chain is read into buffer[k * cluster_size]. Returns 0 when the chain runs past
// n clusters without being the measured loop, when the buffer is too small, or on any read error.
// Example: for the loop 5 to 6 to 7 to 6, n is 3; the function reads 5, 6 and 7, then at cluster 6
// with index 3 it returns 1.
int read_chain(FatVolume& v, std::uint32_t cluster, std::span<std::byte> buffer) {
    const CDriveRecord& d = v.drive();
    const chain_extent extent = measure_chain(v, cluster);
    const std::uint32_t n = static_cast<std::uint16_t>(extent.clusters);
    std::uint32_t c = cluster & d.fat_entry_mask;
    std::uint64_t index = 0;
    // The walk ends normally when the next value leaves the data-cluster range, such as an
    // end-of-chain value or a free entry.
    while (c >= d.first_cluster && c <= d.max_cluster) {
        // A looping chain ends where it comes round again, every cluster read once.
        if (index + 1 > n) return extent.loops && index == extent.clusters ? 1 : 0;
        const std::uint64_t at = index * d.cluster_size;
        // The bound is written as a subtraction so that at + cluster_size cannot overflow.
        if (at > buffer.size() || d.cluster_size > buffer.size() - at) return 0;
        if (read_scan_sectors(v, cluster_first_sector(d, c), d.sectors_per_cluster,
                              buffer.subspan(static_cast<std::size_t>(at), d.cluster_size)) != 0)
            return 0;
        ++index;
        c = next_cluster(v, c) & d.fat_entry_mask;
    }
    return 1;
}

// On FAT32 the high word at offset 20 and the low word at offset 26 are joined and masked.
// FAT12/16 use only the low word.
std::uint32_t entry_start_cluster(std::span<const std::byte> entry, const CDriveRecord& d) {
    le_reader r(entry);
    std::uint32_t c = 0;
    if (d.fs_name == "FAT32")
        c = ((std::uint32_t{r.u16_or(20)} << 16) + r.u16_or(26)) & d.fat_entry_mask;
    else
        c = r.u16_or(26);
    // A value every later range test rejects.
    if (past_volume(d, c)) c = static_cast<std::uint32_t>(d.cluster_limit) + 10;
    return c;
}

// Cluster 2 is the first data cluster. Example: 8 sectors per cluster, first data sector 600,
// cluster 5 gives 3 * 8 + 600 = 624.
std::uint32_t cluster_first_sector(const CDriveRecord& d, std::uint32_t cluster) {
    return (cluster - 2) * std::uint32_t{d.sectors_per_cluster} + d.first_data_sector;
}

// A start cluster of 0 is plausible only for an empty file. Cluster 1 never is. Any other cluster
// counts when its FAT entry is free.
int start_cluster_free(FatVolume& v, std::uint32_t c, std::uint64_t size) {
    const CDriveRecord& d = v.drive();
    if (past_volume(d, c & d.fat_entry_mask)) return 0;
    if (c == 0) return size == 0 ? 1 : 0;
    if (c == 1) return 0;
    return fat_entry(v, c) == 0 ? 1 : 0;
}

// The default for a read past the entry is the complement of the expected byte, so a short entry
// can never match by chance. The entry must also hold 18 bytes from offset 14.
static bool tail_matches(const restore_copy_record& rec, std::span<const std::byte> entry) {
    le_reader r(entry);
    for (std::size_t i = 0; i < rec.entry_tail.size(); ++i)
        if (r.u8_or(14 + i, static_cast<std::uint8_t>(~rec.entry_tail[i])) != rec.entry_tail[i]) return false;
    return r.fits(14, 18);
}

// owner_latch is cleared first, then set when the start cluster is in use but a restore copy with
// the same start cluster has stored bytes 14 onward equal to this entry's. Those bytes hold
// creation time through size in the header layout. The latch makes the next contiguous_run_in_use
// call answer 0, so callers test plausibility first.
int start_cluster_plausible(FatVolume& v, std::uint32_t c, std::uint64_t size, std::span<const std::byte> entry) {
    const CDriveRecord& d = v.drive();
    v.fat.owner_latch = 0;
    if (past_volume(d, c & d.fat_entry_mask)) return 0;
    if (c == 0) return size == 0 ? 1 : 0;
    if (c == 1) return 0;
    if (fat_entry(v, c) == 0) return 1;
    for (const auto& rec : v.cat.restore_copy_list) {
        if (rec.start_cluster == (c & d.fat_entry_mask) && tail_matches(rec, entry)) {
            v.fat.owner_latch = 1;
            return 1;
        }
    }
    return 0;
}

// Like start_cluster_plausible, but this one matches on the start cluster alone. It does not clear
// owner_latch first, so a latch set earlier stays set.
int restore_copy_owned(FatVolume& v, std::uint32_t c, std::uint64_t size) {
    const CDriveRecord& d = v.drive();
    if (past_volume(d, c & d.fat_entry_mask)) return 0;
    if (c == 0) return size == 0 ? 1 : 0;
    if (c == 1) return 0;
    if (fat_entry(v, c) == 0) return 1;
    for (const auto& rec : v.cat.restore_copy_list) {
        if (rec.start_cluster == (c & d.fat_entry_mask)) {
            v.fat.owner_latch = 1;
            return 1;
        }
    }
    return 0;
}

// Assumes the file's clusters were consecutive from the start cluster. Example: 4096-byte clusters
// and a size of 10000 check the start cluster and the two after it. A run that would reach
// cluster_limit, or a zero cluster size, counts as in use.
int contiguous_run_in_use(FatVolume& v, std::uint32_t start_cluster, std::uint32_t size) {
    const CDriveRecord& d = v.drive();
    const std::uint32_t start = start_cluster & d.fat_entry_mask;
    if (v.fat.owner_latch) return 0;
    const double cluster_bytes = double(d.bytes_per_sector) * double(d.sectors_per_cluster);
    if (cluster_bytes <= 0) return 1;
    const double n = double(size) / cluster_bytes;
    // Example: start 990, size 10000, 4096-byte clusters and limit 1000 give 992.44, which is
    // below the limit, so the clusters are checked.
    if (double(start) + n >= double(d.cluster_limit)) return 1;
    if (size == 0) return 0;
    // The clusters the size spans: n rounded up, counted in integers.
    const std::uint64_t bytes = std::uint64_t{d.bytes_per_sector} * d.sectors_per_cluster;
    const std::uint64_t clusters = (std::uint64_t{size} + bytes - 1) / bytes;
    // The per-cluster limit test only runs when the limit fits in 32 bits.
    const bool limit_fits = d.cluster_limit <= 0xFFFFFFFFu;
    for (std::uint64_t i = 0; i < clusters; ++i) {
        const std::uint64_t c = start + i;
        if (limit_fits && c > d.cluster_limit) return 1;
        if (fat_entry(v, static_cast<std::uint32_t>(c)) != 0) return 1;
    }
    return 0;
}

// Clears the map up to cluster_limit entries or the map's size, whichever is less. It then marks
// the start cluster of every deleted folder among the first record_count records, so the second
// scan does not list those folders again. A negative count marks nothing.
void init_visited_map(FatVolume& v, std::int32_t record_count) {
    auto& map = v.fat.visited_map;
    const std::size_t n = std::min<std::uint64_t>(v.drive().cluster_limit, map.size());
    std::fill(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
    const std::size_t records = std::min<std::size_t>(static_cast<std::size_t>(std::max(record_count, 0)),
                                                      v.cat.catalogue->size());
    v.cat.catalogue->for_each(0, records, [&](std::size_t, const CCatalogueRecord& r) {
        if (r.kind == kind_deleted_folder && r.start_position < map.size()) map[r.start_position] = 1;
        return true;
    });
}

// Clusters outside the map count as visited.
int cluster_unvisited(const FatVolume& v, std::uint32_t cluster) {
    const auto& map = v.fat.visited_map;
    return cluster < map.size() && map[cluster] == 0 ? 1 : 0;
}

}  // namespace kestrova
