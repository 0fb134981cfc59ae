#pragma once
// Runlists (mapping pairs) of non-resident attributes.
//
// Each run: a header byte (low nibble L = width of the length field, 1..8; high
// nibble O = width of the offset field, 0..8), L bytes of run length in clusters
// (unsigned LE), O bytes of LCN offset (signed LE, sign from the top byte) added to
// the previous run's LCN; the first run is relative to 0. A header with L = 0 ends
// the list; O = 0 is a sparse run.
#include "platform/le_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrova {

// decode_run results.
inline constexpr int run_decoded = 0;     // length set, LCN += offset, cursor past the run
inline constexpr int run_end = 1;         // L = 0; cursor past the header byte
inline constexpr int run_bad_length = 2;  // L above 8; cursor past the header byte
inline constexpr int run_sparse = 3;      // O = 0; length set, LCN unchanged, cursor past the run
inline constexpr int run_bad_offset = 4;  // O above 8; length set, LCN unchanged, cursor past the length

// A position in a runlist, the length of the run decoded last and the LCN
// accumulator. `bytes` ends where the runlist's buffer (the record) ends.
struct run_cursor {
    run_cursor() = default;
    explicit run_cursor(std::span<const std::byte> runlist) : bytes(runlist) {}

    le_reader bytes;
    std::size_t position = 0;
    std::uint64_t length = 0;
    std::int64_t lcn = 0;

    std::size_t remaining() const { return position < bytes.size() ? bytes.size() - position : 0; }
};

// Decodes one run at the cursor. Never reads past the cursor's bytes: a missing
// header byte gives 1 (cursor unchanged), a length field cut off by the end gives 2,
// an offset field cut off by the end gives 4, like the malformed headers they
// resemble; an LCN that would leave the signed 64-bit range also gives 4.
int decode_run(run_cursor& cursor);

// Whether `clusters` clusters from `lcn` lie on a volume of `volume_clusters`
// clusters (0 .. volume_clusters - 1).
inline bool run_on_volume(std::int64_t lcn, std::uint64_t clusters, std::uint64_t volume_clusters) {
    return lcn >= 0 && static_cast<std::uint64_t>(lcn) <= volume_clusters &&
           clusters <= volume_clusters - static_cast<std::uint64_t>(lcn);
}

// Length of the first run; 0 when L is 0 or above 8 (or the field is cut off).
std::uint64_t first_run_length(std::span<const std::byte> runlist);
// Offset (that is, LCN) of the first run; 0 when O is 0 or above 8 (or cut off).
std::int64_t first_run_lcn(std::span<const std::byte> runlist);

// Maps a VCN through a runlist spanning [begin of `runlist`, end): walks the runs
// while at least 2 bytes remain and decoding gives 0; a sparse run, any other
// result or running out of bytes ends the search. 0 when the VCN is not mapped.
std::int64_t vcn_to_lcn(std::span<const std::byte> runlist, std::uint64_t vcn);

}  // namespace kestrova
