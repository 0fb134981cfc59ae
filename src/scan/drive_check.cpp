/*
 * Decides whether a scan request may start on a drive and, when it refuses, says why.
 * check_drive_for_scan runs query_drive and then probe_boot_sector on the drive entry and stops at
 * the first refusal. refusal_reason opens the drive's source through the host and reads its first
 * sector. This tells apart a source that does not open, an unreadable first sector, and a sector
 * that does or does not hold a recognised volume.
 */
#include "scan/drive_check.hpp"

#include "platform/drive_table.hpp"
#include "volume/drive_discovery.hpp"

#include <array>

namespace kestrova {

std::string with_drive_letter(const char* text, char letter) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // Only the pair "%c" is replaced; a '%' at the end is copied, since p[1] is then the
        // terminator.
        if (p[0] == '%' && p[1] == 'c') {
            out += letter;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

drive_check_result check_drive_for_scan(AppContext& app, std::size_t index) {
    drive_check_result result;
    // at() throws std::out_of_range for an index past g_drives.
    CDriveRecord& drive = app.g_drives.at(index);
    const char letter = drive.letter;
    // The root becomes "X:\" for the drive letter X.
    std::string root = "?:\\";
    root[0] = letter;
    result.query_result = query_drive(app, root, drive, false);
    // A result of -1 refuses before the boot sector is probed, so probe_result keeps -1.
    if (result.query_result == -1) {
        result.message = with_drive_letter(text_not_accessible, letter);
        result.reason = refusal_reason(app, letter);
        return result;
    }
    result.probe_result = probe_boot_sector(app, drive);
    // Probe results 0 and 2 refuse; every other value lets the scan go on.
    switch (result.probe_result) {
        case 0:
            result.message = with_drive_letter(text_not_accessible, letter);
            result.reason = refusal_reason(app, letter);
            return result;
        case 2:
            result.message = with_drive_letter(text_administrators_only, letter);
            result.reason = refusal_reason(app, letter);
            return result;
        default:
            break;
    }
    result.scan_starts = true;
    // An unsupported file system still leaves scan_starts true; only usable stays false, and the
    // message warns.
    if (!fs_name_supported(drive.fs_name)) {
        result.message = text_fs_not_recognized;
        return result;
    }
    result.usable = true;
    return result;
}

std::string open_failure_reason(const AppContext& app, char letter) {
    platform::open_error why{};
    if (app.host.open(letter, why)) return {};
    // A source that will not open without saying why is taken as one the user may not read.
    return platform::open_error_text(why == platform::open_error::none ? platform::open_error::permission_denied : why);
}

std::string refusal_reason(const AppContext& app, char letter) {
    platform::open_error why{};
    const auto source = app.host.open(letter, why);
    // open_failure_reason opens the source a second time to obtain its error.
    if (!source) return open_failure_reason(app, letter);
    std::array<std::byte, 512> sector0{};
    // A source shorter than 512 bytes and a failed read at offset 0 both count as an I/O error.
    if (source->size() < sector0.size() || !source->read_at(0, sector0))
        return platform::open_error_text(platform::open_error::io_error);
    // A recognised volume here means the probe refused a volume that looks valid.
    return platform::recognise_volume(sector0) ? text_unusable_volume : text_no_fat_or_ntfs;
}

}  // namespace kestrova
