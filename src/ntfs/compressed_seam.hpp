#pragma once
// The seam through which read_record_cluster reads a range of an NTFS-compressed
// $DATA stream. The range reader itself (unit gathering and LZNT1) belongs to the
// recovery layer, which sits above this one; it is plugged into MftState's
// `read_compressed_range` by whoever assembles the document. While nothing is
// plugged in, every compressed read fails (read_record_cluster gives 1).
#include "volume/volume_state.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kestrova {

struct compressed_range_request {
    // From the attribute's runlist position to the end of the record.
    std::span<const std::byte> runlist;
    // The 32 bits at attribute offset 32: runlist offset (low half), compression
    // unit exponent (high half).
    std::uint32_t runlist_word = 0;
    std::uint64_t initialized_size = 0;
    std::uint64_t compressed_size = 0;
    // Receives the bytes of [start, start + destination.size()) of the stream.
    std::span<std::byte> destination;
    std::uint64_t start = 0;
};

// Reads the requested range from the volume of `vol`. 0 when the range was filled,
// else a failure code (33, 35, 36, 37, 39, 50, 3, 100 or 9 of the range reader).
using compressed_range_reader = std::function<int(VolumeState& vol, const compressed_range_request& request)>;

}  // namespace kestrova
