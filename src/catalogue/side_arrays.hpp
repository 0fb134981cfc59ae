#pragma once
// Element types of the smaller arrays that scanners keep beside the catalogue.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// A live file of "_RESTORE\TEMP" on FAT: the tail of its directory entry and its
// start cluster.
struct restore_copy_record {
    std::array<std::uint8_t, 18> entry_tail{};  // bytes 14..31 of the 32-byte entry
    std::uint32_t start_cluster = 0;
};

struct restore_point_record {
    std::string name;                 // at most 299 bytes
    std::uint32_t start_cluster = 0;  // FAT
    std::uint64_t record_number = 0;  // NTFS
};

struct folder_entry {
    std::uint64_t record_number = 0;  // low 48 bits of the index entry's file reference
    std::int32_t directory = 0;
    std::string name;
};

struct change_log_entry {
    std::string name;
    std::uint32_t start_cluster = 0;
    std::uint64_t record_number = 0;
};

struct saved_copy {
    std::string search_key;
    std::string recycle_item;
    std::uint16_t item_length = 0;
    std::string name;
    // The logged UTF-16 name when `name` lost characters of it; empty when exact.
    std::u16string unicode_name;
    std::string folder;
    std::uint8_t state = 0;
    std::int32_t name_found = 0;
    std::int32_t former_name_taken = 0;
    std::uint32_t start = 0;
    std::uint64_t record_sector = 0;
    std::int32_t item_pending = 0;
    std::int32_t sid_folder_present = 0;
    std::int32_t sid_folder_length = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t record_number = 0;
    std::uint8_t data_flags = 0;
    std::int32_t data_resident = 0;
};

// One run of an MFT extent, in ascending VCN order.
struct extent_entry {
    std::uint64_t start_vcn = 0;
    std::int64_t lcn = 0;
    std::uint64_t length = 0;
    std::uint64_t last_vcn = 0;
};

}  // namespace kestrova

namespace kestrova {

// A file found by the search by content: where its bytes lie and what the walk of its
// structure said of them (values of carve_format and carve_verdict).
struct carved_file {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // (first cluster, cluster count), in order
    std::uint64_t length = 0;
    std::uint8_t format = 0;
    std::uint8_t verdict = 0;
    bool two_fragments = false;
    std::string reason;  // why the walk stopped, when it did not end whole
};

}  // namespace kestrova
