#pragma once
// The document's share of volume access: the platform family, the drive being
// scanned, its raw-read drive numbers and the scan's volume handle.
#include "volume/app_context.hpp"
#include "volume/sector_access.hpp"

#include <atomic>

namespace kestrova {

struct VolumeState {
    explicit VolumeState(AppContext& context) : app(&context), os_family(context.os_family) {}

    AppContext* app;
    int os_family;
    CDriveRecord* current_drive = nullptr;
    std::int32_t drive_number_ext = 0;      // letter - 0x40 (A=1)
    std::int32_t drive_number_classic = 0;  // letter - 0x41 (A=0)
    volume_handle scan_handle;
    // Reads of the scanned volume that failed since the scan started (the scan passes
    // go on past them, so that the front end can say the result is incomplete).
    mutable std::atomic<std::uint64_t> failed_reads{0};
    void note_read(int rc) const {
        if (rc != 0) failed_reads.fetch_add(1, std::memory_order_relaxed);
    }

    // Points current_drive at g_drives[index] and sets the drive numbers from its letter.
    void select_drive(std::size_t index) {
        current_drive = &app->g_drives.at(index);
        drive_number_ext = current_drive->letter - 0x40;
        drive_number_classic = current_drive->letter - 0x41;
    }
};

}  // namespace kestrova
