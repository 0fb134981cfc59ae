#pragma once
// Byte-level FAT12/16/32 volumes in memory: boot sector, both FAT copies, the root
// directory (a region on FAT12/16, a cluster chain on FAT32), folders, short and
// long-name entries (live or deleted, with right or wrong checksums) and file data.
// Geometry is fixed and small: 512-byte sectors, one sector per cluster, two FATs.
#include "test_support.hpp"

#include "fat/fat_table.hpp"
#include "platform/ui_sink.hpp"
#include "scan/udx_doc.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test {

enum class fat_type { fat12, fat16, fat32 };

// Date and time fields as FAT stores them.
std::uint16_t fat_date(int year, int month, int day);
std::uint16_t fat_time(int hours, int minutes, int seconds);

// The 11 stored bytes of an 8.3 name: base and extension, upper-cased by the caller,
// blank-padded ("README", "C" -> "README  C  ").
std::string short_name(std::string_view base, std::string_view ext = {});
// lfn_checksum of 11 stored bytes.
std::uint8_t short_name_checksum(std::string_view name11);

// A 32-byte short directory entry.
struct short_entry {
    std::string name = "FILE    TXT";  // the 11 stored bytes, first byte included
    std::uint8_t attributes = 0x20;
    std::uint32_t cluster = 0;  // high word at 20, low word at 26
    std::uint32_t size = 0;
    std::uint16_t creation_time = fat_time(9, 15, 30);
    std::uint16_t creation_date = fat_date(2004, 6, 15);
    std::uint16_t access_date = fat_date(2004, 6, 20);
    std::uint16_t write_time = fat_time(10, 30, 0);
    std::uint16_t write_date = fat_date(2004, 6, 18);
    bool deleted = false;  // first byte written as 0xE5

    bytes build() const;
};

short_entry file_entry(std::string_view name11, std::uint32_t cluster, std::uint32_t size);
short_entry folder_entry(std::string_view name11, std::uint32_t cluster);

// Long-name entries for `name`, in the order they are stored (the farthest part,
// carrying 0x40, first; the one holding characters 1-13 last). Deleted entries get
// 0xE5 as their first byte.
std::vector<bytes> lfn_entries(std::u16string_view name, std::uint8_t checksum, bool deleted = false);

class fat_builder {
public:
    // A volume of `clusters` data clusters; root_entries only for FAT12/16.
    explicit fat_builder(fat_type type, std::uint32_t clusters = 64, std::uint16_t root_entries = 32);

    fat_type type() const { return type_; }
    std::uint32_t cluster_size() const { return 512; }
    std::uint64_t cluster_limit() const { return std::uint64_t{clusters_} + 2; }
    // The root's first cluster on FAT32, 0 (the root region) on FAT12/16.
    std::uint32_t root_cluster() const { return type_ == fat_type::fat32 ? 2 : 0; }
    std::uint32_t end_of_chain() const;
    std::uint32_t bad_cluster() const;
    std::uint32_t sectors_per_fat() const { return sectors_per_fat_; }
    std::uint32_t first_fat_sector() const { return reserved_; }
    std::uint64_t cluster_offset(std::uint32_t cluster) const;

    // Writes a FAT entry into both copies (FAT12 entries are packed).
    void set_fat(std::uint32_t cluster, std::uint32_t value);
    std::uint32_t fat(std::uint32_t cluster) const;
    // Links the clusters in order and marks the last as end of chain.
    void chain(const std::vector<std::uint32_t>& clusters);

    void write(std::uint64_t offset, const bytes& data);
    // Writes data at the start of a cluster (it may run on into the next clusters).
    void write_cluster(std::uint32_t cluster, const bytes& data) { write(cluster_offset(cluster), data); }

    // Directory entries. A directory is named by its start cluster; 0 is the root.
    // add() puts an entry into the directory's next unused slot, following its chain
    // in this builder's FAT, and answers the slot; put() writes a given slot.
    std::size_t add(std::uint32_t dir, const bytes& entry);
    void put(std::uint32_t dir, std::size_t slot, const bytes& entry);
    // The long-name entries of `long_name` (checksum from the short name, plus
    // checksum_delta to make it wrong), then the short entry. Deleted short entries
    // get deleted long-name entries. Answers the slot of the short entry.
    std::size_t add_named(std::uint32_t dir, std::u16string_view long_name, const short_entry& e,
                          std::uint8_t checksum_delta = 0);
    // A folder entry in dir for a new folder at `cluster` (a one-cluster chain for a
    // live folder, nothing in the FAT for a deleted one) with its "." and ".." entries.
    void add_folder(std::uint32_t dir, const short_entry& e, std::u16string_view long_name = {});

    const bytes& image() const { return image_; }
    // The image cut to its first `length` bytes (reads past the end then fail).
    bytes truncated(std::size_t length) const;

private:
    std::uint64_t slot_offset(std::uint32_t dir, std::size_t slot) const;
    // The FAT32 root can be named by 0 or by its cluster.
    std::uint32_t dir_key(std::uint32_t dir) const { return dir == root_cluster() ? 0 : dir; }

    fat_type type_;
    std::uint32_t clusters_;
    std::uint16_t root_entries_;
    std::uint32_t reserved_;
    std::uint32_t sectors_per_fat_;
    std::uint32_t root_sectors_;
    std::uint32_t first_data_sector_;
    std::map<std::uint32_t, std::size_t> next_slot_;
    bytes image_;
};

// A built image listed as a memory drive, with the document a scan works on.
class fat_drive {
public:
    explicit fat_drive(bytes image, char letter = 'E');
    fat_drive(const fat_drive&) = delete;
    fat_drive& operator=(const fat_drive&) = delete;

    AppContext app;
    CUdxDoc doc{app};
    std::size_t index = 0;
    std::shared_ptr<platform::memory_source> source;

    // What the scan driver does before it walks: probe and select the drive, reset the
    // counters, load the FAT, open the scan handle, start the catalogue and measure
    // the FAT32 root chain. False when the probe or load_fat fails.
    bool prepare();
    FatVolume volume() { return FatVolume{doc, doc, doc}; }
    const CDriveRecord& drive() const { return *doc.current_drive; }
};

}  // namespace kestrova::test
