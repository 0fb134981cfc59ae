#pragma once
// CCatalogueRecord: one entry of the scan result. The catalogue is a flat array of
// these in depth-first pre-order; the folder hierarchy is carried by `depth`.
#include "catalogue/entry_times.hpp"
#include "catalogue/rare_u16string.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// Kinds.
inline constexpr std::int32_t kind_deleted_file = 2;
inline constexpr std::int32_t kind_folder_in_use = 3;
inline constexpr std::int32_t kind_deleted_folder = 4;
// A file found by the search by content (no directory entry names it): its bytes are
// described by the catalogue's carved_list entry `mft_record_number`.
inline constexpr std::int32_t kind_found_by_content = 5;
inline constexpr std::int32_t kind_ntfs_file_in_use = 8;
inline constexpr std::int32_t kind_ntfs_dir_without_flag = 9;
inline constexpr std::int32_t kind_ntfs_other = 11;
inline constexpr std::int32_t kind_template = 42;

// Depths of the marker records.
inline constexpr std::int32_t depth_root = 0;
inline constexpr std::int32_t depth_last_d = -1;
inline constexpr std::int32_t depth_end = -2;

// Marker names.
inline constexpr const char* name_root = "drive";
inline constexpr const char* name_last_d = "last D";
inline constexpr const char* name_end_driver = "scan2 d";
inline constexpr const char* name_end_scan = "scan2 dummy";
inline constexpr const char* name_unaccepted = "xxx";

struct CCatalogueRecord {
    // Widest members first, so that no padding falls between them (a million-record
    // catalogue holds a million of these).
    std::uint64_t mft_record_number = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t start_position = 0;
    std::uint64_t record_sector = 0;
    std::uint64_t parent_record_number = 0;
    std::uint64_t timestamp = 0;
    std::string name;  // ANSI code page bytes
    // The volume's UTF-16 name (FAT long name, NTFS name) when `name` lost characters
    // of it; empty when the ANSI form is exact. The host boundary shows and writes it.
    rare_u16string unicode_name;
    // The times the volume recorded for the entry: shown and filtered on only. The
    // members after it may use its tail padding.
    [[no_unique_address]] entry_times times;
    std::int32_t data_resident = 0;
    std::int32_t lost = 0;
    std::int32_t whole_copy = 0;
    std::int32_t depth = 0;
    std::int32_t kind = 0;
    std::int32_t has_deleted_content = 0;
    std::int32_t empty_folder = 0;
    std::uint32_t parent_sector = 0;
    std::uint32_t parent_cluster = 0;
    std::int32_t in_deleted_folder = 0;
    std::int32_t drive_index = 0;
    std::int32_t folder_chain_length = 0;
    std::uint8_t data_flags = 0;
    std::uint8_t start_in_use = 0;
    std::uint8_t attributes = 0;
    // A row that stands for a named $DATA stream of an NTFS file is named
    // "file:stream": this is the length of the stream's name at the end of `name`
    // (at most 255 bytes, one a UTF-16 unit). 0 for every other record.
    std::uint8_t stream_name_length = 0;
    // NTFS: the record's sequence number (its header) and that of its parent reference
    // (the 16 bits above the parent's record number); 0 elsewhere.
    std::uint16_t sequence_number = 0;
    std::uint16_t parent_sequence = 0;

    bool operator==(const CCatalogueRecord&) const = default;

    bool is_folder() const { return (attributes & 0x10) != 0; }
    // Kinds 10 and above and unaccepted candidates are never listed or recovered.
    bool listable() const;
};

// A candidate of the second FAT scan that was not accepted: the record is named
// exactly "xxx". A user's "xxx notes.txt" or "xxxTemp" is an ordinary name. Every
// consumer that passes over candidates asks this one test.
inline bool unaccepted_candidate(const CCatalogueRecord& r) {
    return r.name == name_unaccepted;
}

// The stream part of a stream row's name ("ADS" of "mult1.dat:ADS"); empty for every
// other record.
std::string_view stream_name(const CCatalogueRecord& r);

// The name shown at the host boundary (UTF-8): the real Unicode name where one is
// kept, else the ANSI name converted.
std::string shown_name(const CCatalogueRecord& r);

inline bool CCatalogueRecord::listable() const {
    return kind < 10 && !unaccepted_candidate(*this);
}

// Tree node codes: 0 message node, 2..63 a drive (index in g_drives + 2), 64 and
// above a folder (drive code + 64 x catalogue index).
inline std::int32_t node_code(std::int32_t drive_code, std::int32_t index) {
    return drive_code + 64 * index;
}
inline std::int32_t node_drive_code(std::int32_t code) {
    return code % 64;
}
inline std::int32_t node_record_index(std::int32_t code) {
    return code / 64;
}

}  // namespace kestrova
