#include "scan/drive_check.hpp"

#include "volume/drive_discovery.hpp"

namespace kestrova {

std::string with_drive_letter(const char* text, char letter) {
    std::string out;
    for (const char* p = text; *p; ++p) {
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
    CDriveRecord& drive = app.g_drives.at(index);
    const char letter = drive.letter;
    std::string root = "?:\\";
    root[0] = letter;
    result.query_result = query_drive(app, root, drive, false);
    if (result.query_result == -1) {
        result.message = with_drive_letter(text_not_accessible, letter);
        return result;
    }
    result.probe_result = probe_boot_sector(app, drive);
    switch (result.probe_result) {
    case 0: result.message = with_drive_letter(text_not_accessible, letter); return result;
    case 2: result.message = with_drive_letter(text_administrators_only, letter); return result;
    default: break;
    }
    result.scan_starts = true;
    if (!fs_name_supported(drive.fs_name)) {
        result.message = text_fs_not_recognized;
        return result;
    }
    result.usable = true;
    return result;
}

}  // namespace kestrova
