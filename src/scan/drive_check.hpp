#pragma once
// The checks a scan request makes before it starts a scan: refresh the drive's
// identity, probe its boot sector, and the texts the user sees when it refuses.
#include "volume/app_context.hpp"

#include <cstddef>
#include <string>

namespace kestrova {

inline constexpr const char* text_not_accessible = "%c: is not accessible";
inline constexpr const char* text_administrators_only = "Only Administrators can search for deleted files on drive %c:";
inline constexpr const char* text_fs_not_recognized =
    "File system not recognized. The program does not support this drive.";
// Why a refused drive cannot be scanned, when its source opens (see refusal_reason).
inline constexpr const char* text_no_fat_or_ntfs = "no FAT or NTFS file system found";
inline constexpr const char* text_unusable_volume = "the boot sector does not describe a usable volume";

// A text with "%c" replaced by the drive letter.
std::string with_drive_letter(const char* text, char letter);

struct drive_check_result {
    int query_result = 0;   // query_drive's result
    int probe_result = -1;  // probe_boot_sector's result; -1 when it did not run
    // What the user is told: empty when the scan may start without a word.
    std::string message;
    // The scan would start (a drive with an unrecognised file system starts all the
    // same, after the warning, as a FAT scan).
    bool scan_starts = false;
    // The drive can be scanned by the program: probed usable with a known file system.
    bool usable = false;
    // A refusal ("is not accessible", "Only Administrators..."): why, in words the
    // message itself does not give (see refusal_reason); empty otherwise.
    std::string reason;
};

// Why the source of the drive with `letter` cannot be opened, as the command line
// says it ("permission denied", "no such file or device"...); empty when it opens.
std::string open_failure_reason(const AppContext& app, char letter);
// Why a drive the scan request refuses cannot be scanned: why its source cannot be
// opened; else that its first sector cannot be read, holds no FAT or NTFS file
// system, or describes no usable volume.
std::string refusal_reason(const AppContext& app, char letter);

// query_drive and probe_boot_sector on g_drives[index], as a scan request does them.
drive_check_result check_drive_for_scan(AppContext& app, std::size_t index);

}  // namespace kestrova
