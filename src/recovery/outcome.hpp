#pragma once
// The outcome word: a 64-bit set of result bits that the file writer and the folder
// recursion return and the recover command ORs together. Bits are numbered from 0;
// each constant is the mask of its bit. The recover command turns the marks into its
// messages in a fixed order.
#include <cstdint>

namespace kestrova::recovery {

using outcome_word = std::uint64_t;

constexpr outcome_word outcome_bit(unsigned n) {
    return 1ull << n;
}

// Bit 1: the file was written completely.
inline constexpr outcome_word outcome_written = outcome_bit(1);
// Bit 2: FAT: the start cluster is held by another file.
inline constexpr outcome_word outcome_start_cluster_taken = outcome_bit(2);
// Bit 3: NTFS: a sector read failed.
inline constexpr outcome_word outcome_ntfs_read_failed = outcome_bit(3);
// Bit 4: the volume is neither FAT nor NTFS.
inline constexpr outcome_word outcome_no_file_system = outcome_bit(4);
// Bit 5: the target folder takes no new files; ends the run.
inline constexpr outcome_word outcome_cannot_save = outcome_bit(5);
// Bit 6: FAT: a sector read failed.
inline constexpr outcome_word outcome_fat_read_failed = outcome_bit(6);
// Bit 7: out of memory; ends the run.
inline constexpr outcome_word outcome_out_of_memory = outcome_bit(7);
// Bit 8: FAT: the live twin in the ME restore folder was not found.
inline constexpr outcome_word outcome_me_twin_missing = outcome_bit(8);
// Bit 10: the name is taken and no same-named earlier sibling explains it.
inline constexpr outcome_word outcome_name_conflict = outcome_bit(10);
// Bit 11: NTFS: the record has no $DATA attribute.
inline constexpr outcome_word outcome_no_data_attribute = outcome_bit(11);
// Bit 12: writing the output failed; ends the run.
inline constexpr outcome_word outcome_write_failed = outcome_bit(12);
// Bit 14: FAT: the free clusters ran out before the file was complete.
inline constexpr outcome_word outcome_free_walk_incomplete = outcome_bit(14);
// Bit 16: no usable name up to counter 9999, or creating the output failed.
inline constexpr outcome_word outcome_no_usable_name = outcome_bit(16);
// Bit 21: the output got the default base "ZOV_%04u".
inline constexpr outcome_word outcome_default_name = outcome_bit(21);
// Bit 22: the output got the default extension ".ZOV" (replaces bit 21).
inline constexpr outcome_word outcome_default_extension = outcome_bit(22);
// Bit 31: NTFS: encrypted file, refused.
inline constexpr outcome_word outcome_encrypted = outcome_bit(31);
// Bit 32: NTFS: sparse file, refused.
inline constexpr outcome_word outcome_sparse = outcome_bit(32);
// Bit 33: NTFS compressed data: error 33.
inline constexpr outcome_word outcome_compression_error_33 = outcome_bit(33);
// Bit 34: NTFS compressed data could not be decompressed (corrupt).
inline constexpr outcome_word outcome_compression_corrupt = outcome_bit(34);
// Bit 35: NTFS compressed data: error 35.
inline constexpr outcome_word outcome_compression_error_35 = outcome_bit(35);
// Bit 36: NTFS compressed data: error 36.
inline constexpr outcome_word outcome_compression_error_36 = outcome_bit(36);
// Bit 37: NTFS compressed data: error 37.
inline constexpr outcome_word outcome_compression_error_37 = outcome_bit(37);
// Bit 38: NTFS: the runlist of an uncompressed file is corrupt.
inline constexpr outcome_word outcome_corrupt_runlist = outcome_bit(38);
// Bit 39: NTFS compressed data: error 39.
inline constexpr outcome_word outcome_compression_error_39 = outcome_bit(39);
// Bit 40: a target folder could not be created; ends the run.
inline constexpr outcome_word outcome_cannot_create_folder = outcome_bit(40);

}  // namespace kestrova::recovery
