#pragma once
// $FILE_NAME and $STANDARD_INFORMATION values, and the conversion of NTFS names.
//
// $FILE_NAME value (66 fixed bytes copied):
//   0  8  parent reference: bits 0..47 record number, top 16 bits sequence
//   8  8  creation time       16 8  modification time    24 8  MFT change time
//  32  8  last access time    40 8  allocated size       48 8  real size
//  56  4  flags: 0x10000000 (0x10 in the byte at 59) the record carries a folder index
//  60  4  reparse value
//  64  1  name length in UTF-16 code units
//  65  1  namespace: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
//  66     the name, UTF-16LE, not terminated
//
// $STANDARD_INFORMATION value (36 bytes copied): creation, modification, MFT change
// and last access times (FILETIME, 8 bytes each), then the file attribute bits (4).
#include "platform/le_reader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestrova {

struct MftState;

inline constexpr std::size_t file_name_fixed_size = 66;
inline constexpr std::size_t standard_info_size = 36;
inline constexpr std::size_t name_scratch_units = 256;

inline constexpr std::uint8_t namespace_posix = 0;
inline constexpr std::uint8_t namespace_win32 = 1;
inline constexpr std::uint8_t namespace_dos = 2;
inline constexpr std::uint8_t namespace_win32_dos = 3;

inline constexpr std::uint32_t file_attribute_system = 0x04;

struct file_name_value {
    std::array<std::byte, file_name_fixed_size> raw{};

    le_reader reader() const { return le_reader(raw); }
    std::uint64_t parent_record() const { return reader().u48(0).value_or(0); }
    std::uint16_t parent_sequence() const { return reader().u16_or(6); }
    std::uint64_t creation_time() const { return reader().u64_or(8); }
    std::uint64_t modification_time() const { return reader().u64_or(16); }
    std::uint64_t mft_change_time() const { return reader().u64_or(24); }
    std::uint64_t last_access_time() const { return reader().u64_or(32); }
    std::uint64_t allocated_size() const { return reader().u64_or(40); }
    std::uint64_t real_size() const { return reader().u64_or(48); }
    std::uint32_t flags() const { return reader().u32_or(56); }
    bool has_folder_index() const { return (reader().u8_or(59) & 0x10) != 0; }
    std::uint8_t name_length() const { return reader().u8_or(64); }
    std::uint8_t name_space() const { return reader().u8_or(65); }
};

struct standard_info_value {
    std::array<std::byte, standard_info_size> raw{};

    le_reader reader() const { return le_reader(raw); }
    std::uint64_t creation_time() const { return reader().u64_or(0); }
    std::uint64_t modification_time() const { return reader().u64_or(8); }
    std::uint64_t mft_change_time() const { return reader().u64_or(16); }
    std::uint64_t last_access_time() const { return reader().u64_or(24); }
    std::uint32_t attributes() const { return reader().u32_or(32); }
};

// Copies the fixed part of a $FILE_NAME value into the state's file-name copy; bytes
// the span does not hold read as zero. Always 1.
int load_file_name(MftState& mft, std::span<const std::byte> value);
// Copies the $STANDARD_INFORMATION part into the state's copy, zero beyond a short
// span. Always 1.
int load_standard_info(MftState& mft, std::span<const std::byte> value);

// Converts a UTF-16LE name of `length` code units, read from the start of `name`,
// into `out` (ANSI code page bytes): units up to 0xFF become that byte, larger ones
// go one by one through the ANSI conversion (best fit, default "_"); the name stops
// at a unit of 0 or once it is longer than 257 bytes. 0, with `out` untouched, when
// `length` exceeds 256 or the name runs past the end of `name`; 1 otherwise.
int convert_name(MftState& mft, std::span<const std::byte> name, std::size_t length, std::string& out);

}  // namespace kestrova
