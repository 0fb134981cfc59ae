#pragma once
// The System Restore pass as the first scan's protected-files phase.
#include "ntfs/tree_rebuild.hpp"
#include "scan/scan_driver.hpp"

namespace kestrova {

// scan_error_code after the phase ran out of memory: on FAT the folder walk's code for
// a deleted file ("Scan aborted: out of memory error M-102", shown in a warning), on
// NTFS the tree's code for insertions without one of their own ("Out of memory error.
// Error M-207": the error node and its warning).
inline constexpr std::int32_t restore_fat_out_of_memory = 102;
inline constexpr std::int32_t restore_ntfs_out_of_memory = tree_oom_lost_file;

// The restore passes over the document's drive (FAT: the folder at svi_cluster;
// NTFS: the folder of svi_record).
void fat_restore_phase(CUdxDoc& doc, ScanUi& ui);
void ntfs_restore_phase(CUdxDoc& doc, ScanUi& ui);

}  // namespace kestrova
