#pragma once
// Questions about the unnamed $DATA stream of an MFT record: its attribute header,
// size and flags, and one cluster of its content.
#include "ntfs/mft_reader.hpp"

#include <cstdint>
#include <span>

namespace kestrova {

// data_info_of_record result bits.
inline constexpr std::int32_t data_info_odd_residency = 0x001;  // non-resident flag neither 0 nor 1
inline constexpr std::int32_t data_info_no_size = 0x002;
inline constexpr std::int32_t data_info_no_compressed_size = 0x004;
inline constexpr std::int32_t data_info_no_data = 256;

// data_flags values.
inline constexpr std::uint8_t data_flag_compressed = 1;
inline constexpr std::uint8_t data_flag_encrypted = 2;
inline constexpr std::uint8_t data_flag_sparse = 4;

// read_record_cluster results.
inline constexpr int cluster_read_ok = 0;
inline constexpr int cluster_read_refused = 1;
inline constexpr int cluster_read_no_data = 3;
inline constexpr int cluster_read_sector_failed = 3;
inline constexpr int cluster_read_record_failed = 6;
inline constexpr int cluster_read_no_sector_buffer = 20;
inline constexpr int cluster_read_no_record_buffer = 21;
inline constexpr int cluster_read_bad_runlist = 60;

// Reads record `number`, applies its fixups (a rejection is not fatal here) and finds
// its first $DATA. `found` is 1 when there is one (0 also when the record cannot be
// read); `sector` receives the record's first volume sector. Returns the state's
// attribute header copy.
attribute_header data_attribute_of_record(ntfs_volume nv, std::uint64_t number, int& found, std::uint64_t& sector);

// 0 without $DATA; the value length when resident; the initialized size when
// non-resident; 0 for any other non-resident flag.
std::uint64_t data_size_of_record(ntfs_volume nv, std::uint64_t number);
// data_size_of_record in clusters, rounded up.
std::uint64_t clusters_of_record(ntfs_volume nv, std::uint64_t number);

// Residency, flags and sizes of the record's $DATA. 256 when there is none (the outs
// are then left as they were); otherwise the bits above for a non-resident flag that
// is neither 0 nor 1, and 0 for an ordinary attribute. `flags`: 1 compressed (flags
// exactly 0x0001, non-resident), 2 encrypted (exactly 0x4000), 4 sparse (exactly
// 0x8000), 0 otherwise.
std::int32_t data_info_of_record(ntfs_volume nv, std::uint64_t number, std::int32_t& resident, std::uint8_t& flags,
                                 std::uint64_t& size, std::uint64_t& compressed_size, std::uint64_t& sector);

// Copies cluster `index` of the record's $DATA stream into the first cluster_size
// bytes of `destination`; bytes at or beyond the initialized size are zero.
// 0 done; 1 refused (sizes above the limits, a destination shorter than a cluster,
// no such resident cluster, a failed compressed read); 3 no $DATA or a failed sector
// read; 6 the record cannot be read; 20/21 no sector/record buffer; 60 the runlist
// ends before the cluster. Compressed streams go through mft.read_compressed_range.
int read_record_cluster(ntfs_volume nv, std::uint64_t number, std::uint64_t index, std::span<std::byte> destination);

}  // namespace kestrova
