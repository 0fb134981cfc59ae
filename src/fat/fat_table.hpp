#pragma once
// FAT table and cluster access: entries, chains, the first sector of a cluster, and
// the plausibility tests on the start cluster of a deleted item. FAT12/16 tables are
// held in memory; FAT32 entries are read from the volume per lookup.
#include "catalogue/catalogue_state.hpp"
#include "fat/fat_state.hpp"
#include "volume/volume_state.hpp"

#include <cstdint>
#include <span>

namespace kestrova {

// The parts of the document the FAT code works on.
struct FatVolume {
    VolumeState& vol;
    CatalogueState& cat;
    FatState& fat;
    const CDriveRecord& drive() const { return *vol.current_drive; }
};

// Reads FAT number `fat_number` of the current drive (FAT12/16) or prepares on-demand
// reads (FAT32). 1 ready, 0 failed.
int load_fat(FatVolume& v, std::uint32_t fat_number);
// Unpacks 12-bit entries: three bytes b0 b1 b2 give b0 | (b1 & 0x0F) << 8 and
// (b1 >> 4) | b2 << 4.
void unpack_fat12(std::span<const std::byte> packed, std::span<std::uint16_t> out);

std::uint32_t fat_entry(FatVolume& v, std::uint32_t cluster);
// The FAT entry, or 0 when the (unmasked) cluster number is past the volume.
std::uint32_t next_cluster(FatVolume& v, std::uint32_t cluster);
// The clusters of a chain. A chain that comes back to one of its own clusters (a
// damaged FAT) is taken up to the repeat: each of its clusters once, in chain order.
struct chain_extent {
    std::uint64_t clusters = 0;  // 0: broken (a bad-cluster mark, a link past the volume)
    bool loops = false;
};
chain_extent measure_chain(FatVolume& v, std::uint32_t cluster);
// Clusters in the chain (low 16 bits; a looping chain's up to its repeat), 0 when the
// chain is broken.
std::uint16_t chain_length(FatVolume& v, std::uint32_t cluster);
// Reads the chain into buffer (at least chain_length x cluster_size bytes), a looping
// chain up to its repeat. 1 or 0.
int read_chain(FatVolume& v, std::uint32_t cluster, std::span<std::byte> buffer);

std::uint32_t entry_start_cluster(std::span<const std::byte> entry, const CDriveRecord& drive);
std::uint32_t cluster_first_sector(const CDriveRecord& drive, std::uint32_t cluster);

int start_cluster_free(FatVolume& v, std::uint32_t cluster, std::uint64_t size);
int start_cluster_plausible(FatVolume& v, std::uint32_t cluster, std::uint64_t size,
                            std::span<const std::byte> entry);
int restore_copy_owned(FatVolume& v, std::uint32_t cluster, std::uint64_t size);
// 1 when a cluster of the file's presumed contiguous run is taken.
int contiguous_run_in_use(FatVolume& v, std::uint32_t start_cluster, std::uint32_t size);

void init_visited_map(FatVolume& v, std::int32_t record_count);
int cluster_unvisited(const FatVolume& v, std::uint32_t cluster);

// Reads `count` sectors from `sector` of the current drive with scan_handle: the
// extended read on FAT32, the classic read otherwise. 0 or -1.
int read_scan_sectors(FatVolume& v, std::uint64_t sector, std::uint32_t count, std::span<std::byte> buffer);

}  // namespace kestrova
