#include "recovery/ntfs_writer.hpp"

#include "ntfs/attribute_header.hpp"
#include "ntfs/runlist.hpp"
#include "recovery/lznt1.hpp"

#include <algorithm>
#include <new>

namespace kestrova::recovery {

outcome_word read_file_record(ntfs_volume nv, std::uint64_t number, std::vector<std::byte>& record) {
    try {
        record.assign(nv.mft.mft_record_size, std::byte{0});
    } catch (const std::bad_alloc&) {
        return outcome_out_of_memory;
    }
    std::uint64_t sector = 0;
    if (record.empty() || read_mft_record(nv, number, record, sector) != 1) return outcome_ntfs_read_failed;
    copy_record_header(record, nv.mft.record_header_copy);
    apply_fixups(nv.mft, record, nv.mft.record_header_copy);
    return 0;
}

namespace {

// Reads `count` sectors from `sector` (a signed LCN product may be negative: fails).
bool read_at(ntfs_volume nv, std::int64_t sector, std::uint64_t count, std::span<std::byte> buffer) {
    return sector >= 0 && read_volume_sectors(nv.vol, static_cast<std::uint64_t>(sector), count, buffer) == 0;
}

bool checked_sector(std::int64_t lcn, std::uint64_t sectors_per_cluster, std::uint64_t k, std::int64_t& out) {
    if (lcn < 0) return false;
    const unsigned __int128 s = static_cast<unsigned __int128>(lcn) * sectors_per_cluster + k;
    if (s > static_cast<unsigned __int128>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(s);
    return true;
}

outcome_word write_uncompressed(ntfs_volume nv, std::span<const std::byte> runlist, std::uint64_t total,
                                platform::host_file& out, RecoverySink& sink) {
    const CDriveRecord& d = *nv.vol.current_drive;
    const std::uint32_t bps = d.bytes_per_sector;
    const std::uint64_t spc = d.sectors_per_cluster;
    if (total == 0) return outcome_written;
    std::vector<std::byte> sector(bps);
    run_cursor cursor(runlist);
    std::uint64_t written = 0;
    for (;;) {
        const int rc = decode_run(cursor);
        if (rc != run_decoded && rc != run_sparse) return outcome_corrupt_runlist;
        const std::uint64_t run_sectors = cursor.length * spc;
        std::uint64_t k = 0;
        if (rc == run_sparse) {
            // A run without clusters on disk is a hole: its bytes are zeros.
            std::fill(sector.begin(), sector.end(), std::byte{0});
            while (k < run_sectors && written < total) {
                const std::uint64_t n = std::min<std::uint64_t>(bps, total - written);
                if (!out.write_all(std::span<const std::byte>(sector).first(static_cast<std::size_t>(n))))
                    return outcome_write_failed;
                written += n;
                ++k;
                sink.step_bar(1);
            }
            if (written == total) return outcome_written;
            continue;
        }
        while (k < run_sectors && written + bps <= total) {
            std::int64_t s = 0;
            if (!checked_sector(cursor.lcn, spc, k, s) || !read_at(nv, s, 1, sector)) return outcome_ntfs_read_failed;
            if (!out.write_all(sector)) return outcome_write_failed;
            written += bps;
            ++k;
            sink.step_bar(1);
        }
        if (written == total) return outcome_written;
        if (k < run_sectors) {
            std::int64_t s = 0;
            if (!checked_sector(cursor.lcn, spc, k, s) || !read_at(nv, s, 1, sector)) return outcome_ntfs_read_failed;
            if (!out.write_all(std::span<const std::byte>(sector).first(static_cast<std::size_t>(total - written))))
                return outcome_write_failed;
            return outcome_written;
        }
    }
}

}  // namespace

outcome_word write_compressed(ntfs_volume nv, std::span<const std::byte> runlist, std::uint32_t exponent,
                              std::uint64_t size, std::uint64_t compressed_size, platform::host_file& out,
                              RecoverySink& sink) {
    const CDriveRecord& d = *nv.vol.current_drive;
    if (exponent > 7) return outcome_compression_error_33;
    const auto unit_bytes = compression_unit_bytes(exponent, d.sectors_per_cluster, d.bytes_per_sector);
    if (!unit_bytes) return outcome_compression_error_33;
    const std::uint64_t cluster = std::uint64_t{d.sectors_per_cluster} * d.bytes_per_sector;
    const std::uint64_t unit_clusters = std::uint64_t{1} << exponent;
    std::vector<std::byte> input, output;
    try {
        input.assign(static_cast<std::size_t>(*unit_bytes), std::byte{0});
        output.assign(static_cast<std::size_t>(*unit_bytes), std::byte{0});
    } catch (const std::bad_alloc&) {
        return outcome_out_of_memory;
    }
    run_cursor cursor(runlist);
    std::uint64_t left_in_run = 0, offset_in_run = 0;
    std::int64_t run_lcn = 0;
    bool run_sparse_now = false;
    std::uint64_t read_total = 0, written = 0;
    for (;;) {
        std::uint64_t c = 0, stored = 0;
        while (c < unit_clusters) {
            std::uint64_t part = 0;
            const std::uint64_t need = unit_clusters - c;
            if (left_in_run == 0) {
                const std::int64_t before = cursor.lcn;
                const int rc = decode_run(cursor);
                if (rc != run_decoded && rc != run_sparse) {
                    // The runlist ended before the file's units were complete.
                    return outcome_corrupt_runlist;
                }
                run_sparse_now = rc == run_sparse || cursor.lcn == before;
                run_lcn = cursor.lcn;
                offset_in_run = 0;
                if (cursor.length == 0) return outcome_corrupt_runlist;
                part = std::min(cursor.length, need);
                left_in_run = cursor.length - part;
            } else {
                part = std::min(left_in_run, need);
                left_in_run -= part;
            }
            if (part >= 1 && !run_sparse_now) {
                stored += part * cluster;
                if (part * 512 + read_total > compressed_size) return outcome_compression_corrupt;
                read_total += part * cluster;
                if (c + part > unit_clusters) return outcome_compression_error_36;
                std::int64_t sector = 0;
                const std::uint64_t first = static_cast<std::uint64_t>(run_lcn) + offset_in_run;
                if (run_lcn < 0 || !checked_sector(static_cast<std::int64_t>(first), d.sectors_per_cluster, 0, sector) ||
                    !read_at(nv, sector, part * d.sectors_per_cluster,
                             std::span<std::byte>(input).subspan(static_cast<std::size_t>(c * cluster),
                                                                 static_cast<std::size_t>(part * cluster))))
                    return outcome_ntfs_read_failed;
            }
            c += part;
            offset_in_run += part;
            if (c > unit_clusters) return outcome_compression_error_37;
        }
        const unit_output unit =
            make_unit_output(std::span<const std::byte>(input).first(static_cast<std::size_t>(stored)), output,
                             size - written);
        if (unit.status == lznt1_status::overflow || unit.bytes.size() > *unit_bytes)
            return outcome_compression_error_39;
        const std::uint64_t n = std::min<std::uint64_t>(unit.bytes.size(), size - written);
        if (!out.write_all(unit.bytes.first(static_cast<std::size_t>(n)))) return outcome_write_failed;
        sink.step_bar(n / d.bytes_per_sector);
        if (written + unit.bytes.size() > size) return outcome_written;
        written += unit.bytes.size();
        if (written == size) return outcome_written;
        if (unit.bytes.empty()) return outcome_corrupt_runlist;  // no progress: the unit holds nothing
    }
}

outcome_word write_ntfs_data(ntfs_volume nv, std::span<const std::byte> record, platform::host_file& out,
                             RecoverySink& sink) {
    MftState& m = nv.mft;
    if (find_attribute(m, record, m.record_header_copy, attr_data) != 1) return outcome_no_data_attribute;
    const attribute_header& a = m.attribute_header_copy;
    const std::size_t at = m.attribute_position;
    if (!a.non_resident()) {
        const std::size_t from = at + a.value_offset();
        if (from > record.size() || a.value_length() > record.size() - from) return outcome_no_data_attribute;
        if (!out.write_all(record.subspan(from, a.value_length()))) return outcome_write_failed;
        return outcome_written;
    }
    const std::size_t runs = at + a.mapping_pairs_offset();
    if (runs > record.size()) return outcome_corrupt_runlist;
    const auto runlist = record.subspan(runs);
    if (a.flags() == attr_flag_compressed)
        return write_compressed(nv, runlist, a.compression_unit(), a.initialized_size(), a.compressed_size(), out, sink);
    return write_uncompressed(nv, runlist, a.initialized_size(), out, sink);
}

}  // namespace kestrova::recovery
