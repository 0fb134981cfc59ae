#pragma once
// The MFT's own layout and the reading of MFT records by number.
//
// Record 0 ($MFT) describes where the MFT lies: its unnamed $DATA runlist, and for
// a fragmented MFT an $ATTRIBUTE_LIST whose $DATA entries name the records holding
// the further extents. The list is taken as an array of fixed 32-byte entries:
//   0  4  attribute type            16 8  reference of the record holding the extent
//   4  2  entry length (a $DATA           (bits 0..47 record number; top 16 dropped)
//         entry must be 32)         24 2  attribute id (the instance of that $DATA)
//   6  1  name length, 7 1 name     26 6  not examined
//         offset (not examined)
//   8  8  starting VCN of the extent
//
// Three layouts are read: no list (record 0's runlist is decoded for every read),
// a resident list (the extension records are read and decoded for every read) and a
// non-resident list (the extents are decoded once into the catalogue's extent table).
#include "catalogue/catalogue_state.hpp"
#include "ntfs/mft_state.hpp"
#include "volume/volume_state.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrova {

// The document parts that reading an NTFS volume needs: the drive and its handle,
// the MFT state, and the catalogue side (which holds the extent table).
struct ntfs_volume {
    VolumeState& vol;
    MftState& mft;
    CatalogueState& cat;
};

// load_mft_layout results (the NTFS scan's error codes).
inline constexpr int mft_layout_ok = 0;
inline constexpr int mft_no_record0_buffer = 4;
inline constexpr int mft_no_extension_buffer = 5;
inline constexpr int mft_no_list_buffer = 6;
inline constexpr int mft_record0_unreadable = 7;
inline constexpr int mft_record0_fixups = 8;
inline constexpr int mft_resident_list_outside = 9;
inline constexpr int mft_list_too_large = 10;
inline constexpr int mft_data_not_at_vcn0 = 11;
inline constexpr int mft_no_data = 12;
inline constexpr int mft_list_huge = 14;

inline constexpr std::size_t list_entry_size = 32;

// Geometry of the drive being read, from current_drive. Absent when there is no
// drive or its sector size or cluster factor is 0.
struct volume_geometry {
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint64_t cluster_size = 0;  // bytes_per_sector x sectors_per_cluster
    std::uint64_t total_sectors = 0;
};
std::optional<volume_geometry> geometry_of(const VolumeState& vol);

// Reads `count` sectors from `sector` with read_sectors, drive_number_classic and the
// scan handle. 0 on success, -1 on failure (also for a count of 0 or above 65,535).
int read_volume_sectors(const VolumeState& vol, std::uint64_t sector, std::uint64_t count, std::span<std::byte> buffer);

// Opens the MFT of the volume: takes mft_record_size and mft_start_cluster from the
// probe, empties the extent table, obtains the record-0, extension and list buffers,
// reads record 0 and records the layout. 0 on success, else the scan error code
// (4 to 12, 14). For codes 10 and 14 the list size in decimal goes to `subcode`.
int load_mft_layout(ntfs_volume nv, std::string& subcode);

// Decodes the extents named by a non-resident list into the extent table. 1 complete,
// 0 stopped early (the entries appended so far stay in use).
int build_mft_extent_table(ntfs_volume nv);

// Reads MFT record `number` (mft_record_size bytes) into `buffer`; `sector` receives
// the record's first volume sector once it is known. Fixups are not applied.
// 1 when the whole record was read, 0 otherwise.
int read_mft_record(ntfs_volume nv, std::uint64_t number, std::span<std::byte> buffer, std::uint64_t& sector);

// The read-ahead window: while it is on, read_mft_record serves records from one
// read of up to mft_read_ahead_size bytes from the record on (not past the volume's
// end), so that a sequential pass reads the MFT in large blocks. The bytes and the
// failures are those of reading each record by itself: a window read that fails
// falls back to the record's own read. Taken only for a handle on a byte source;
// without memory for it records are read one by one.
inline constexpr std::size_t mft_read_ahead_size = std::size_t{1} << 20;
void start_mft_read_ahead(ntfs_volume nv);
void stop_mft_read_ahead(MftState& mft);

// Reads `count` sectors of the MFT from `sector` as read_volume_sectors does, served
// from the read-ahead window while it is on (so that records visited in the order of
// their sectors are read in large blocks). 0 on success, -1 on failure.
int read_mft_sectors(ntfs_volume nv, std::uint64_t sector, std::uint64_t count, std::span<std::byte> buffer);

// Frees the record-0, extension and list buffers and clears the held flag.
void release_mft_buffers(MftState& mft);

}  // namespace kestrova
