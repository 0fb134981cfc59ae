#include "recovery/ntfs_writer.hpp"

#include "ntfs/attribute_header.hpp"
#include "ntfs/data_stream.hpp"
#include "ntfs/runlist.hpp"
#include "recovery/compressed_units.hpp"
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

// Sectors read and written at a time (64 KiB with 512-byte sectors).
constexpr std::uint64_t chunk_sectors = 128;

outcome_word write_uncompressed(ntfs_volume nv, std::span<const std::byte> runlist, std::uint64_t total, data_out& out,
                                RecoverySink& sink) {
    const CDriveRecord& d = *nv.vol.current_drive;
    const std::uint32_t bps = d.bytes_per_sector;
    const std::uint64_t spc = d.sectors_per_cluster;
    if (total == 0) return outcome_written;
    std::vector<std::byte> sector(bps);
    std::vector<std::byte> chunk;  // grown to what the file's runs need, at most chunk_sectors
    run_cursor cursor(runlist);
    std::uint64_t written = 0;
    for (;;) {
        const int rc = decode_run(cursor);
        if (rc != run_decoded && rc != run_sparse) return outcome_corrupt_runlist;
        // A run whose sectors cannot be counted in 64 bits lies on no volume; wrapped,
        // the count would cut the run short and splice the next run's data in.
        std::uint64_t run_sectors = 0;
        if (__builtin_mul_overflow(cursor.length, spc, &run_sectors)) return outcome_corrupt_runlist;
        // The clusters of the run that the file still needs must lie on the volume; a
        // run outside it is corrupt (what lies there, if anything, is not the file's).
        const std::uint64_t cluster_bytes = std::uint64_t{bps} * spc;
        if (rc == run_decoded && cluster_bytes != 0 &&
            !run_on_volume(cursor.lcn, std::min(cursor.length, (total - written + cluster_bytes - 1) / cluster_bytes),
                           d.cluster_limit))
            return outcome_corrupt_runlist;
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
            // Whole sectors of the run in one read and one write, up to a chunk at a time.
            const std::uint64_t n = std::min({chunk_sectors, run_sectors - k, (total - written) / bps});
            std::int64_t s = 0;
            std::int64_t last = 0;
            if (!checked_sector(cursor.lcn, spc, k, s) || !checked_sector(cursor.lcn, spc, k + n - 1, last))
                return outcome_ntfs_read_failed;
            if (chunk.size() < n * bps) chunk.resize(static_cast<std::size_t>(n * bps));
            const auto bytes = std::span<std::byte>(chunk).first(static_cast<std::size_t>(n * bps));
            if (n > 1 && read_at(nv, s, n, bytes)) {
                if (!out.write_all(bytes)) return outcome_write_failed;
                written += n * bps;
                k += n;
                sink.step_bar(n);
                continue;
            }
            // One sector at a time (also after a chunk that could not be read whole), so
            // that a copy ends exactly at the first sector that cannot be read.
            for (std::uint64_t i = 0; i < n; ++i) {
                if (!read_at(nv, s + static_cast<std::int64_t>(i), 1, sector)) return outcome_ntfs_read_failed;
                if (!out.write_all(sector)) return outcome_write_failed;
                written += bps;
                ++k;
                sink.step_bar(1);
            }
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

namespace {

outcome_word writer_bit(unit_error e) {
    switch (e) {
        case unit_error::none:
            return 0;
        case unit_error::exponent_too_large:
            return outcome_compression_error_33;
        case unit_error::beyond_compressed:
            return outcome_compression_corrupt;
        case unit_error::part_overfills:
            return outcome_compression_error_36;
        case unit_error::unit_over_count:
            return outcome_compression_error_37;
        case unit_error::output_too_long:
            return outcome_compression_error_39;
        case unit_error::read_failed:
            return outcome_ntfs_read_failed;
        // The runlist ended before the file's units were complete: it is corrupt.
        case unit_error::runlist_ended:
            return outcome_corrupt_runlist;
        case unit_error::out_of_memory:
            return outcome_out_of_memory;
    }
    return outcome_ntfs_read_failed;
}

}  // namespace

outcome_word write_compressed(ntfs_volume nv, std::span<const std::byte> runlist, std::uint32_t exponent,
                              std::uint64_t size, std::uint64_t compressed_size, data_out& out, RecoverySink& sink) {
    const CDriveRecord& d = *nv.vol.current_drive;
    unit_stream units(nv.vol, runlist, exponent, compressed_size);
    if (const unit_error e = units.open(); e != unit_error::none) return writer_bit(e);
    std::uint64_t written = 0;
    for (;;) {
        unit_output unit;
        if (const unit_error e = units.next(size - written, unit); e != unit_error::none) return writer_bit(e);
        const std::uint64_t n = std::min<std::uint64_t>(unit.bytes.size(), size - written);
        if (!out.write_all(unit.bytes.first(static_cast<std::size_t>(n)))) return outcome_write_failed;
        sink.step_bar(n / d.bytes_per_sector);
        if (written + unit.bytes.size() > size) return outcome_written;
        written += unit.bytes.size();
        // A unit that adds nothing is followed by the next one: every unit uses up runs
        // and its stored clusters count against the compressed size, so this ends.
        if (written == size) return outcome_written;
    }
}

outcome_word write_ntfs_data(ntfs_volume nv, std::span<const std::byte> record, data_out& out, RecoverySink& sink) {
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
        return write_compressed(nv, runlist, a.compression_unit(), a.initialized_size(), a.compressed_size(), out,
                                sink);
    return write_uncompressed(nv, runlist, a.initialized_size(), out, sink);
}

outcome_word stream_refusal(ntfs_volume nv, std::span<const std::byte> record, const CCatalogueRecord& file) {
    if (!needs_gathering(record, stream_name(file))) return 0;
    const data_stream ds = gather_data_stream(nv, record, file.mft_record_number, stream_name(file));
    if (ds.fault == stream_fault::no_data) return outcome_no_data_attribute;
    // Parts of the stream are gone: what is left is no copy of it.
    return ds.whole() ? 0 : outcome_corrupt_runlist;
}

outcome_word write_ntfs_data(ntfs_volume nv, std::span<const std::byte> record, const CCatalogueRecord& file,
                             data_out& out, RecoverySink& sink) {
    if (!needs_gathering(record, stream_name(file))) return write_ntfs_data(nv, record, out, sink);
    const data_stream ds = gather_data_stream(nv, record, file.mft_record_number, stream_name(file));
    if (ds.fault == stream_fault::no_data) return outcome_no_data_attribute;
    if (!ds.whole()) return outcome_corrupt_runlist;
    const attribute_header& a = ds.header;
    if (!a.non_resident()) return out.write_all(ds.value) ? outcome_written : outcome_write_failed;
    if (a.flags() == attr_flag_compressed)
        return write_compressed(nv, ds.runlist, a.compression_unit(), a.initialized_size(), a.compressed_size(), out,
                                sink);
    return write_uncompressed(nv, ds.runlist, a.initialized_size(), out, sink);
}

}  // namespace kestrova::recovery
