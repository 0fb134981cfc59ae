#pragma once
// Partition tables of a whole-disk source (MBR with extended and logical partitions,
// GPT behind its protective MBR), read with libblkid. Each usable entry becomes a drive
// of its own: a window of the source.
#include "platform/byte_source.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::platform {

struct partition_entry {
    int number = 0;            // 1-based, as lsblk and fdisk number them (logical ones from 5)
    std::uint64_t start = 0;   // bytes from the start of the source
    std::uint64_t length = 0;  // bytes, as the table gives it
    std::string type;          // MBR: "0x0c"; GPT: the type GUID
    std::string name;          // GPT partition name, when there is one
    bool container = false;    // an extended partition: holds logical ones, is no volume
    std::string fs_name;       // what the boot sector probes as: "FAT", "FAT32", "NTFS", or empty
    std::string note;          // why the entry is not read as the table says; empty when it is
    bool starts_outside = false;  // starts at or past the end of the source: nothing to read

    // Whether the entry becomes a drive: a volume that starts inside the source.
    bool is_drive() const { return !container && !starts_outside; }
    // FAT or NTFS by its type or by its boot sector.
    bool fat_or_ntfs() const;
};

struct partition_table {
    std::string scheme;  // "dos" or "gpt"
    std::vector<partition_entry> entries;
};

// The source's partition table, or nullopt when it has none (a plain volume, an empty
// or unreadable source). Entries that reach past the end of the source or overlap
// another carry a note; nothing outside the source is read.
std::optional<partition_table> probe_partition_table(const std::shared_ptr<byte_source>& source);

// The partition's name for messages: "disk.img partition 2", or for a block device
// its partition device name ("sdb2", "nvme0n1p2").
std::string partition_display_name(const std::string& source_path, bool block_device, int number);

}  // namespace kestrova::platform
