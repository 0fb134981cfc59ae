#pragma once
// CDriveRecord: identity (what the host reports) and geometry (what the boot sector
// says) of one listed drive.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// Text of a fixed, NUL-terminated char field.
template <std::size_t N>
std::string field_text(const std::array<char, N>& field) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field.data(), n);
}

class CDriveRecord {
public:
    CDriveRecord() = default;
    virtual ~CDriveRecord() = default;

    // Copying a record copies its identity only: letter, icon_index, fs_name,
    // display_name, os_serial, os_fs_flags, drive_type and media_kind. The geometry of
    // the copy is zero, as in a record never probed.
    CDriveRecord(const CDriveRecord& other) { assign_identity(other); }
    CDriveRecord& operator=(const CDriveRecord& other) {
        if (this != &other) {
            CDriveRecord fresh;
            fresh.assign_identity(other);
            *this = std::move(fresh);
        }
        return *this;
    }
    // Moving (a container relocating its elements) keeps every field.
    CDriveRecord(CDriveRecord&&) noexcept = default;
    CDriveRecord& operator=(CDriveRecord&&) noexcept = default;

    // The reset record: letter '?', icon, serial, flags, type and media -1, strings empty.
    void reset();

    // Identity.
    char letter = 0;
    std::uint32_t volume_info_missing = 0;
    std::int32_t icon_index = 0;
    std::string display_name;
    std::int32_t os_serial = 0;
    std::int32_t os_fs_flags = 0;
    std::string fs_name;
    std::int32_t drive_type = 0;
    std::int32_t media_kind = 0;

    // Geometry.
    std::array<char, 9> oem_name{};
    std::uint8_t bios_drive_number = 0;
    std::uint8_t bpb_reserved1 = 0;
    std::uint8_t boot_signature = 0;
    std::uint32_t volume_id = 0;
    std::array<char, 12> volume_label{};
    std::array<char, 9> fs_type_label{};
    std::uint16_t bytes_per_sector = 0;
    // The boot sector's byte; on NTFS decoded, so clusters of 128 KiB and more
    // (up to 4,096 sectors) fit.
    std::uint32_t sectors_per_cluster = 0;
    std::uint16_t reserved_sectors = 0;
    std::uint8_t fat_count = 0;
    std::uint16_t root_entries = 0;
    std::uint64_t total_sectors = 0;
    std::uint8_t media_descriptor = 0;
    std::uint32_t sectors_per_fat = 0;
    std::uint16_t sectors_per_track = 0;
    std::uint16_t head_count = 0;
    std::uint32_t hidden_sectors = 0;
    std::uint16_t fat32_ext_flags = 0;
    std::uint16_t fat32_version = 0;
    std::uint32_t root_cluster = 0;
    std::uint16_t fsinfo_sector = 0;
    std::uint16_t backup_boot_sector = 0;
    std::uint8_t active_fat = 0;
    std::int32_t fats_mirrored = 0;
    std::uint32_t active_fat_start = 0;
    std::uint32_t first_fat_start = 0;
    std::uint32_t first_data_sector = 0;
    std::uint32_t root_dir_start = 0;
    std::uint32_t root_dir_sectors = 0;
    std::uint32_t cluster_size = 0;
    std::uint64_t cluster_limit = 0;
    std::uint32_t fat_entry_mask = 0;
    std::uint32_t bad_cluster_mark = 0;
    std::uint32_t first_cluster = 0;
    std::uint32_t max_cluster = 0;
    std::uint32_t end_of_chain_min = 0;

    bool is_fat32() const { return fs_name == "FAT32"; }

private:
    void assign_identity(const CDriveRecord& other);
};

// The four file-system names a successful probe gives.
bool fs_name_supported(std::string_view fs_name);

// Sectors from the start of the volume to the end of its last whole cluster: the part
// its file system can use. A partial cluster at the end holds nothing, so a source
// that lacks it is not short. total_sectors for other file systems.
std::uint64_t used_volume_sectors(const CDriveRecord& d);

}  // namespace kestrova
