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
    // A source cut short (an interrupted copy, a partial download): the sectors the
    // volume's file system uses by its boot sector, and how many of them lie past the
    // source's end. Both 0 for a whole source; set as the scan starts (measure_source).
    std::atomic<std::uint64_t> volume_sectors{0};
    std::atomic<std::uint64_t> missing_sectors{0};

    // Counts a failed read of `count` sectors from `sector`: an I/O error, a source that
    // went away, or on a source cut short a read of the volume's missing part. Other
    // reads past the source's end lie outside the volume (a partial last cluster, a
    // damaged pointer), which the scan passes judge themselves.
    void note_read(int rc, std::uint64_t sector, std::uint64_t count, std::uint32_t bytes_per_sector) const {
        if (rc == 0) return;
        const auto& source = scan_handle.source();
        if (source) {
            const unsigned __int128 end =
                (static_cast<unsigned __int128>(sector) + count) * static_cast<unsigned __int128>(bytes_per_sector);
            if (end > source->size() && (missing_sectors.load() == 0 || sector >= volume_sectors.load())) return;
        }
        failed_reads.fetch_add(1, std::memory_order_relaxed);
    }

    // Compares the current drive's volume, as its boot sector sizes it, with its source.
    void measure_source() {
        volume_sectors = 0;
        missing_sectors = 0;
        const CDriveRecord& d = *current_drive;
        if (d.bytes_per_sector == 0) return;
        const volume_handle h = open_volume(*app, d.letter);
        if (!h.source()) return;
        const std::uint64_t used = used_volume_sectors(d);
        const std::uint64_t held = h.source()->size() / d.bytes_per_sector;
        if (used <= held) return;
        volume_sectors = used;
        missing_sectors = used - held;
    }

    // Points current_drive at g_drives[index] and sets the drive numbers from its letter.
    void select_drive(std::size_t index) {
        current_drive = &app->g_drives.at(index);
        drive_number_ext = current_drive->letter - 0x40;
        drive_number_classic = current_drive->letter - 0x41;
    }
};

}  // namespace kestrova
