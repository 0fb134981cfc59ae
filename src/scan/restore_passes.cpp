#include "scan/restore_passes.hpp"

#include "restore/harvest.hpp"
#include "scan/scan_control.hpp"

namespace kestrova {

// The pass has no out-of-memory codes of its own: running out of memory ends the scan
// through its caller's handling. On NTFS that is the tree's: the code goes to
// scan_error_code (the one the tree uses for insertions without a code of their own),
// and the drive shows the error node and its warning. The FAT first scan reports
// nothing of its own, so that the user is not told a cut-short phase succeeded, the
// phase leaves the FAT walk's code for a deleted file in scan_error_code and shows the
// out-of-memory text in a warning; the drive keeps everything found so far.
void fat_restore_phase(CUdxDoc& doc, ScanUi& ui) {
    restore::RestorePass pass{doc, doc, doc, doc, ui};
    if (restore::harvest_restore_fat(pass) != restore::harvest_out_of_memory) return;
    doc.scan_error_code = restore_fat_out_of_memory;
    ui.message_box(message_level::warning, sweep_memory_text(restore_fat_out_of_memory));
}

void ntfs_restore_phase(CUdxDoc& doc, ScanUi& ui) {
    restore::RestorePass pass{doc, doc, doc, doc, ui};
    if (restore::harvest_restore_ntfs(pass, doc.svi_record) == restore::harvest_out_of_memory)
        doc.scan_error_code = restore_ntfs_out_of_memory;
}

ScanPasses standard_scan_passes() {
    ScanPasses passes;
    passes.fat_restore_pass = fat_restore_phase;
    passes.ntfs_restore_pass = ntfs_restore_phase;
    return passes;
}

}  // namespace kestrova
