#pragma once
// The scan driver without threads: checks the drive a scan is asked for, runs the
// first scan of its file system and draws the result. The threaded front ends call
// the same steps from their worker.
#include "platform/product.hpp"
#include "platform/ui_sink.hpp"
#include "scan/tree_draw.hpp"
#include "scan/udx_doc.hpp"

#include <functional>
#include <string>

namespace kestrova {

inline constexpr const char* text_first_fat_scan_running = "%c: first FAT scan is in progress...";
inline constexpr const char* text_first_scan_completed = "%c: first scan completed.";
inline constexpr const char* text_ntfs_scan_completed = "%c: NTFS scan completed.";
inline constexpr const char* text_protected_files =
    "Now searching protected files (program, system, help files etc.)\r\nYou can skip this scan, if you search for "
    "user created files (like documents, images, music, movies etc.).";

// Passes that later parts of the engine plug into the first scan.
struct ScanPasses {
    // The System Restore pass on FAT (runs when the root holds "System Volume Information").
    std::function<void(CUdxDoc&, ScanUi&)> fat_restore_pass;
    // The NTFS scan; scan_ntfs when empty.
    std::function<void(CUdxDoc&, ScanUi&)> ntfs_scan;
    // The System Restore pass on NTFS (the default scan's protected-files phase).
    std::function<void(CUdxDoc&, ScanUi&)> ntfs_restore_pass;
};

// Refreshes and probes g_drives[index] as a scan request does, telling the user why
// when it refuses. Sets current_drive and current_drive_code. True when a scan starts
// (also, after its warning, for an unrecognised file system, which is scanned as FAT).
bool check_scan_request(CUdxDoc& doc, ScanUi& ui, std::size_t index);

void release_scan_resources(CUdxDoc& doc);
// The first scan of current_drive. 1 when a scan ran, 0 when the FAT could not be loaded.
int run_first_scan(CUdxDoc& doc, ScanUi& ui, const ScanPasses& passes);

// What the FAT worker does after the first scan, before the sweep of the second
// scan: load the FAT in use again and open the scan handle, which later recoveries
// of the drive read through. 1 ready, 0 when the FAT cannot be loaded.
int prepare_second_scan(CUdxDoc& doc);

struct ScanOutcome {
    bool started = false;
    int first_scan = 0;  // run_first_scan's result
};

// The passes a scan request runs: the default NTFS scan and both System Restore
// passes (scan/restore_passes.cpp).
ScanPasses standard_scan_passes();

// A whole scan request without threads: the checks, the "scanning..." child, the
// first scan and the redraw of the drive node.
ScanOutcome scan_drive_now(CUdxDoc& doc, ScanUi& ui, TreeSink& tree, TreeDrawState& draw, std::size_t index,
                           tree_node drive_node, const ScanPasses& passes = standard_scan_passes());

}  // namespace kestrova
