#pragma once
// Drive discovery (enumerate_drives, query_drive) and the boot-sector probe.
#include "volume/app_context.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace kestrova {

// Empties g_drives and lists every removable and fixed drive of the host, in letter
// order, with its identity part filled.
void enumerate_drives(AppContext& app);

// Refreshes the identity part of `record` for the drive at root path "X:\". Returns -1
// for drives that cannot be scanned (undetermined, remote, CD-ROM), the media kind for
// a removable drive when media_only is set, else non-zero when the volume information
// was read and 0 when it was not.
std::int32_t query_drive(AppContext& app, const std::string& root_path, CDriveRecord& record, bool media_only);

// Probe results.
inline constexpr int probe_not_usable = 0;
inline constexpr int probe_usable = 1;
inline constexpr int probe_cannot_open = 2;

// Reads sector 0 of the drive and fills the geometry part of `record`; sets the
// context's mft_record_size and mft_start_cluster for NTFS. 1 usable, 0 not usable,
// 2 the drive cannot be opened.
int probe_boot_sector(AppContext& app, CDriveRecord& record);

// Geometry parsing from a sector-0 image, by fs_name ("FAT"/"FAT12"/"FAT16", "FAT32",
// "NTFS"). Returns false when the volume is not usable on these grounds (the record
// is filled all the same where the rules say so).
bool parse_fat12_16(std::span<const std::byte> sector0, CDriveRecord& record);
bool parse_fat32(std::span<const std::byte> sector0, CDriveRecord& record);
bool parse_ntfs(std::span<const std::byte> sector0, CDriveRecord& record, std::uint32_t& mft_record_size,
                std::uint64_t& mft_start_cluster);

// Sectors per cluster from the NTFS boot sector's byte at offset 13: up to 0x80 the
// count itself; above, clusters of 128 KiB and more, 2 to the power (256 - value)
// (0xF4: 4,096 sectors). 0 when the power does not fit in 32 bits.
std::uint32_t ntfs_sectors_per_cluster(std::uint8_t value);
// The largest NTFS cluster (Windows formats up to 2 MiB).
inline constexpr std::uint64_t max_ntfs_cluster_size = std::uint64_t{2} * 1024 * 1024;

// Bytes per MFT record from the signed clusters-per-record byte; 0 when outside
// 512..65536.
std::uint32_t mft_record_size_from(std::int8_t clusters_per_record, std::uint32_t cluster_size);

}  // namespace kestrova
