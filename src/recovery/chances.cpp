/*
 * Builds the list's size text and FAT recovery-chance text from a catalogue record and its drive's
 * file-system name.
 */
#include "recovery/chances.hpp"

namespace kestrova::recovery {

bool is_fat(const CDriveRecord& drive) {
    return drive.fs_name == "FAT12" || drive.fs_name == "FAT16" || drive.fs_name == "FAT32";
}

std::string size_text(const CCatalogueRecord& r) {
    if (r.kind != kind_deleted_file && r.kind != kind_ntfs_file_in_use && r.kind != kind_found_by_content) return {};
    std::string text = std::to_string(r.size);
    // Bit 0 of data_flags marks compression. For example, size 10000 shows "10000
    // compressed:<compressed size>", while size 3000 shows "3000  compressed".
    if (r.data_flags & 1) text += r.size > 4096 ? "  compressed:" + std::to_string(r.compressed_size) : "  compressed";
    return text;
}

std::string fat_chance_text(const CCatalogueRecord& r, const CDriveRecord& drive) {
    if (r.kind != kind_deleted_file || !is_fat(drive)) return {};
    std::string text = r.size == 0 ? chance_empty : (r.start_in_use ? chance_fair : chance_good);
    // A whole copy outranks every other case, even a size of 0.
    if (r.whole_copy) text = chance_perfect;
    return text;
}

}  // namespace kestrova::recovery
