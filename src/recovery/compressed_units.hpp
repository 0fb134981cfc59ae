#pragma once
// Compression units of an NTFS-compressed $DATA stream, one after the other: gathers
// each unit's stored clusters from the runlist (carrying run parts over from one unit
// to the next, sparse parts read as nothing) and turns them into the unit's plain
// bytes with LZNT1. The file writer and the range reader for read_record_cluster
// both walk a stream through this.
#include "ntfs/compressed_seam.hpp"
#include "ntfs/runlist.hpp"
#include "recovery/lznt1.hpp"
#include "volume/volume_state.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::recovery {

enum class unit_error {
    none,
    exponent_too_large,  // exponent above 7
    beyond_compressed,   // the clusters read exceed the attribute's compressed size
    part_overfills,      // a run part would overfill the unit
    unit_over_count,     // more than 2^u clusters after adding a part
    output_too_long,     // a unit's output longer than the unit
    read_failed,         // a sector read failed
    runlist_ended,       // the runlist ended (or held a bad run) before the stream did
    out_of_memory,       // the unit buffers could not be had
};

class unit_stream {
public:
    // `runlist`: from the attribute's mapping pairs to the end of the record.
    unit_stream(const VolumeState& vol, std::span<const std::byte> runlist, std::uint32_t exponent,
                std::uint64_t compressed_size);

    // Checks the exponent and obtains the two unit buffers.
    unit_error open();

    // Gathers the next unit and makes its output into `out`. `limit` is how many
    // plain bytes the caller still needs: decompression stops once it has them.
    unit_error next(std::uint64_t limit, unit_output& out);

    std::uint64_t unit_bytes() const { return unit_bytes_; }

private:
    const VolumeState& vol_;
    run_cursor cursor_;
    std::uint32_t exponent_;
    std::uint64_t compressed_size_;
    std::uint64_t unit_bytes_ = 0;
    std::uint64_t cluster_bytes_ = 0;
    std::vector<std::byte> input_, output_;
    // The current run: what is left of it, where the next part starts, its LCN.
    std::uint64_t left_in_run_ = 0, offset_in_run_ = 0;
    std::int64_t run_lcn_ = 0;
    bool run_sparse_ = false;
    // Bytes read so far, for the compressed-size check.
    std::uint64_t read_total_ = 0;
};

// Range reader plugged into read_record_cluster: copies the plain bytes of
// [start, start + destination.size()) of a compressed stream into the destination.
// 0 when the range is filled or the initialized size is reached; else 33, 35, 36,
// 37 or 39 (the unit errors of those numbers), 50 (beyond the compressed size),
// 3 (a read failed), 38 (the runlist ended first), 100 (the range does not fit in
// 64 bits) or 9 (out of memory).
int read_compressed_range(VolumeState& vol, const compressed_range_request& request);

}  // namespace kestrova::recovery
