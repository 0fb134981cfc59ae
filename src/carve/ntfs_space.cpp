/*
 * Presents an NTFS volume to the carver as a run of clusters. The constructor takes the cluster
 * size and cluster count from the volume's geometry. free_map turns $Bitmap bits into one flag per
 * cluster, and read_clusters reads clusters in bounded sector batches. free_map keeps one bitmap
 * cluster in bitmap_cluster_, keyed by cached_index_, so calls over neighbouring clusters reuse it
 * across calls.
 */
#include "carve/ntfs_space.hpp"

#include "ntfs/runlist.hpp"

#include <algorithm>

namespace kestrova {

namespace {

// Caps one read at 8192 sectors (4 MiB with 512-byte sectors), so a long request becomes several
// reads.
constexpr std::uint64_t max_sectors_per_read = 8192;

}  // namespace

ntfs_space::ntfs_space(ntfs_volume nv) : nv_(nv) {
    const auto g = geometry_of(nv.vol);
    if (!g || nv.mft.bitmap_runlist().empty()) return;
    cluster_size_ = g->cluster_size;
    // end_ counts whole clusters; sectors past the last full cluster fall outside the space.
    end_ = g->total_sectors / g->sectors_per_cluster;
}

void ntfs_space::free_map(std::uint64_t first, std::span<std::uint8_t> free) {
    std::fill(free.begin(), free.end(), std::uint8_t{0});
    const auto g = geometry_of(nv_.vol);
    if (!g || cluster_size_ == 0) return;
    // Each bitmap byte covers 8 clusters, so with 4096-byte clusters one bitmap cluster covers
    // 32768 clusters: cluster 40000 is bit 7232 of bitmap cluster 1.
    const std::uint64_t bits = cluster_size_ * 8;  // clusters one bitmap cluster covers
    for (std::size_t i = 0; i < free.size(); ++i) {
        const std::uint64_t c = first + i;
        if (c >= end_) break;
        const std::uint64_t index = c / bits;
        // A bitmap cluster is read only when the index changes; cached_index_ starts at UINT64_MAX
        // so the first call reads one.
        if (index != cached_index_) {
            cached_index_ = index;
            bitmap_cluster_.clear();
            const std::int64_t lcn = vcn_to_lcn(nv_.mft.bitmap_runlist(), index);
            // An lcn of 0 or below, or one past the volume, leaves the buffer empty, so the
            // clusters it covers count as not free.
            if (lcn > 0 && static_cast<std::uint64_t>(lcn) < end_) {
                bitmap_cluster_.assign(static_cast<std::size_t>(cluster_size_), std::byte{0});
                if (read_volume_sectors(nv_.vol, static_cast<std::uint64_t>(lcn) * g->sectors_per_cluster,
                                        g->sectors_per_cluster, bitmap_cluster_) != 0)
                    bitmap_cluster_.clear();
            }
        }
        if (bitmap_cluster_.empty()) continue;  // unknown: not free
        const std::uint64_t bit = c % bits;
        const auto b = std::to_integer<unsigned>(bitmap_cluster_[static_cast<std::size_t>(bit / 8)]);
        // A clear bit means free; bit 0 of each byte stands for the lowest of its 8 clusters.
        free[i] = ((b >> (bit % 8)) & 1u) == 0 ? 1 : 0;
    }
}

bool ntfs_space::read_clusters(std::uint64_t first, std::uint64_t count, std::span<std::byte> out) {
    const auto g = geometry_of(nv_.vol);
    // count is compared with end_ - first, not first + count with end_, so the test cannot
    // overflow.
    if (!g || first >= end_ || count > end_ - first || out.size() < count * cluster_size_) return false;
    const std::uint64_t sectors = count * g->sectors_per_cluster;
    for (std::uint64_t done = 0; done < sectors; done += max_sectors_per_read) {
        const std::uint64_t n = std::min(max_sectors_per_read, sectors - done);
        // done counts sectors, so the byte offset into out is done times the sector size.
        const auto part = out.subspan(static_cast<std::size_t>(done * g->bytes_per_sector),
                                      static_cast<std::size_t>(n * g->bytes_per_sector));
        if (read_volume_sectors(nv_.vol, first * g->sectors_per_cluster + done, n, part) != 0) return false;
    }
    return true;
}

}  // namespace kestrova
