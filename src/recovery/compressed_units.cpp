/*
 * unit_stream walks an NTFS-compressed stream unit by unit. open sizes and allocates the input and
 * output buffers. Each call to next pulls 2^exponent clusters of run parts from the runlist
 * cursor, reads the stored parts into the input buffer and decompresses them through
 * make_unit_output. Run state carries over between calls, so one run can feed several units.
 * read_compressed_range drives a stream from its first unit, copies each unit's overlap with the
 * requested range, and maps unit errors to the numeric codes of the header.
 */
#include "recovery/compressed_units.hpp"

#include "ntfs/mft_reader.hpp"

#include <algorithm>
#include <new>

namespace kestrova::recovery {

unit_stream::unit_stream(const VolumeState& vol, std::span<const std::byte> runlist, std::uint32_t exponent,
                         std::uint64_t compressed_size)
    : vol_(vol), cursor_(runlist), exponent_(exponent), compressed_size_(compressed_size) {}

unit_error unit_stream::open() {
    const CDriveRecord& d = *vol_.current_drive;
    // Checked before the shift below; compression_unit_bytes can still refuse the size.
    if (exponent_ > 7) return unit_error::exponent_too_large;
    const auto bytes = compression_unit_bytes(exponent_, d.sectors_per_cluster, d.bytes_per_sector);
    if (!bytes) return unit_error::exponent_too_large;
    unit_bytes_ = *bytes;
    cluster_bytes_ = std::uint64_t{d.sectors_per_cluster} * d.bytes_per_sector;
    try {
        // Both buffers hold one whole unit; an allocation failure becomes out_of_memory instead of
        // escaping.
        input_.assign(static_cast<std::size_t>(unit_bytes_), std::byte{0});
        output_.assign(static_cast<std::size_t>(unit_bytes_), std::byte{0});
    } catch (const std::bad_alloc&) {
        return unit_error::out_of_memory;
    }
    return unit_error::none;
}

unit_error unit_stream::next(std::uint64_t limit, unit_output& out) {
    const CDriveRecord& d = *vol_.current_drive;
    // For example, exponent 4 gives a unit of 16 clusters.
    const std::uint64_t unit_clusters = std::uint64_t{1} << exponent_;
    std::uint64_t c = 0, stored = 0;
    while (c < unit_clusters) {
        const std::uint64_t need = unit_clusters - c;
        std::uint64_t part = 0;
        if (left_in_run_ == 0) {
            const std::int64_t before = cursor_.lcn;
            const int rc = decode_run(cursor_);
            // A run of no clusters gives a part of none; the next run follows.
            if (rc != run_decoded && rc != run_sparse) return unit_error::runlist_ended;
            // A decoded run whose LCN did not move from the previous run is treated as sparse as
            // well.
            run_sparse_ = rc == run_sparse || cursor_.lcn == before;
            run_lcn_ = cursor_.lcn;
            offset_in_run_ = 0;
            // Carry-over: with a 20-cluster run and 16-cluster units, this unit takes 16 and the
            // next call takes the remaining 4 before it decodes another run.
            part = std::min(cursor_.length, need);
            left_in_run_ = cursor_.length - part;
        } else {
            part = std::min(left_in_run_, need);
            left_in_run_ -= part;
        }
        // Sparse parts advance c but read nothing; only stored clusters count toward `stored`,
        // which is the input length given to make_unit_output.
        if (part >= 1 && !run_sparse_) {
            stored += part * cluster_bytes_;
            // For example, with a compressed size of 8192 and 4096-byte clusters, once 8192 bytes
            // have been read, any further stored part fails here.
            if (part * 512 + read_total_ > compressed_size_) return unit_error::beyond_compressed;
            read_total_ += part * cluster_bytes_;
            if (c + part > unit_clusters) return unit_error::part_overfills;
            // First sector of the part, checked against a negative or huge LCN.
            if (run_lcn_ < 0) return unit_error::read_failed;
            // 128-bit arithmetic keeps (LCN + offset) * sectors per cluster from wrapping before
            // the comparison with INT64_MAX.
            const unsigned __int128 sector =
                (static_cast<unsigned __int128>(run_lcn_) + offset_in_run_) * d.sectors_per_cluster;
            if (sector > static_cast<unsigned __int128>(INT64_MAX)) return unit_error::read_failed;
            // The part lands at its cluster position in the unit, c * cluster_bytes_.
            const auto slot = std::span<std::byte>(input_).subspan(static_cast<std::size_t>(c * cluster_bytes_),
                                                                   static_cast<std::size_t>(part * cluster_bytes_));
            if (read_volume_sectors(vol_, static_cast<std::uint64_t>(sector), part * d.sectors_per_cluster, slot) != 0)
                return unit_error::read_failed;
        }
        c += part;
        offset_in_run_ += part;
        if (c > unit_clusters) return unit_error::unit_over_count;
    }
    out = make_unit_output(std::span<const std::byte>(input_).first(static_cast<std::size_t>(stored)), output_, limit);
    if (out.status == lznt1_status::overflow || out.bytes.size() > unit_bytes_) return unit_error::output_too_long;
    return unit_error::none;
}

namespace {

// Unlisted values fall back to 3, the read-failure code.
int range_code(unit_error e) {
    switch (e) {
    case unit_error::none: return 0;
    case unit_error::exponent_too_large: return 33;
    case unit_error::part_overfills: return 36;
    case unit_error::unit_over_count: return 37;
    case unit_error::output_too_long: return 39;
    case unit_error::beyond_compressed: return 50;
    case unit_error::read_failed: return 3;
    case unit_error::runlist_ended: return 38;
    case unit_error::out_of_memory: return 9;
    }
    return 3;
}

}  // namespace

int read_compressed_range(VolumeState& vol, const compressed_range_request& request) {
    // Runlist offset in the low half, compression-unit exponent in the high half.
    if (request.runlist_word > 0x7FFFF) return 33;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(request.start, request.destination.size(), &end)) return 100;
    unit_stream units(vol, request.runlist, request.runlist_word >> 16, request.compressed_size);
    if (const unit_error e = units.open(); e != unit_error::none) return range_code(e);
    // Plain bytes of the stream before the current unit. A unit may add nothing (its
    // chunks produce no bytes); the walk still ends, since every unit uses up runs and
    // the stored ones count against the compressed size.
    std::uint64_t produced = 0;
    // The walk starts at the stream's first unit, so units before the range are decompressed too.
    // With 65536-byte units and a range of 1000 bytes starting at 100000, unit 0 copies nothing
    // and unit 1 supplies all of it.
    const std::uint64_t wanted_end = std::min(end, request.initialized_size);
    while (produced < wanted_end) {
        unit_output unit;
        if (const unit_error e = units.next(request.initialized_size - produced, unit); e != unit_error::none)
            return range_code(e);
        // Bytes past the initialized size are not part of the stream.
        const std::uint64_t usable = std::min<std::uint64_t>(unit.bytes.size(), request.initialized_size - produced);
        copy_unit_overlap(unit.bytes.first(static_cast<std::size_t>(usable)), produced, request.start,
                          request.destination);
        // The position advances by the unit's full output, not by `usable`, so once the
        // initialized size is passed the loop ends.
        produced += unit.bytes.size();
    }
    return 0;
}

}  // namespace kestrova::recovery
