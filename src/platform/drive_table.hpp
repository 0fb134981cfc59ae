#pragma once
// The drive table: our stand-in for the operating system's view of drives. Every
// source (block device, image file, memory buffer in tests) gets a drive letter so
// that the engine's drive identity, messages and tree codes work unchanged.
#include "platform/byte_source.hpp"
#include "platform/partition_table.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::platform {

// Drive types as GetDriveTypeA numbers them.
inline constexpr int drive_type_unknown = 0;
inline constexpr int drive_type_no_root = 1;
inline constexpr int drive_type_removable = 2;
inline constexpr int drive_type_fixed = 3;
inline constexpr int drive_type_remote = 4;
inline constexpr int drive_type_cdrom = 5;
inline constexpr int drive_type_ramdisk = 6;

// MEDIA_TYPE values of IOCTL_DISK_GET_MEDIA_TYPES that we produce.
enum media_type : int {
    media_unknown = 0,
    media_f5_1pt2_512 = 1,
    media_f3_1pt44_512 = 2,
    media_f3_2pt88_512 = 3,
    media_f3_720_512 = 5,
    media_f5_360_512 = 6,
    media_f5_320_512 = 7,
    media_f5_180_512 = 9,
    media_f5_160_512 = 10,
    media_removable = 11,
    media_fixed = 12,
};

// The floppy MEDIA_TYPE for a medium of this many bytes, or media_unknown.
media_type floppy_media_for_size(std::uint64_t bytes);

// What GetVolumeInformationA answers for a volume the host "mounts".
struct volume_information {
    std::string fs_name;                 // "FAT", "FAT32" or "NTFS"
    std::uint32_t serial = 0;            // from the boot sector
    std::uint32_t fs_flags = 0;
    std::uint32_t max_component_length = 255;
};

// Recognises a file system from sector 0 the way a host that mounts FAT and NTFS
// would: a valid NTFS boot sector, a valid FAT BPB (FAT12/16 named "FAT", or FAT32),
// nothing otherwise.
std::optional<volume_information> recognise_volume(std::span<const std::byte> sector0);

struct host_drive {
    char letter = '?';
    int drive_type = drive_type_fixed;
    std::string path;           // device or image path; empty for memory sources
    std::string display_name;   // "usbstick.img (E:)", "SanDisk Cruzer sdb1 (F:)"
    bool floppy = false;
    // Sector size reported by the drive-geometry query; 0 = ask the source.
    std::uint32_t sector_size_override = 0;
    std::shared_ptr<memory_source> memory;  // set for in-memory drives
    // A partition of a whole-disk source: its number and the window of `path` it covers.
    int partition = 0;
    std::uint64_t window_offset = 0;
    std::uint64_t window_length = 0;
    std::shared_ptr<const partition_table> table;  // the source's whole table, for listings
    // A disk image in a container format, opened once (its library reads the image's
    // tables when it opens it); empty for raw images and devices, opened per use.
    std::shared_ptr<byte_source> image;
};

class drive_table {
public:
    // Block devices under sysfs_root (normally /sys/class/block) with their nodes in dev_root.
    void discover_block_devices(const std::string& sysfs_root = "/sys/class/block",
                                const std::string& dev_root = "/dev");

    // Adds a source named by the user. letter 0 means the next free letter (A:/B: first
    // for floppy-sized images, else from C:). Returns the drive's letter, or 0 when the
    // path is no source (err says why) or the letter is taken or no letter is left.
    // A source with a partition table becomes one drive per partition, in table order;
    // `letter` then goes to partition `letter_partition` (0: the first) and the others
    // take the next free letters, and the first partition's letter is returned.
    char add_source(const std::string& path, char letter, open_error& err, int letter_partition = 0);
    // The drives made from the source at path (one, or one per partition), in table order.
    std::vector<const host_drive*> drives_of(const std::string& path) const;
    // Adds an in-memory drive (tests, fuzzers). Returns its letter or 0.
    char add_memory(std::shared_ptr<memory_source> src, char letter, int drive_type,
                    std::uint32_t sector_size_override = 0, std::string display_name = {});

    const std::vector<host_drive>& drives() const { return drives_; }
    const host_drive* find(char letter) const;

    // GetLogicalDrives: bit 0 = A:.
    std::uint32_t logical_drives() const;
    // GetDriveTypeA for a root path "X:\".
    int drive_type(const std::string& root_path) const;
    // SHGetFileInfoA display name; empty when the drive is unknown.
    std::string display_name(const std::string& root_path) const;
    // GetVolumeInformationA: recognises sector 0 of the drive.
    std::optional<volume_information> volume_info(const std::string& root_path) const;
    // IOCTL_DISK_GET_MEDIA_TYPES: the first entry's MEDIA_TYPE, nullopt when the query fails.
    std::optional<int> media_type_of(char letter) const;
    // IOCTL_DISK_GET_DRIVE_GEOMETRY: bytes per sector, nullopt when the query fails.
    std::optional<std::uint32_t> bytes_per_sector(char letter) const;

    // Opens the drive's source read-only; nullptr with err set when that fails.
    std::shared_ptr<byte_source> open(char letter, open_error& err) const;

private:
    char next_free_letter(bool floppy) const;
    const host_drive* find_partition(const std::string& path, int number) const;
    void insert_sorted(host_drive d);
    std::vector<host_drive> drives_;
};

}  // namespace kestrova::platform
