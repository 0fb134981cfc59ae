#pragma once
// Attribute header and the attribute walk of an MFT record.
//
// Attribute header (offsets from the attribute start; 72 bytes copied):
//   0  4  type code                     12 2  flags: 0x0001 compressed, 0x4000
//   4  4  length (only the low 16 bits        encrypted, 0x8000 sparse
//         are used)                     14 2  instance (attribute id)
//   8  1  non-resident flag (0/1)
//   9  1  name length, 10 2 name offset (neither examined)
// Resident form:                       Non-resident form:
//  16  4  value length                  16 8  starting VCN      40 8  allocated size
//  20  2  value offset                  24 8  last VCN          48 8  data size
//  22  1  indexed flag                  32 2  mapping-pairs     56 8  initialized size
//                                              offset           64 8  compressed size
//                                       34 2  compression unit
// The 8 bytes at 64 are read for every non-resident $DATA; they belong to the
// runlist when the stream is not compressed.
#include "ntfs/record_header.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrova {

struct MftState;

inline constexpr std::size_t attribute_header_size = 72;

inline constexpr std::uint8_t attr_standard_information = 0x10;
inline constexpr std::uint8_t attr_attribute_list = 0x20;
inline constexpr std::uint8_t attr_file_name = 0x30;
inline constexpr std::uint8_t attr_data = 0x80;
inline constexpr std::uint8_t attr_index_root = 0x90;
inline constexpr std::uint8_t attr_index_allocation = 0xA0;

inline constexpr std::uint16_t attr_flag_compressed = 0x0001;
inline constexpr std::uint16_t attr_flag_encrypted = 0x4000;
inline constexpr std::uint16_t attr_flag_sparse = 0x8000;

// Working copy of a 72-byte attribute header; both the resident and the
// non-resident view read the same bytes.
struct attribute_header {
    std::array<std::byte, attribute_header_size> raw{};

    le_reader reader() const { return le_reader(raw); }
    std::uint32_t type() const { return reader().u32_or(0); }
    std::uint32_t length() const { return reader().u32_or(4); }
    std::uint16_t length16() const { return static_cast<std::uint16_t>(length() & 0xFFFF); }
    std::uint8_t non_resident() const { return reader().u8_or(8); }
    std::uint16_t flags() const { return reader().u16_or(12); }
    std::uint16_t instance() const { return reader().u16_or(14); }
    // Resident.
    std::uint32_t value_length() const { return reader().u32_or(16); }
    std::uint16_t value_offset() const { return reader().u16_or(20); }
    // Non-resident.
    std::uint64_t start_vcn() const { return reader().u64_or(16); }
    std::uint64_t last_vcn() const { return reader().u64_or(24); }
    std::uint16_t mapping_pairs_offset() const { return reader().u16_or(32); }
    std::uint16_t compression_unit() const { return reader().u16_or(34); }
    // Runlist offset in the low half, compression unit in the high half.
    std::uint32_t runlist_word() const { return reader().u32_or(32); }
    std::uint64_t allocated_size() const { return reader().u64_or(40); }
    std::uint64_t data_size() const { return reader().u64_or(48); }
    std::uint64_t initialized_size() const { return reader().u64_or(56); }
    std::uint64_t compressed_size() const { return reader().u64_or(64); }
};

// Walks the attributes of `record` (at most the state's mft_record_size bytes of it)
// from the header's first-attribute offset and finds one of the requested type; the
// type is compared on its low 8 bits. Any type but $FILE_NAME: the first in record
// order. $FILE_NAME: the Win32-namespace one wherever it stands, else the first one
// met. The walk ends on an attribute length of 0 or at the record end; a position
// that overflows 16 bits gives 0 at once. 1 found: the state's attribute position and
// attribute header copy describe the attribute. 0 not found: the header copy holds
// the last 72 bytes examined.
int find_attribute(MftState& mft, std::span<const std::byte> record, const record_header& header, std::uint8_t type);

}  // namespace kestrova
