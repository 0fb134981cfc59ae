#pragma once
// FAT directory entries. Short entry (32 bytes, little-endian):
//   +0  8  name (OEM code page, blank-padded); 0x00 end of directory, 0xE5 deleted
//   +8  3  extension        +11 1 attributes (0x0F: long-name entry)
//   +14 2  creation time    +16 2 creation date   +18 2 last-access date
//   +20 2  start cluster, high word (FAT32)
//   +22 2  write time       +24 2 write date      +26 2 start cluster, low word
//   +28 4  file size
// Long-name entry: +0 sequence (0x40 on the last part, 0xE5 deleted), +1 chars 1-5,
// +11 0x0F, +13 checksum of the short name, +14 chars 6-11, +28 chars 12-13 (UTF-16).
#include "fat/fat_table.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace kestrova {

inline constexpr std::size_t dir_entry_size = 32;
inline constexpr std::uint8_t attr_read_only = 0x01;
inline constexpr std::uint8_t attr_volume = 0x08;
inline constexpr std::uint8_t attr_directory = 0x10;
inline constexpr std::uint8_t attr_long_name = 0x0F;

std::uint8_t lfn_checksum(std::span<const std::byte, 11> short_name);
std::uint8_t lfn_checksum_of_entry(std::span<const std::byte> entry);

int fat_date_invalid(std::uint16_t date);
int fat_time_invalid(std::uint16_t time);

// Defect mask 0..255 of an entry; 0 means no defect.
std::uint32_t entry_defect_score(FatVolume& v, std::span<const std::byte> entry, std::int32_t in_deleted_folder);

// The 8.3 name as ANSI text: base up to a blank, then "." and all three extension
// bytes when the extension does not start with a blank.
std::string short_name_text(std::span<const std::byte> entry);

// The long name of the short entry at position p of the directory buffer, assembled
// backwards from its long-name entries whose checksum byte is `checksum`. 1 when a
// non-empty name was assembled.
// `wide`, when given, receives the name's UTF-16 units as they stand on the volume.
int long_name_text(std::span<const std::byte> directory, std::size_t p, std::uint8_t checksum, std::string& out,
                   std::u16string* wide = nullptr);

// Appends one long-name character as the walk converts it: units up to 0xFF as that
// byte, larger ones through the ANSI code page when that gives at most 2 bytes.
void append_lfn_char(std::string& out, char16_t unit);

}  // namespace kestrova
