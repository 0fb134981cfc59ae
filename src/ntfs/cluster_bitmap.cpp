/*
 * Sets up the state used to map the volume's cluster bitmap. prepare fills both buffers in
 * MftState, reads and fixes up MFT record 6, and records where its $DATA runlist lies.
 * prepare_cluster_bitmap stores the result in bitmap_prepared. Every failure after the record
 * buffer exists calls release_cluster_bitmap, so no half-filled buffers stay behind.
 */
#include "ntfs/cluster_bitmap.hpp"

#include "volume/drive_discovery.hpp"

#include <algorithm>
#include <new>

namespace kestrova {

namespace {

int prepare(ntfs_volume nv, const CDriveRecord& drive) {
    MftState& m = nv.mft;
    m.bitmap_runlist_begin.reset();
    m.bitmap_runlist_end = 0;
    // Bits one bitmap cluster covers, one per volume cluster; e.g. 512-byte sectors and 8 sectors
    // per cluster give 512 * 8 * 8 = 32,768.
    m.bits_per_bitmap_cluster = std::uint64_t{drive.bytes_per_sector} * drive.sectors_per_cluster * 8;
    try {
        m.bitmap_record.assign(bitmap_buffer_size, std::byte{0});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // One bitmap cluster, however large the clusters are (up to 2 MiB).
    if (drive.cluster_size > max_ntfs_cluster_size) {
        release_cluster_bitmap(m);
        return 0;
    }
    try {
        m.bitmap_cluster.assign(std::max<std::size_t>(bitmap_buffer_size, drive.cluster_size), std::byte{0});
    } catch (const std::bad_alloc&) {
        release_cluster_bitmap(m);
        return 0;
    }
    std::uint64_t sector = 0;
    // An unreadable record 6 still counts as prepared, with bitmap_runlist_begin left empty, so no
    // runlist is used.
    if (read_mft_record(nv, 6, m.bitmap_record, sector) != 1) return 1;
    const std::span<std::byte> rec = std::span<std::byte>(m.bitmap_record).first(m.mft_record_size);
    copy_record_header(rec, m.record_header_copy);
    if (apply_fixups(m, rec, m.record_header_copy) != 1) {
        release_cluster_bitmap(m);
        return 0;
    }
    (void)find_attribute(m, rec, m.record_header_copy, attr_data);
    const attribute_header& attr = m.attribute_header_copy;
    if (attr.type() != attr_data || attr.non_resident() == 0) return 1;
    // The runlist starts at the attribute's position plus its mapping-pairs offset, measured from
    // the record start, and may run to the record's end.
    m.bitmap_runlist_begin = std::size_t{m.attribute_position} + attr.mapping_pairs_offset();
    m.bitmap_runlist_end = m.mft_record_size;
    return 1;
}

}  // namespace

int prepare_cluster_bitmap(ntfs_volume nv, const CDriveRecord& drive) {
    const int result = prepare(nv, drive);
    nv.mft.bitmap_prepared = result;
    return result;
}

void release_cluster_bitmap(MftState& m) {
    std::vector<std::byte>().swap(m.bitmap_record);
    std::vector<std::byte>().swap(m.bitmap_cluster);
    m.bitmap_runlist_begin.reset();
    m.bitmap_runlist_end = 0;
    m.bitmap_prepared = 0;
}

}  // namespace kestrova
