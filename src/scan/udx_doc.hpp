#pragma once
// CUdxDoc: the one document object. It owns the scan state: the catalogue and its
// side arrays, the drive being scanned and its volume handle, the FAT scan state, the
// MFT state of the NTFS volume scanned last, and the scan-control values.
#include "catalogue/catalogue_state.hpp"
#include "fat/fat_state.hpp"
#include "fat/sweep_requests.hpp"
#include "ntfs/mft_state.hpp"
#include "recovery/compressed_units.hpp"
#include "recovery/recovery_state.hpp"
#include "scan/tree_sink.hpp"
#include "volume/volume_state.hpp"

#include <atomic>
#include <string>

namespace kestrova {

struct ScanControl {
    // No scan is starting or running its first scan; a new scan may be started.
    std::atomic<std::int32_t> scanner_idle{1};
    // The worker has ended (all its work, the second scan included).
    std::atomic<std::int32_t> scan_finished{1};
    // The first scan is over; the progress window may close.
    std::atomic<std::int32_t> scan_done{0};
    std::atomic<std::int32_t> status_thread_alive{0};
    // The second scan has ended and nothing else is pending for the status thread.
    std::atomic<std::int32_t> second_scan_finished{0};
    // A new scan request interrupted the previous drive's background work.
    std::atomic<std::int32_t> scan_superseded{0};
    std::atomic<std::int32_t> tree_notify_enabled{0};
    std::atomic<std::int32_t> drive_scanned_before{0};
    // Tree node of the drive last scanned, and of the drive being scanned.
    std::atomic<tree_node> scanned_drive_node{no_node};
    std::atomic<tree_node> scan_drive_node{no_node};
    std::int32_t fat_resources_held = 0;
    std::string open_fs_name = "none";
    // The tree's resume index of the FAT second scan.
    std::int32_t tree_resume_index = 0;
    // NTFS scan outcome.
    std::int32_t scan_error_code = 0;
    std::string scan_error_subcode;
    std::uint64_t svi_record = 0;
    // The last FAT scan could not load the file allocation table: the catalogue is
    // empty and the tree says why.
    std::atomic<std::int32_t> fat_unreadable{0};
    // Counts scan requests that started a scan: what the list's rows came from.
    std::atomic<std::uint32_t> scan_generation{0};
    // What the user-interface thread may know of the catalogue without reading it (the
    // scan threads change it): the code of the drive whose finished first scan it
    // holds (0 while a scan starts, runs, or failed), and whether it holds anything to
    // recover. Set by the thread that owns or locks the catalogue.
    std::atomic<std::int32_t> catalogue_drive_code{0};
    std::atomic<std::int32_t> catalogue_recoverable{0};
};

class CUdxDoc : public VolumeState,
                public CatalogueState,
                public FatState,
                public MftState,
                public recovery::RecoveryState,
                public SweepRequests,
                public ScanControl {
public:
    explicit CUdxDoc(AppContext& context) : VolumeState(context) {
        // Compressed streams that read_record_cluster meets are read by the recovery layer.
        read_compressed_range = recovery::read_compressed_range;
    }
    CUdxDoc(const CUdxDoc&) = delete;
    CUdxDoc& operator=(const CUdxDoc&) = delete;
};

}  // namespace kestrova
