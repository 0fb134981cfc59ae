/*
 * Maps MFT record numbers to volume sectors and reads them, using one of three sources for the
 * MFT's own layout: record 0's runlist when it has no attribute list, a resident list whose $DATA
 * entries are read from extension records inside record 0's first extent, or an extent table built
 * from a non-resident list. load_mft_layout must run first: it allocates the record0, extension
 * and list buffers, reads record 0 and sets the MftState fields (has_list, list_non_resident,
 * first_extent_last_vcn, saved positions) that read_mft_record branches on. Sector reads can pass
 * through a read-ahead window that start_mft_read_ahead turns on and release_mft_buffers turns
 * off. The extension buffer, record_header_copy and attribute_header_copy are shared scratch,
 * overwritten by every extension read and every find_attribute call.
 */
#include "ntfs/mft_reader.hpp"

#include "ntfs/runlist.hpp"

#include <algorithm>
#include <new>

namespace kestrova {

namespace {

// Keeps bits 0..47 of a file reference and drops the sequence number in the top 16 bits, e.g.
// 0x0005000000001234 gives record 0x1234.
constexpr std::uint64_t record_number_mask = 0x0000FFFFFFFFFFFFull;

// One entry of the attribute list buffer.
struct list_entry {
    std::uint32_t type = 0;
    std::uint16_t length = 0;
    std::uint64_t start_vcn = 0;
    std::uint64_t record = 0;
    std::uint16_t attribute_id = 0;
};

// Entries are read at a fixed stride of list_entry_size, so entry i only lines up with the list
// when every entry before it has that length; callers reject $DATA entries of any other length.
list_entry entry_at(const MftState& m, std::uint32_t i) {
    const le_reader r(m.list);
    const std::size_t at = std::size_t{i} * list_entry_size;
    list_entry e;
    e.type = r.u32_or(at);
    e.length = r.u16_or(at + 4);
    e.start_vcn = r.u64_or(at + 8);
    e.record = r.u64_or(at + 16) & record_number_mask;
    e.attribute_id = r.u16_or(at + 24);
    return e;
}

bool is_data_entry(const list_entry& e) {
    return e.type == attr_data;
}

// Sectors per MFT record; 0 when the record cannot be read in one request.
std::uint64_t sectors_per_record(const MftState& m, const volume_geometry& g) {
    // E.g. 1024-byte records on 512-byte sectors give 2. The 0xFFFF cap matches the largest count
    // read_volume_sectors accepts.
    if (m.mft_record_size > max_mft_record_size) return 0;
    const std::uint64_t r = m.mft_record_size / g.bytes_per_sector;
    return r <= 0xFFFF ? r : 0;
}

// The record as the decoder sees it: exactly mft_record_size bytes, or empty.
std::span<std::byte> record_span(std::vector<std::byte>& buffer, const MftState& m) {
    // A buffer shorter than a record yields an empty span, which callers treat as failure rather
    // than reading past it.
    if (buffer.size() < m.mft_record_size) return {};
    return std::span<std::byte>(buffer).first(m.mft_record_size);
}

// A runlist starting at `position` of a record, reaching to the record's end.
std::span<const std::byte> runlist_at(std::span<const std::byte> record, std::size_t position) {
    // Clamping the position makes an offset past the record's end give an empty runlist instead of
    // an out-of-range subspan.
    return record.subspan(std::min(position, record.size()));
}

// Record 0's own extent holds the records 0 .. q-1, q = ((last VCN + 1) x sectors per
// cluster) / sectors per record. Extension records elsewhere cannot be read directly.
bool within_first_extent(const MftState& m, const volume_geometry& g, std::uint64_t number) {
    // The 32-bit limit keeps the product below small. E.g. last VCN 63, 8 sectors per cluster, 2
    // sectors per record: (64 x 8) / 2 = 256, so records 0..255 qualify.
    if ((number >> 32) != 0) return false;
    const std::uint64_t per_record = sectors_per_record(m, g);
    if (per_record == 0) return false;
    const std::uint64_t sectors = (std::uint64_t{m.first_extent_last_vcn} + 1) * g.sectors_per_cluster;
    return number < sectors / per_record;
}

// Reads an extension record straight from record 0's extent into the extension
// buffer and applies its fixups.
bool read_extension_direct(ntfs_volume nv, const volume_geometry& g, std::uint64_t number) {
    // Sector = start cluster x sectors per cluster + number x record size / bytes per sector; e.g.
    // cluster 786432 x 8 = 6291456, record 40 x 1024 / 512 = 80, sector 6291536. Any overflow
    // fails, and record_header_copy is overwritten.
    MftState& m = nv.mft;
    const std::uint64_t per_record = sectors_per_record(m, g);
    const std::span<std::byte> ext = record_span(m.extension, m);
    if (per_record == 0 || ext.empty()) return false;
    std::uint64_t base = 0;
    std::uint64_t bytes = 0;
    std::uint64_t sector = 0;
    if (__builtin_mul_overflow(m.mft_start_cluster, std::uint64_t{g.sectors_per_cluster}, &base) ||
        __builtin_mul_overflow(number, std::uint64_t{m.mft_record_size}, &bytes) ||
        __builtin_add_overflow(base, bytes / g.bytes_per_sector, &sector))
        return false;
    if (read_volume_sectors(nv.vol, sector, per_record, ext) != 0) return false;
    copy_record_header(ext, m.record_header_copy);
    return apply_fixups(m, ext, m.record_header_copy) == 1;
}

// End of a run in VCNs, with the check that it stays inside the MFT's allocated size.
bool run_end_within_mft(const MftState& m, const volume_geometry& g, std::uint64_t v, std::uint64_t length,
                        std::uint64_t& v_next) {
    // E.g. 4096-byte clusters and an allocated size of 262144 bytes allow run ends up to VCN 64; a
    // run reaching further fails the lookup.
    std::uint64_t bytes = 0;
    if (__builtin_add_overflow(v, length, &v_next)) return false;
    if (__builtin_mul_overflow(v_next, g.cluster_size, &bytes)) return false;
    return bytes <= m.mft_allocated_size;
}

// The run (starting VCN, LCN) that holds VCN `t`, decoding from VCN `v` with LCN 0.
struct run_hit {
    std::uint64_t vcn = 0;
    std::int64_t lcn = 0;
    std::uint64_t vcn_end = 0;  // the run's end, where known (0 otherwise)
};

// Walks runs from VCN v and returns the first whose end lies past t. E.g. runs of 16 and 32
// clusters from v = 0 with t = 20: the first ends at 16, not past 20, the second ends at 48,
// giving {16, its LCN, 48}.
std::optional<run_hit> find_run(const MftState& m, const volume_geometry& g, std::span<const std::byte> runlist,
                                std::uint64_t v, std::uint64_t t) {
    run_cursor c(runlist);
    for (;;) {
        const int rc = decode_run(c);
        // Any other result, including the runlist's end, means t lies beyond the decoded runs.
        if (rc != run_decoded && rc != run_sparse) return std::nullopt;
        std::uint64_t v_next = 0;
        if (!run_end_within_mft(m, g, v, c.length, v_next)) return std::nullopt;
        if (v_next > t) return run_hit{v, c.lcn, v_next};
        v = v_next;
    }
}

// Finds the $DATA of the record in the extension buffer, checks its instance and
// runlist position; the runlist position goes to `runlist_position`.
bool extension_data(MftState& m, std::uint16_t attribute_id, std::size_t& runlist_position) {
    // The instance must equal the list entry's attribute id; otherwise the record's first $DATA is
    // not the extent the list names. The last check requires at least four runlist bytes inside
    // the record.
    const std::span<const std::byte> ext = record_span(m.extension, m);
    if (find_attribute(m, ext, m.record_header_copy, attr_data) != 1) return false;
    if (m.attribute_header_copy.instance() != attribute_id) return false;
    runlist_position = std::size_t{m.attribute_position} + m.attribute_header_copy.mapping_pairs_offset();
    return runlist_position + 3 < m.mft_record_size;
}

std::optional<run_hit> find_in_record0(const MftState& m, const volume_geometry& g, std::uint64_t t) {
    // Uses the $DATA position and mapping-pairs offset that load_mft_layout saved, decoding from
    // VCN 0.
    const std::size_t position = std::size_t{m.mft_data_position} + m.mft_mapping_pairs_offset;
    if (!(position + 3 < m.mft_record_size) || m.record0.size() < m.mft_record_size) return std::nullopt;
    const std::span<const std::byte> rec = std::span<const std::byte>(m.record0).first(m.mft_record_size);
    return find_run(m, g, runlist_at(rec, position), 0, t);
}

// Each $DATA entry must have the fixed length and lie in record 0's first extent, because its
// record is read directly: going through read_mft_record would land back in this lookup. Every
// call rereads the extension records in list order until one covers t; extents that do not are
// skipped.
std::optional<run_hit> find_in_resident_list(ntfs_volume nv, const volume_geometry& g, std::uint64_t t) {
    MftState& m = nv.mft;
    if (!(std::size_t{m.list_position} + m.list_value_offset + 3 < m.mft_record_size)) return std::nullopt;
    if (m.list_entry_count == 0) return std::nullopt;
    for (std::uint32_t i = 0; i < m.list_entry_count; ++i) {
        const list_entry e = entry_at(m, i);
        if (!is_data_entry(e)) continue;
        if (e.length != list_entry_size || !within_first_extent(m, g, e.record)) return std::nullopt;
        if (!read_extension_direct(nv, g, e.record)) return std::nullopt;
        const std::span<const std::byte> ext = record_span(m.extension, m);
        if (find_attribute(m, ext, m.record_header_copy, attr_data) != 1) return std::nullopt;
        const attribute_header& attr = m.attribute_header_copy;
        if (attr.instance() != e.attribute_id) return std::nullopt;
        if (t < attr.start_vcn() || t > attr.last_vcn()) continue;
        const std::size_t runlist_position = std::size_t{m.attribute_position} + attr.mapping_pairs_offset();
        if (!(runlist_position + 3 < m.mft_record_size)) return std::nullopt;
        return find_run(m, g, runlist_at(ext, runlist_position), attr.start_vcn(), t);
    }
    return std::nullopt;
}

// The table is built in VCN order, so the first entry whose last VCN reaches t holds it. vcn_end
// stays 0, since only the record 0 cache uses it.
std::optional<run_hit> find_in_extent_table(const CatalogueState& cat, std::uint64_t t) {
    for (const extent_entry& e : cat.extent_table)
        if (e.last_vcn >= t) return run_hit{e.start_vcn, e.lcn};
    return std::nullopt;
}

// Appends the runs of one extent, from VCN v with LCN 0, until v passes `last_vcn`.
bool append_extent_runs(ntfs_volume nv, const volume_geometry& g, std::span<const std::byte> runlist, std::uint64_t& v,
                        std::uint64_t last_vcn) {
    // E.g. an extent with last VCN 99 and runs of 60 and 40 clusters from v = 0 appends {0, 60
    // clusters, last 59} and {60, 40 clusters, last 99}; v becomes 100, past 99, and the extent is
    // done.
    run_cursor c(runlist);
    for (;;) {
        const int rc = decode_run(c);
        if (rc != run_decoded && rc != run_sparse) return false;
        std::uint64_t v_next = 0;
        if (!run_end_within_mft(nv.mft, g, v, c.length, v_next)) return false;
        // A run of no clusters maps nothing (and would give a last VCN below its start).
        if (c.length != 0) nv.cat.extent_table.push_back({v, c.lcn, c.length, v_next - 1});
        v = v_next;
        if (v > last_vcn) return true;
    }
}

// The first $DATA entry of the list starting at VCN `vcn`; a $DATA entry of a length
// other than 32 met on the way sets `malformed`.
std::optional<list_entry> data_entry_at_vcn(const MftState& m, std::uint64_t vcn, bool& malformed) {
    // A linear scan per call. A malformed $DATA entry stops it even when a matching entry follows.
    malformed = false;
    for (std::uint32_t i = 0; i < m.list_entry_count; ++i) {
        const list_entry e = entry_at(m, i);
        if (!is_data_entry(e)) continue;
        if (e.length != list_entry_size) {
            malformed = true;
            return std::nullopt;
        }
        if (e.start_vcn == vcn) return e;
    }
    return std::nullopt;
}

// The extent at VCN 0 must sit in record 0's first extent and is read directly, as the table is
// still empty. Each later round looks up the entry starting at the VCN where the table ends and
// reads its record through read_mft_record, which maps it with the table built so far. So every
// extension record must lie inside extents already appended. Bounding the rounds by the entry
// count stops a list that points back on itself.
int build_extent_table(ntfs_volume nv) {
    MftState& m = nv.mft;
    const auto g = geometry_of(nv.vol);
    if (!g) return 0;

    bool malformed = false;
    auto first = data_entry_at_vcn(m, 0, malformed);
    if (!first) return 0;
    if (!within_first_extent(m, *g, first->record) || !read_extension_direct(nv, *g, first->record)) return 0;
    std::size_t runlist_position = 0;
    if (!extension_data(m, first->attribute_id, runlist_position)) return 0;
    // The chain must begin at VCN 0, or v would not match the extent's runs.
    if (m.attribute_header_copy.start_vcn() != 0) return 0;
    std::uint64_t v = 0;
    const std::span<std::byte> ext = record_span(m.extension, m);
    if (!append_extent_runs(nv, *g, runlist_at(ext, runlist_position), v, m.attribute_header_copy.last_vcn())) return 0;

    for (std::uint32_t round = 1; round < m.list_entry_count; ++round) {
        const auto next = data_entry_at_vcn(m, v, malformed);
        if (malformed) return 0;
        // No entry starting at v ends the chain successfully; the table covers VCNs 0 .. v-1.
        if (!next) return 1;
        std::uint64_t sector = 0;
        if (read_mft_record(nv, next->record, ext, sector) != 1) return 0;
        copy_record_header(ext, m.record_header_copy);
        if (apply_fixups(m, ext, m.record_header_copy) != 1) return 0;
        if (!extension_data(m, next->attribute_id, runlist_position)) return 0;
        const attribute_header& attr = m.attribute_header_copy;
        // Each extent must start exactly where the previous one ended and reach past it; anything
        // else would leave a gap or an overlap in the table.
        if (attr.start_vcn() != v || attr.last_vcn() <= v) return 0;
        if (!append_extent_runs(nv, *g, runlist_at(ext, runlist_position), v, attr.last_vcn())) return 0;
    }
    return 1;
}

// Reads a non-resident list of `size` bytes (at most the list buffer) one sector per
// read. Returns the list length: `size`, or 0 when the runs or a read fail.
std::uint64_t read_non_resident_list(ntfs_volume nv, const volume_geometry& g, std::span<const std::byte> runlist,
                                     std::uint64_t size) {
    // Reads a whole sector per step, so stored can end past size. size is at most the list buffer,
    // so room never underflows; a final sector that would overrun the buffer is read into
    // last_sector and only room bytes are copied.
    MftState& m = nv.mft;
    std::vector<std::byte> last_sector;  // for a sector that would run past the buffer
    run_cursor c(runlist);
    std::uint64_t stored = 0;
    while (stored < size) {
        const int rc = decode_run(c);
        if (rc != run_decoded && rc != run_sparse) return 0;
        std::uint64_t run_sectors = 0;
        // Saturating is enough: the inner loop ends once stored reaches size.
        if (__builtin_mul_overflow(c.length, std::uint64_t{g.sectors_per_cluster}, &run_sectors))
            run_sectors = UINT64_MAX;
        for (std::uint64_t k = 0; k < run_sectors && stored < size; ++k) {
            std::int64_t first = 0;
            std::int64_t sector = 0;
            // Sector = LCN x sectors per cluster + k, in signed arithmetic; an overflow or a
            // negative sector fails the whole list.
            if (__builtin_mul_overflow(c.lcn, static_cast<std::int64_t>(g.sectors_per_cluster), &first) ||
                k > static_cast<std::uint64_t>(INT64_MAX) ||
                __builtin_add_overflow(first, static_cast<std::int64_t>(k), &sector) || sector < 0)
                return 0;
            const std::size_t at = static_cast<std::size_t>(stored);
            const std::size_t room = m.list.size() - at;
            if (room >= g.bytes_per_sector) {
                if (read_volume_sectors(nv.vol, static_cast<std::uint64_t>(sector), 1,
                                        std::span<std::byte>(m.list).subspan(at, g.bytes_per_sector)) != 0)
                    return 0;
            } else {
                last_sector.resize(g.bytes_per_sector);
                if (read_volume_sectors(nv.vol, static_cast<std::uint64_t>(sector), 1, last_sector) != 0) return 0;
                std::copy_n(last_sector.begin(), room, m.list.begin() + static_cast<std::ptrdiff_t>(at));
            }
            stored += g.bytes_per_sector;
        }
    }
    return size;
}

// Reads `count` sectors from `sector` into `out` as read_volume_sectors does, through
// the read-ahead window when it is on: a hit is a copy; a miss reads the window from
// `sector` on and copies from it. When the window cannot hold more than the record or
// its read fails, the record is read by itself, exactly as without the window.
int read_record_sectors(ntfs_volume nv, const volume_geometry& g, std::uint64_t sector, std::uint64_t count,
                        std::span<std::byte> out) {
    // Hit example: window from sector 1000 with 128 sectors, request of 2 at 1100: offset 100 <
    // 128 and 2 <= 28, so bytes are copied from 100 x bytes per sector. The count check keeps the
    // copy inside out.
    mft_read_window& w = nv.mft.read_window;
    if (w.enabled && count != 0 && count <= out.size() / g.bytes_per_sector) {
        const std::size_t length = static_cast<std::size_t>(count) * g.bytes_per_sector;
        const auto copy_from_window = [&] {
            const std::size_t at = static_cast<std::size_t>(sector - w.first_sector) * g.bytes_per_sector;
            std::copy_n(w.bytes.get() + at, length, out.begin());
        };
        if (sector >= w.first_sector && sector - w.first_sector < w.sectors &&
            count <= w.sectors - (sector - w.first_sector)) {
            copy_from_window();
            return 0;
        }
        // Invalidated before the read, because a failed read may have overwritten part of the
        // window's bytes.
        w.sectors = 0;
        std::uint64_t end = g.total_sectors;
        // The window stops at the end of the volume and, when there is a scan source, at the end
        // of that source.
        if (const auto& source = nv.vol.scan_handle.source()) end = std::min(end, source->size() / g.bytes_per_sector);
        const std::uint64_t room = std::min<std::uint64_t>(w.size / g.bytes_per_sector, 0xFFFF);
        // A sector inside a range whose window read failed gets no window read again; it is read
        // alone below.
        const bool failed_here = sector >= w.failed_first && sector < w.failed_end;
        const std::uint64_t n = sector < end && !failed_here ? std::min(room, end - sector) : 0;
        // A window that holds no more than the request brings no gain, so the request is read by
        // itself.
        if (n > count &&
            read_volume_sectors(nv.vol, sector, n,
                                std::span<std::byte>(w.bytes.get(), static_cast<std::size_t>(n) * g.bytes_per_sector)) == 0) {
            w.first_sector = sector;
            w.sectors = n;
            copy_from_window();
            return 0;
        }
        if (n > count) {
            w.failed_first = sector;
            w.failed_end = sector + n;
        }
    }
    return read_volume_sectors(nv.vol, sector, count, out);
}

}  // namespace

// Empty when there is no drive or either size is 0; every division by these sizes below relies on
// that.
std::optional<volume_geometry> geometry_of(const VolumeState& vol) {
    if (vol.current_drive == nullptr) return std::nullopt;
    const CDriveRecord& d = *vol.current_drive;
    if (d.bytes_per_sector == 0 || d.sectors_per_cluster == 0) return std::nullopt;
    volume_geometry g;
    g.bytes_per_sector = d.bytes_per_sector;
    g.sectors_per_cluster = d.sectors_per_cluster;
    g.cluster_size = std::uint64_t{d.bytes_per_sector} * d.sectors_per_cluster;
    g.total_sectors = d.total_sectors;
    return g;
}

// Returns -1 without reading when there is no drive or the count is 0 or above 0xFFFF, the range
// of the request's 16-bit count; otherwise read_sectors' result, with 0 meaning success.
int read_volume_sectors(const VolumeState& vol, std::uint64_t sector, std::uint64_t count,
                        std::span<std::byte> buffer) {
    if (vol.current_drive == nullptr || count == 0 || count > 0xFFFF) return -1;
    SectorRequest r;
    r.drive_number = vol.drive_number_classic;
    r.set_start(sector);
    r.count = static_cast<std::uint16_t>(count);
    r.buffer = buffer;
    r.device = &vol.scan_handle;
    const int rc = read_sectors(r, vol.current_drive->bytes_per_sector);
    vol.note_read(rc, sector, count, vol.current_drive->bytes_per_sector);
    return rc;
}

// t is the VCN holding the record's first sector: s = number x sectors per record, t = s / sectors
// per cluster. E.g. record 1000, 2 sectors per record, 8 per cluster: s = 2000, t = 250. With a
// run at VCN 200, LCN 50000: 2000 + 49800 x 8 = 400400, which is LCN 50050 x 8.
int read_mft_record(ntfs_volume nv, std::uint64_t number, std::span<std::byte> buffer, std::uint64_t& sector) {
    MftState& m = nv.mft;
    if (m.mft_record_size > max_mft_record_size || buffer.size() < m.mft_record_size) return 0;
    const auto g = geometry_of(nv.vol);
    if (!g) return 0;
    const std::uint64_t per_record = sectors_per_record(m, *g);
    if (per_record == 0) return 0;
    std::uint64_t s = 0;
    if (__builtin_mul_overflow(number, per_record, &s)) return 0;
    const std::uint64_t t = s / g->sectors_per_cluster;

    std::optional<run_hit> hit;
    // The branch follows load_mft_layout's findings: no list, a resident list, or a non-resident
    // list served by the extent table.
    if (m.has_list == 0) {
        // Runs lie in VCN order, so the run the last read fell in is the first to end
        // past any VCN inside it: the one decoding from the start would find.
        const MftState::mft_run& last = m.last_record0_run;
        if (t >= last.vcn && t < last.vcn_end) {
            hit = run_hit{last.vcn, last.lcn, last.vcn_end};
        } else {
            hit = find_in_record0(m, *g, t);
            // Caching the run and its end lets consecutive record numbers skip decoding record 0's
            // runlist.
            if (hit) m.last_record0_run = {hit->vcn, hit->vcn_end, hit->lcn};
        }
    } else if (m.list_non_resident == 0)
        hit = find_in_resident_list(nv, *g, t);
    else
        hit = find_in_extent_table(nv.cat, t);
    if (!hit) return 0;

    // S + (LCN - v) x sectors per cluster, exactly; a result outside 64 bits fails.
    const __int128 at = static_cast<__int128>(s) +
                        (static_cast<__int128>(hit->lcn) - static_cast<__int128>(hit->vcn)) * g->sectors_per_cluster;
    if (at < 0 || at > static_cast<__int128>(UINT64_MAX)) return 0;
    sector = static_cast<std::uint64_t>(at);
    // Reads exactly one record's bytes. Returns 1 on success and 0 on failure, unlike the
    // 0-on-success convention of the sector readers.
    return read_record_sectors(nv, *g, sector, per_record, buffer.first(m.mft_record_size)) == 0 ? 1 : 0;
}

// With no geometry or more than 0xFFFF sectors, the request goes straight to read_volume_sectors,
// which rejects such cases with -1.
int read_mft_sectors(ntfs_volume nv, std::uint64_t sector, std::uint64_t count, std::span<std::byte> buffer) {
    const auto g = geometry_of(nv.vol);
    if (!g || count > 0xFFFF) return read_volume_sectors(nv.vol, sector, count, buffer);
    return read_record_sectors(nv, *g, sector, count, buffer);
}

// Stopping first frees any earlier window. Without a scan source, or when the allocation fails,
// the window stays off with its fields already reset.
void start_mft_read_ahead(ntfs_volume nv) {
    mft_read_window& w = nv.mft.read_window;
    stop_mft_read_ahead(nv.mft);
    if (!nv.vol.scan_handle.source()) return;
    try {
        w.bytes.reset(new std::byte[mft_read_ahead_size]);
        w.size = mft_read_ahead_size;
    } catch (const std::bad_alloc&) {
        return;
    }
    w.enabled = true;
}

// Also clears the failed range, so a restarted window retries sectors that failed before.
void stop_mft_read_ahead(MftState& mft) {
    mft_read_window& w = mft.read_window;
    w.enabled = false;
    w.bytes.reset();
    w.size = 0;
    w.first_sector = 0;
    w.sectors = 0;
    w.failed_first = 0;
    w.failed_end = 0;
}

// An allocation failure while appending extents returns 0. load_mft_layout ignores the result, so
// reads for VCNs the table does not reach fail with 0.
int build_mft_extent_table(ntfs_volume nv) {
    try {
        return build_extent_table(nv);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Resets the layout state, allocates the three buffers (any failure frees all of them and returns
// its own code), reads record 0 at the MFT's start cluster and applies its fixups. It then saves
// the $DATA position and, when there is an attribute list, loads it into the list buffer. Returns
// mft_no_data when record 0 has no $DATA.
int load_mft_layout(ntfs_volume nv, std::string& subcode) {
    MftState& m = nv.mft;
    nv.cat.extent_table.clear();
    m.mft_record_size = nv.vol.app->mft_record_size;
    m.mft_start_cluster = nv.vol.app->mft_start_cluster;
    m.has_list = 0;
    m.list_non_resident = 0;
    m.list_entry_count = 0;
    m.first_extent_last_vcn = first_extent_vcn_unknown;
    m.mft_data_position = 0;
    m.mft_mapping_pairs_offset = 0;
    m.mft_allocated_size = 0;
    m.last_record0_run = {};

    release_mft_buffers(m);
    try {
        m.record0.assign(m.mft_record_size, std::byte{0});
    } catch (const std::bad_alloc&) {
        release_mft_buffers(m);
        return mft_no_record0_buffer;
    }
    try {
        m.extension.assign(m.mft_record_size, std::byte{0});
    } catch (const std::bad_alloc&) {
        release_mft_buffers(m);
        return mft_no_extension_buffer;
    }
    try {
        m.list.assign(mft_list_buffer_size, std::byte{0});
    } catch (const std::bad_alloc&) {
        release_mft_buffers(m);
        return mft_no_list_buffer;
    }
    m.mft_buffers_held = 1;

    const auto g = geometry_of(nv.vol);
    if (!g) return mft_record0_unreadable;
    const std::uint64_t per_record = sectors_per_record(m, *g);
    std::uint64_t sector = 0;
    if (per_record == 0 || __builtin_mul_overflow(m.mft_start_cluster, std::uint64_t{g->sectors_per_cluster}, &sector))
        return mft_record0_unreadable;
    const std::span<std::byte> rec = record_span(m.record0, m);
    if (read_volume_sectors(nv.vol, sector, per_record, rec) != 0) return mft_record0_unreadable;

    copy_record_header(rec, m.record_header_copy);
    if (apply_fixups(m, rec, m.record_header_copy) != 1) return mft_record0_fixups;

    // find_attribute overwrites attribute_position and attribute_header_copy, so the $DATA values
    // are saved right away.
    const bool has_data = find_attribute(m, rec, m.record_header_copy, attr_data) == 1;
    if (has_data) {
        m.mft_data_position = m.attribute_position;
        m.mft_mapping_pairs_offset = m.attribute_header_copy.mapping_pairs_offset();
        m.mft_allocated_size = m.attribute_header_copy.allocated_size();
    }

    if (find_attribute(m, rec, m.record_header_copy, attr_attribute_list) == 1) {
        // Copied because the later $DATA search overwrites attribute_header_copy.
        const attribute_header list_attr = m.attribute_header_copy;
        m.has_list = 1;
        m.list_position = m.attribute_position;
        m.list_value_offset = list_attr.value_offset();
        std::uint64_t list_length = 0;
        if (list_attr.non_resident() == 0) {
            m.list_non_resident = 0;
            // A resident list longer than the buffer is cut to the buffer's size, and only the
            // entries inside it are counted.
            list_length = std::min<std::uint64_t>(list_attr.value_length(), mft_list_buffer_size);
            const std::uint64_t value_at = std::uint64_t{m.list_position} + m.list_value_offset;
            if (value_at + list_length > m.mft_record_size) return mft_resident_list_outside;
            std::copy_n(rec.begin() + static_cast<std::ptrdiff_t>(value_at), list_length, m.list.begin());
        } else {
            m.list_non_resident = 1;
            const std::uint64_t size = list_attr.initialized_size();
            // subcode carries the size. It counts as huge at 4 GiB or more, or when it exceeds one
            // cluster; e.g. with 4096-byte clusters, a 5000-byte list larger than the buffer is
            // huge.
            if (size >= (std::uint64_t{1} << 32) || size > mft_list_buffer_size) {
                subcode = std::to_string(size);
                const bool huge = size >= (std::uint64_t{1} << 32) || size > g->cluster_size;
                return huge ? mft_list_huge : mft_list_too_large;
            }
            const std::size_t runlist_position = std::size_t{m.list_position} + list_attr.mapping_pairs_offset();
            try {
                list_length = read_non_resident_list(nv, *g, runlist_at(rec, runlist_position), size);
            } catch (const std::bad_alloc&) {
                list_length = 0;  // like a failed read
            }
        }
        // Rounds down: e.g. 200 bytes with 32-byte entries give 6 entries. A failed read gives 0
        // entries.
        m.list_entry_count = static_cast<std::uint32_t>(list_length / list_entry_size);

        // Without a $DATA there is nothing to check here: the layout fails with 12.
        if (has_data && find_attribute(m, rec, m.record_header_copy, attr_data) == 1) {
            if (m.attribute_header_copy.start_vcn() != 0) return mft_data_not_at_vcn0;
            m.first_extent_last_vcn = static_cast<std::uint32_t>(m.attribute_header_copy.last_vcn());
            if (m.list_non_resident == 1) build_mft_extent_table(nv);
        }
    }
    return has_data ? mft_layout_ok : mft_no_data;
}

// Swapping with an empty vector frees each buffer's capacity, which clear would keep.
void release_mft_buffers(MftState& m) {
    stop_mft_read_ahead(m);
    std::vector<std::byte>().swap(m.record0);
    std::vector<std::byte>().swap(m.extension);
    std::vector<std::byte>().swap(m.list);
    m.mft_buffers_held = 0;
}

}  // namespace kestrova
