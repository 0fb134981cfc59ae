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
    // Counts a failed read of `count` sectors from `sector` when it lay inside the source:
    // an I/O error, or a source that went away. A read past the source's end is a volume
    // that claims more than its source holds, which the scan passes judge themselves.
    void note_read(int rc, std::uint64_t sector, std::uint64_t count, std::uint32_t bytes_per_sector) const {
        if (rc == 0) return;
        const auto& source = scan_handle.source();
        if (source) {
            const unsigned __int128 end =
                (static_cast<unsigned __int128>(sector) + count) * static_cast<unsigned __int128>(bytes_per_sector);
            if (end > source->size()) return;
        }
        failed_reads.fetch_add(1, std::memory_order_relaxed);
    }

    // Points current_drive at g_drives[index] and sets the drive numbers from its letter.
    void select_drive(std::size_t index) {
        current_drive = &app->g_drives.at(index);
        drive_number_ext = current_drive->letter - 0x40;
        drive_number_classic = current_drive->letter - 0x41;
    }
};

}  // namespace kestrova
