/*
 * Implements carve_space for a FAT volume. The constructor derives the cluster size and the
 * cluster end from the drive record and sweep_limit. free_map fills a caller's span with 1 for
 * free and 0 otherwise, and for FAT32 reuses fat_sectors_ as its read buffer across calls.
 * read_clusters maps clusters to sectors and reads them through read_scan_sectors, at most
 * max_sectors_per_read at a time.
 */
#include "carve/fat_space.hpp"

#include "fat/second_scan.hpp"
#include "platform/le_reader.hpp"

#include <algorithm>

namespace kestrova {

namespace {

// Caps each read_scan_sectors call. This keeps the uint32 sector count in range and bounds the
// buffer: 4 MiB at 512-byte sectors.
constexpr std::uint64_t max_sectors_per_read = 8192;

}  // namespace

fat_space::fat_space(FatVolume& v) : v_(v) {
    const CDriveRecord& d = v.drive();
    // For example, 512 bytes per sector times 8 sectors per cluster gives 4096 bytes per cluster.
    cluster_size_ = std::uint64_t{d.bytes_per_sector} * d.sectors_per_cluster;
    // Clamped to 2 so end_ is never below first_cluster; a volume with no clusters then gives the
    // empty range [2, 2).
    end_ = std::max<std::uint64_t>(2, sweep_limit(v));
}

void fat_space::free_map(std::uint64_t first, std::span<std::uint8_t> free) {
    const CDriveRecord& d = v_.drive();
    // Zeroed first, so clusters outside [2, end_), and those whose FAT sector cannot be read, stay
    // marked not free.
    std::fill(free.begin(), free.end(), std::uint8_t{0});
    if (!d.is_fat32()) {
        for (std::size_t i = 0; i < free.size(); ++i) {
            const std::uint64_t c = first + i;
            if (c >= 2 && c < end_) free[i] = fat_entry(v_, static_cast<std::uint32_t>(c)) == 0 ? 1 : 0;
        }
        return;
    }
    // FAT32: the entries of [first, first + size) from the FAT's sectors, read in one go.
    const std::uint64_t bps = d.bytes_per_sector;
    // A zero sector size would divide by zero; the map is left all not free.
    if (bps == 0) return;
    const std::uint64_t base = d.fats_mirrored == 1 ? d.first_fat_start : d.active_fat_start;
    // Each FAT32 entry is 4 bytes. For example, with first = 1000, a 512-cluster span and 512-byte
    // sectors, from = 7 and to = ceil(6048/512) = 12, so sectors 7 to 11 are read.
    const std::uint64_t from = first * 4 / bps;
    const std::uint64_t to = ((first + free.size()) * 4 + bps - 1) / bps;
    for (std::uint64_t s = from; s < to; s += max_sectors_per_read) {
        const std::uint64_t n = std::min(max_sectors_per_read, to - s);
        fat_sectors_.resize(static_cast<std::size_t>(n * bps));
        // A failed window is skipped, so its clusters keep 0.
        if (read_scan_sectors(v_, base + s, static_cast<std::uint32_t>(n), fat_sectors_) != 0) continue;
        const le_reader fat(fat_sectors_);
        for (std::size_t i = 0; i < free.size(); ++i) {
            const std::uint64_t c = first + i;
            const std::uint64_t byte = c * 4;
            // Only entries whose bytes fall in this window are filled; the others wait for their
            // own window.
            if (byte < s * bps || byte >= (s + n) * bps || c < 2 || c >= end_) continue;
            // The top 4 bits of a FAT32 entry are masked off. The fallback value 1 makes an entry
            // the buffer cannot supply count as used.
            free[i] = (fat.u32_or(static_cast<std::size_t>(byte - s * bps), 1) & 0x0FFFFFFF) == 0 ? 1 : 0;
        }
    }
}

bool fat_space::read_clusters(std::uint64_t first, std::uint64_t count, std::span<std::byte> out) {
    const CDriveRecord& d = v_.drive();
    // The count check is written as end_ - first so first + count cannot overflow; a too-small out
    // is rejected too.
    if (first < 2 || first >= end_ || count > end_ - first || out.size() < count * cluster_size_) return false;
    const std::uint64_t spc = d.sectors_per_cluster;
    const std::uint64_t sector = cluster_first_sector(d, static_cast<std::uint32_t>(first));
    const std::uint64_t sectors = count * spc;
    for (std::uint64_t done = 0; done < sectors; done += max_sectors_per_read) {
        const std::uint64_t n = std::min(max_sectors_per_read, sectors - done);
        const auto part = out.subspan(static_cast<std::size_t>(done * d.bytes_per_sector),
                                      static_cast<std::size_t>(n * d.bytes_per_sector));
        // One failed piece fails the whole call; out may already hold the earlier pieces.
        if (read_scan_sectors(v_, sector + done, static_cast<std::uint32_t>(n), part) != 0) return false;
    }
    return true;
}

}  // namespace kestrova
