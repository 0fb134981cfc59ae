/*
 * Resets and copies a drive record's host-reported identity, names the accepted file systems, and
 * rounds a volume's sector count down to whole clusters, counting FAT clusters from the first data
 * sector.
 */
#include "volume/drive_record.hpp"

namespace kestrova {

// Only identity fields get the sentinel values; the geometry fields are left as they were.
void CDriveRecord::reset() {
    letter = '?';
    icon_index = -1;
    os_serial = -1;
    os_fs_flags = -1;
    drive_type = -1;
    media_kind = -1;
    fs_name.clear();
    display_name.clear();
}

void CDriveRecord::assign_identity(const CDriveRecord& other) {
    letter = other.letter;
    icon_index = other.icon_index;
    fs_name = other.fs_name;
    display_name = other.display_name;
    os_serial = other.os_serial;
    os_fs_flags = other.os_fs_flags;
    drive_type = other.drive_type;
    media_kind = other.media_kind;
}

bool fs_name_supported(std::string_view fs_name) {
    return fs_name == "FAT32" || fs_name == "FAT16" || fs_name == "FAT12" || fs_name == "NTFS";
}

std::uint64_t used_volume_sectors(const CDriveRecord& d) {
    const std::uint64_t total = d.total_sectors;
    const std::uint64_t per_cluster = d.sectors_per_cluster;
    // An unprobed record has 0 sectors per cluster, so returning the total avoids a division by
    // zero.
    if (per_cluster == 0) return total;
    if (d.fs_name == "NTFS") return total / per_cluster * per_cluster;
    if (d.fs_name == "FAT12" || d.fs_name == "FAT16" || d.fs_name == "FAT32") {
        const std::uint64_t data = d.first_data_sector;
        if (total <= data) return total;
        // Example: 1000 sectors in total, data starting at 37 and 4 sectors per cluster give 37 +
        // 963 / 4 * 4 = 37 + 960 = 997.
        return data + (total - data) / per_cluster * per_cluster;
    }
    return total;
}

}  // namespace kestrova
