#pragma once
// The document's FAT scan state: the in-memory FAT, the FAT32 sector buffer, read
// errors, the visited map of the second scan, and the counters and options of the
// directory walk.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr std::uint8_t fat_mode_none = 0;
inline constexpr std::uint8_t fat_mode_memory = 1;  // one 16-bit entry per cluster
inline constexpr std::uint8_t fat_mode_fat32 = 2;   // entries read on demand

struct FatState {
    // FAT table.
    std::vector<std::uint16_t> fat_table;
    std::uint8_t fat_mode = fat_mode_none;
    std::vector<std::byte> fat_sector_buffer;
    std::uint16_t fat_read_errors = 0;
    // A copy of the FAT32 sector read last, so that repeated lookups in one sector
    // do not read it again (the answers are the same).
    std::int64_t cached_fat_sector = -1;
    // Calls of fat_entry, counted so that the cost of chain walks can be checked
    // without timing them.
    std::uint64_t fat_lookups = 0;
    std::vector<std::uint8_t> visited_map;
    std::int32_t restore_copy_list_present = 0;
    // First cluster of "_RESTORE\TEMP", where the live twins of restore copies lie.
    std::uint32_t restore_temp_cluster = 0;
    std::int32_t owner_latch = 0;

    // Options (menu), acting on the next scan.
    std::int32_t find_long_names = 1;
    std::int32_t include_empty_files = 0;

    // Directory walk.
    std::int32_t second_scan_mode = 0;
    std::atomic<std::int32_t> second_scan_running{0};
    std::atomic<std::int32_t> stop_requested{0};
    std::atomic<std::int32_t> sweep_stop{0};
    std::atomic<std::int32_t> sweep_stop_at_exit{0};
    std::uint64_t records_scanned = 0;
    std::uint64_t deleted_files_found = 0;
    std::int32_t anything_inserted = 0;
    double folder_cluster_estimate = 0;
    std::int32_t folder_count = 0;
    std::uint32_t svi_cluster = 0;
    // Clusters of the FAT32 root directory's chain, measured before the walk.
    std::uint16_t root_chain_length = 0;
    // Folders of the first scan whose cluster chain loops back on itself (a damaged
    // FAT), each read up to the loop: how many, and the paths of the first few ("" for
    // the root), for the warning.
    std::uint64_t looping_folder_count = 0;
    std::vector<std::string> looping_folders;
};

}  // namespace kestrova
