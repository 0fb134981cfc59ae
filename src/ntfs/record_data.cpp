/*
 * Answers questions about a record's unnamed $DATA stream: its header, size, flags and the bytes
 * of one cluster. Each public call reads the record afresh through load_data_attribute, which
 * leaves the found attribute in the shared MftState (attribute_header_copy, attribute_position).
 * The callers then read those fields rather than the local buffer's header. Resident values are
 * copied straight out of the record. Compressed streams are handed to the
 * mft.read_compressed_range callback, and plain non-resident streams are read sector by sector by
 * copy_plain_cluster.
 */
#include "ntfs/record_data.hpp"

#include "ntfs/runlist.hpp"
#include "volume/drive_discovery.hpp"

#include <algorithm>
#include <new>
#include <vector>

namespace kestrova {

namespace {

// Reads record `number` into `buffer` (mft_record_size bytes), applies its fixups
// without insisting on them, and finds its first $DATA.
bool load_data_attribute(ntfs_volume nv, std::uint64_t number, std::vector<std::byte>& buffer, bool& read,
                         std::uint64_t& sector) {
    MftState& m = nv.mft;
    // A nonzero `sector` is set by read_mft_record even when the read fails; only a result of
    // exactly 1 counts as read.
    read = read_mft_record(nv, number, buffer, sector) == 1;
    if (!read) return false;
    const std::span<std::byte> rec = std::span<std::byte>(buffer).first(m.mft_record_size);
    copy_record_header(rec, m.record_header_copy);
    (void)apply_fixups(m, rec, m.record_header_copy);
    return find_attribute(m, rec, m.record_header_copy, attr_data) == 1;
}

// Copies the sectors of a non-resident, uncompressed stream that make up the cluster
// starting at byte `first` (B), stopping at the initialized size. The runs are walked
// in whole strides up to min(B, I), then sector by sector (at most one cluster).
int copy_plain_cluster(ntfs_volume nv, const volume_geometry& g, std::span<const std::byte> runlist,
                       std::uint64_t first, std::uint64_t initialized, std::span<std::byte> destination) {
    std::vector<std::byte> sector_buffer;
    try {
        sector_buffer.resize(g.bytes_per_sector);
    } catch (const std::bad_alloc&) {
        return cluster_read_no_sector_buffer;
    }
    const std::uint64_t bps = g.bytes_per_sector;
    // When the cluster starts past the initialized size, the walk only skips up to that size and
    // then returns with nothing copied.
    const std::uint64_t target = std::min(first, initialized);
    std::uint64_t p = 0;       // stream byte position of the next sector
    std::uint64_t copied = 0;  // whole sectors copied
    std::size_t out = 0;       // bytes written to the destination
    run_cursor c(runlist);
    for (;;) {
        const int rc = decode_run(c);
        if (rc != run_decoded && rc != run_sparse) return cluster_read_bad_runlist;
        std::uint64_t run_sectors = 0;
        // A run length times sectors_per_cluster that overflows is clamped, so the skip below
        // stays bounded by `need`.
        if (__builtin_mul_overflow(c.length, std::uint64_t{g.sectors_per_cluster}, &run_sectors))
            run_sectors = UINT64_MAX;
        std::uint64_t k = 0;
        if (p < target) {
            // Sectors wholly before the cluster (or the end of the data) are only counted.
            const std::uint64_t need = (target - p) / bps + ((target - p) % bps != 0 ? 1 : 0);
            k = std::min(need, run_sectors);
            if (__builtin_add_overflow(p, k * bps, &p)) p = UINT64_MAX;
        }
        for (; k < run_sectors; ++k) {
            // Reaching the initialized size ends the copy; the rest of the destination keeps the
            // zeros read_record_cluster wrote.
            if (p >= initialized) return cluster_read_ok;
            std::int64_t base = 0;
            std::int64_t sector = 0;
            if (__builtin_mul_overflow(c.lcn, static_cast<std::int64_t>(g.sectors_per_cluster), &base) ||
                k > static_cast<std::uint64_t>(INT64_MAX) ||
                __builtin_add_overflow(base, static_cast<std::int64_t>(k), &sector) || sector < 0)
                return cluster_read_sector_failed;
            if (read_volume_sectors(nv.vol, static_cast<std::uint64_t>(sector), 1, sector_buffer) != 0)
                return cluster_read_sector_failed;
            const std::uint64_t left = initialized - p;
            const std::size_t n = static_cast<std::size_t>(std::min(left, bps));
            std::copy_n(sector_buffer.begin(), n, destination.begin() + static_cast<std::ptrdiff_t>(out));
            // A partial last sector: with p 8192 and initialized 8500, left is 308, and only those
            // 308 bytes are copied before returning.
            if (left < bps) return cluster_read_ok;
            out += n;
            ++copied;
            // Stops after exactly one cluster, e.g. 8 sectors, even when the run continues.
            if (copied == g.sectors_per_cluster) return cluster_read_ok;
            p += bps;
        }
    }
}

}  // namespace

attribute_header data_attribute_of_record(ntfs_volume nv, std::uint64_t number, int& found, std::uint64_t& sector) {
    MftState& m = nv.mft;
    found = 0;
    // The state's header copy is returned even on failure and may hold an earlier record's
    // attribute, so callers must check `found` first.
    if (m.mft_record_size > max_mft_record_size) return m.attribute_header_copy;
    std::vector<std::byte> buffer;
    try {
        buffer.resize(m.mft_record_size);
    } catch (const std::bad_alloc&) {
        return m.attribute_header_copy;
    }
    bool read = false;
    found = load_data_attribute(nv, number, buffer, read, sector) ? 1 : 0;
    return m.attribute_header_copy;
}

std::uint64_t data_size_of_record(ntfs_volume nv, std::uint64_t number) {
    int found = 0;
    std::uint64_t sector = 0;
    const attribute_header attr = data_attribute_of_record(nv, number, found, sector);
    if (!found) return 0;
    if (attr.non_resident() == 0) return attr.value_length();
    // Bytes past the initialized size are not counted, so a preallocated but unwritten tail adds
    // nothing.
    if (attr.non_resident() == 1) return attr.initialized_size();
    return 0;
}

std::uint64_t clusters_of_record(ntfs_volume nv, std::uint64_t number) {
    const auto g = geometry_of(nv.vol);
    if (!g) return 0;
    const std::uint64_t size = data_size_of_record(nv, number);
    // Rounded up: 5000 bytes in 4096-byte clusters gives 2.
    return size / g->cluster_size + (size % g->cluster_size != 0 ? 1 : 0);
}

std::int32_t data_info_of_record(ntfs_volume nv, std::uint64_t number, std::int32_t& resident, std::uint8_t& flags,
                                 std::uint64_t& size, std::uint64_t& compressed_size, std::uint64_t& sector) {
    int found = 0;
    const attribute_header attr = data_attribute_of_record(nv, number, found, sector);
    if (!found) return data_info_no_data;
    const std::uint8_t n = attr.non_resident();
    std::int32_t result = 0;

    // Only a non-resident flag of exactly 1 counts as non-resident; 0 and any odd value both
    // report resident.
    resident = n == 1 ? 0 : 1;
    if (n > 1) result |= data_info_odd_residency;

    // Matches whole flag words only, so a combination such as compressed and sparse gives 0.
    switch (attr.flags()) {
        case attr_flag_compressed:
            // A resident attribute flagged compressed reports no flag.
            flags = n == 1 ? data_flag_compressed : 0;
            break;
        case attr_flag_encrypted:
            flags = data_flag_encrypted;
            break;
        case attr_flag_sparse:
            flags = data_flag_sparse;
            break;
        default:
            flags = 0;
            break;
    }

    if (n == 0) {
        size = attr.value_length();
        compressed_size = attr.value_length();
    } else if (n == 1) {
        size = attr.initialized_size();
        compressed_size = attr.compressed_size();
    } else {
        size = 0;
        compressed_size = 0;
        result |= data_info_no_size | data_info_no_compressed_size;
    }
    return result;
}

int read_record_cluster(ntfs_volume nv, std::uint64_t number, std::uint64_t index, std::span<std::byte> destination) {
    MftState& m = nv.mft;
    const auto g = geometry_of(nv.vol);
    // The sector-size limit bounds the sector buffer copy_plain_cluster allocates; the destination
    // must hold a full cluster.
    if (!g || g->cluster_size > max_ntfs_cluster_size || g->bytes_per_sector > 10240 ||
        destination.size() < g->cluster_size)
        return cluster_read_refused;
    const std::span<std::byte> cluster = destination.first(static_cast<std::size_t>(g->cluster_size));
    // Zeroing first means every later return leaves a cluster that is zero wherever nothing was
    // copied.
    std::fill(cluster.begin(), cluster.end(), std::byte{0});
    if (m.mft_record_size > max_mft_record_size) return cluster_read_refused;

    std::vector<std::byte> record;
    try {
        record.resize(m.mft_record_size);
    } catch (const std::bad_alloc&) {
        return cluster_read_no_record_buffer;
    }
    bool read = false;
    std::uint64_t sector = 0;
    const bool has_data = load_data_attribute(nv, number, record, read, sector);
    if (!read) return cluster_read_record_failed;
    if (!has_data) return cluster_read_no_data;

    const attribute_header attr = m.attribute_header_copy;
    const std::span<const std::byte> rec = std::span<const std::byte>(record).first(m.mft_record_size);
    const le_reader r(rec);

    if (attr.non_resident() == 0) {
        // A resident value fits in cluster 0 only, and only when strictly shorter than a cluster.
        if (index != 0 || attr.value_length() >= g->cluster_size) return cluster_read_refused;
        const std::size_t value_at = std::size_t{m.attribute_position} + attr.value_offset();
        // A value that runs past the record is not copied.
        if (!r.fits(value_at, attr.value_length())) return cluster_read_refused;
        std::copy_n(rec.begin() + static_cast<std::ptrdiff_t>(value_at), attr.value_length(), cluster.begin());
        return cluster_read_ok;
    }

    const std::size_t runlist_at =
        std::min<std::size_t>(std::size_t{m.attribute_position} + attr.mapping_pairs_offset(), rec.size());
    const std::span<const std::byte> runlist = rec.subspan(runlist_at);

    std::uint64_t first = 0;
    // Any nonzero compression unit sends the read to the callback; when no callback is installed
    // the request is refused.
    if (attr.compression_unit() != 0) {
        if (!m.read_compressed_range) return cluster_read_refused;
        if (__builtin_mul_overflow(index, g->cluster_size, &first)) return cluster_read_refused;
        compressed_range_request request;
        request.runlist = runlist;
        request.runlist_word = attr.runlist_word();
        request.initialized_size = attr.initialized_size();
        request.compressed_size = attr.compressed_size();
        request.destination = cluster;
        request.start = first;
        // Every nonzero callback result is reported as refused, so its own code is lost.
        return m.read_compressed_range(nv.vol, request) == 0 ? cluster_read_ok : cluster_read_refused;
    }

    // An index whose cluster starts beyond 64 bits lies past any initialized size.
    if (__builtin_mul_overflow(index, g->cluster_size, &first)) first = UINT64_MAX;
    return copy_plain_cluster(nv, *g, runlist, first, attr.initialized_size(), cluster);
}

}  // namespace kestrova
