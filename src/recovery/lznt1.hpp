#pragma once
// LZNT1, the chunk compression of NTFS compressed attributes. Turns the stored bytes of
// one compression unit into its plain bytes. Pure: the file writer and the range reader
// gather a unit's clusters (I/O, runlists) and hand the bytes in here.
//
// A unit's stored bytes are a run of chunks, each:
//   offset  size    field
//   0       2       header, little-endian: bit 15 compressed; bits 0-11 L = data length - 1;
//                   bits 12-14 carry 3 on disk and are not examined
//   2       L + 1   data: compressed (below), or 4096 raw bytes (bit 15 clear, L = 0xFFF)
// A header with L = 0 ends the unit. Compressed data is groups of one tag byte and up to
// eight items, lowest tag bit first: 0 = one literal byte, 1 = a 2-byte little-endian copy
// token. For a token met after j bytes of the chunk's output, the length field has 12 bits
// while j <= 16 and loses one bit each time j - 1 doubles past 16 (4 bits from j = 2049 on);
// length = field + 3, distance = (token >> length bits) + 1, copied byte by byte so that
// overlapping copies repeat data. Copies may reach into earlier chunks of the same unit.
//
// Corrupt data never fails a unit: from the point where it is found, the rest of the unit's
// output is the fill text "unrecoverable" repeated while more than 14 bytes remain, and
// zeros behind the last whole text.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace kestrova {

inline constexpr std::string_view lznt1_fill_text = "unrecoverable";  // written without terminator
inline constexpr std::size_t lznt1_chunk_bytes = 4096;                // plain bytes of a whole chunk
inline constexpr std::uint64_t lznt1_no_limit = std::numeric_limits<std::uint64_t>::max();

enum class lznt1_status {
    complete,  // a zero header, the last chunk, or the output reached the caller's limit
    filled,    // corrupt data: the output from that point on is the fill; produced == unit size
    overflow,  // an uncompressed chunk did not fit in the unit's output (the unit is longer than U)
};

struct lznt1_result {
    std::size_t produced = 0;  // the unit's output length (for overflow: the bytes that fitted)
    lznt1_status status = lznt1_status::complete;
};

// Decompresses one unit's stored bytes (`unit`, R bytes) into `out`, whose size is the
// unit size U. `limit` is how many output bytes the caller still needs (file size minus
// bytes already written): after a compressed chunk that brings the output to `limit` or
// beyond, the remaining chunks are not read. Bytes of `out` past `produced` are untouched
// unless the unit was filled.
lznt1_result decompress_unit(std::span<const std::byte> unit, std::span<std::byte> out,
                             std::uint64_t limit = lznt1_no_limit);

// Writes the fill from `from` to the end of `out`: the fill text while more than 14 bytes
// remain, then zeros. `from` past the end writes nothing.
void lznt1_fill(std::span<std::byte> out, std::size_t from);

// A unit's output, as the writer and the range reader take it: stored bytes that cover the
// whole unit (R = U) are the output unchanged; no stored bytes (all sparse) are U zeros;
// anything else is decompressed. `bytes` views either `stored` or `out`.
struct unit_output {
    std::span<const std::byte> bytes;
    lznt1_status status = lznt1_status::complete;
};
unit_output make_unit_output(std::span<const std::byte> stored, std::span<std::byte> out,
                             std::uint64_t limit = lznt1_no_limit);

// Unit size U in bytes: 2^exponent clusters of the given geometry. Nothing for an
// exponent above 7 (the only ones accepted) or a size that does not fit.
std::optional<std::uint64_t> compression_unit_bytes(std::uint32_t exponent, std::uint32_t sectors_per_cluster,
                                                    std::uint32_t bytes_per_sector);

// Range reader's copy: the unit output `unit` covers bytes [unit_offset, unit_offset +
// unit.size()) of the attribute; the caller wants [start, start + dest.size()). Copies
// the overlap into its place in `dest` and returns how many bytes that was.
std::size_t copy_unit_overlap(std::span<const std::byte> unit, std::uint64_t unit_offset, std::uint64_t start,
                              std::span<std::byte> dest);

}  // namespace kestrova
