#pragma once
// The System Restore pass as the first scan's protected-files phase.
#include "scan/scan_driver.hpp"

namespace kestrova {

// The restore passes over the document's drive (FAT: the folder at svi_cluster;
// NTFS: the folder of svi_record).
void fat_restore_phase(CUdxDoc& doc, ScanUi& ui);
void ntfs_restore_phase(CUdxDoc& doc, ScanUi& ui);

}  // namespace kestrova
