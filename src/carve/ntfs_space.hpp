#pragma once
// An NTFS volume's free clusters for the search by content: clusters 0 up to the
// volume's cluster count whose bit in $Bitmap is clear. The bitmap's clusters are
// found through its runlist (prepare_cluster_bitmap) and read a window at a time; a
// bitmap cluster that is not mapped or cannot be read marks its clusters as not free.
#include "carve/free_space.hpp"
#include "ntfs/mft_reader.hpp"

namespace kestrova {

class ntfs_space final : public carve_space {
public:
    // The caller has run prepare_cluster_bitmap; without a bitmap runlist nothing is free.
    explicit ntfs_space(ntfs_volume nv);
    std::uint64_t cluster_size() const override { return cluster_size_; }
    std::uint64_t first_cluster() const override { return 0; }
    std::uint64_t end_cluster() const override { return end_; }
    void free_map(std::uint64_t first, std::span<std::uint8_t> free) override;
    bool read_clusters(std::uint64_t first, std::uint64_t count, std::span<std::byte> out) override;

private:
    ntfs_volume nv_;
    std::uint64_t cluster_size_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t cached_index_ = UINT64_MAX;
    std::vector<std::byte> bitmap_cluster_;
};

}  // namespace kestrova
