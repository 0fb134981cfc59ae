#include "scan/restore_passes.hpp"

#include "restore/harvest.hpp"

namespace kestrova {

void fat_restore_phase(CUdxDoc& doc, ScanUi& ui) {
    restore::RestorePass pass{doc, doc, doc, doc, ui};
    restore::harvest_restore_fat(pass);
}

void ntfs_restore_phase(CUdxDoc& doc, ScanUi& ui) {
    restore::RestorePass pass{doc, doc, doc, doc, ui};
    restore::harvest_restore_ntfs(pass, doc.svi_record);
}

ScanPasses standard_scan_passes() {
    ScanPasses passes;
    passes.fat_restore_pass = fat_restore_phase;
    passes.ntfs_restore_pass = ntfs_restore_phase;
    return passes;
}

}  // namespace kestrova
