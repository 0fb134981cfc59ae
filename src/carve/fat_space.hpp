#pragma once
// A FAT volume's free clusters for the search by content: clusters 2 up to the sweep's
// limit whose FAT entry is 0. FAT12/16 entries come from the table in memory; FAT32
// entries are read from the FAT a window at a time. A FAT sector that cannot be read
// marks its clusters as not free (nothing is carved from clusters of unknown state).
#include "carve/free_space.hpp"
#include "fat/fat_table.hpp"

namespace kestrova {

class fat_space final : public carve_space {
public:
    // The caller has loaded the FAT and opened scan_handle (as for the second scan).
    explicit fat_space(FatVolume& v);
    std::uint64_t cluster_size() const override { return cluster_size_; }
    std::uint64_t first_cluster() const override { return 2; }
    std::uint64_t end_cluster() const override { return end_; }
    void free_map(std::uint64_t first, std::span<std::uint8_t> free) override;
    bool read_clusters(std::uint64_t first, std::uint64_t count, std::span<std::byte> out) override;

private:
    FatVolume& v_;
    std::uint64_t cluster_size_ = 0;
    std::uint64_t end_ = 2;
    std::vector<std::byte> fat_sectors_;
};

}  // namespace kestrova
