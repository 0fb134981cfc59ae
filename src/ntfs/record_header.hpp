#pragma once
// MFT record header, index block header and the update sequence array (fixups).
//
// Record header (little-endian, offsets from the record start; 42 bytes copied):
//   0  4  signature (not examined)      20 2  offset of the first attribute
//   4  2  update sequence array offset  22 2  flags: 0x0001 in use, 0x0002 folder
//   6  2  update sequence array count   24 4  bytes in use
//   8  8  log sequence number           28 4  bytes allocated
//  16  2  sequence number               32 8  base record reference
//  18  2  hard link count               40 2  next attribute id
//
// Index block header (first 32 bytes copied): the same fixup fields at 4 and 6,
// the block's VCN at 16, then the node header: entries offset at 24, used size at 28.
//
// Fixups: word 0 of the array is the update sequence number; words 1..count-1 are
// the true last two bytes of each 512-byte stride, whatever the sector size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/le_reader.hpp"

namespace kestrova {

struct MftState;

inline constexpr std::size_t record_header_size = 42;
inline constexpr std::size_t index_header_size = 32;
inline constexpr std::size_t fixup_stride = 512;

inline constexpr std::uint16_t record_flag_in_use = 0x0001;
inline constexpr std::uint16_t record_flag_folder = 0x0002;

// The two fields that locate an update sequence array.
struct fixup_fields {
    std::uint16_t offset = 0;
    std::uint16_t count = 0;
};

// Working copy of the first 42 bytes of an MFT record.
struct record_header {
    std::array<std::byte, record_header_size> raw{};

    le_reader reader() const { return le_reader(raw); }
    fixup_fields fixups() const { return {reader().u16_or(4), reader().u16_or(6)}; }
    std::uint64_t log_sequence_number() const { return reader().u64_or(8); }
    std::uint16_t sequence_number() const { return reader().u16_or(16); }
    std::uint16_t link_count() const { return reader().u16_or(18); }
    std::uint16_t first_attribute() const { return reader().u16_or(20); }
    std::uint16_t flags() const { return reader().u16_or(22); }
    std::uint32_t bytes_in_use() const { return reader().u32_or(24); }
    std::uint32_t bytes_allocated() const { return reader().u32_or(28); }
    std::uint64_t base_record() const { return reader().u64_or(32); }
    std::uint16_t next_attribute_id() const { return reader().u16_or(40); }
};

// Working copy of the first 32 bytes of a folder index block.
struct index_header {
    std::array<std::byte, index_header_size> raw{};

    le_reader reader() const { return le_reader(raw); }
    fixup_fields fixups() const { return {reader().u16_or(4), reader().u16_or(6)}; }
    std::uint64_t vcn() const { return reader().u64_or(16); }
    std::uint32_t entries_offset() const { return reader().u32_or(24); }
    std::uint32_t used_size() const { return reader().u32_or(28); }
};

// Copies the record header; bytes a short buffer does not hold read as zero. Always 1.
int copy_record_header(std::span<const std::byte> record, record_header& out);
// Copies the first 32 bytes of an index block, zero beyond a short buffer. Always 1.
int copy_index_header(std::span<const std::byte> block, index_header& out);

// Applies the update sequence array in place to the first `size` bytes of `buffer`.
// Rejected (0) when count - 1 exceeds size / 512 (so a count of 0 always fails), when
// the array offset is 512 or more, when the array does not lie inside those `size`
// bytes, or when the buffer is shorter than `size`. The replaced bytes are not
// compared with the update sequence number: a torn record is patched all the same.
// 1 when applied.
int apply_fixups_sized(std::span<std::byte> buffer, fixup_fields fields, std::size_t size);
inline int apply_fixups_sized(std::span<std::byte> buffer, const index_header& header, std::size_t size) {
    return apply_fixups_sized(buffer, header.fixups(), size);
}
// apply_fixups_sized for a record of the state's mft_record_size bytes.
int apply_fixups(const MftState& mft, std::span<std::byte> record, const record_header& header);

}  // namespace kestrova
