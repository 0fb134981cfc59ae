/*
 * Turns a CDriveRecord into an ordered JSON object with one member per field, and reuses that
 * object for the plain-text form so both outputs carry the same fields in the same order. ANSI
 * strings are converted to UTF-8, and the fixed-size boot-sector text fields go through the OEM
 * code page first.
 */
#include "cli/drive_json.hpp"

#include "platform/code_page.hpp"

namespace kestrova::cli {

namespace {

// Boot-sector text fields are OEM code-page bytes.
template <std::size_t N>
std::string oem_field_utf8(const std::array<char, N>& field) {
    // Each byte is widened through the OEM mapping one at a time, and the result is encoded to
    // UTF-8 once at the end.
    std::u16string wide;
    for (char c : field_text(field)) wide += platform::oem_to_utf16(static_cast<unsigned char>(c));
    return platform::utf16_to_utf8(wide);
}

std::string letter_text(char letter) {
    // A letter of 0 gives an empty string rather than a NUL character.
    return letter == 0 ? std::string() : platform::ansi_to_utf8(std::string(1, letter));
}

}  // namespace

nlohmann::ordered_json drive_record_json(const CDriveRecord& r) {
    // ordered_json keeps insertion order, so the order of these assignments is the order in which
    // print_drive_record writes its lines.
    nlohmann::ordered_json j;
    j["letter"] = letter_text(r.letter);
    j["volume_info_missing"] = r.volume_info_missing;
    j["icon_index"] = r.icon_index;
    j["display_name"] = platform::ansi_to_utf8(r.display_name);
    j["os_serial"] = r.os_serial;
    j["os_fs_flags"] = r.os_fs_flags;
    j["fs_name"] = platform::ansi_to_utf8(r.fs_name);
    j["drive_type"] = r.drive_type;
    j["media_kind"] = r.media_kind;
    j["oem_name"] = oem_field_utf8(r.oem_name);
    j["bios_drive_number"] = r.bios_drive_number;
    j["bpb_reserved1"] = r.bpb_reserved1;
    j["boot_signature"] = r.boot_signature;
    j["volume_id"] = r.volume_id;
    j["volume_label"] = oem_field_utf8(r.volume_label);
    j["fs_type_label"] = oem_field_utf8(r.fs_type_label);
    j["bytes_per_sector"] = r.bytes_per_sector;
    j["sectors_per_cluster"] = r.sectors_per_cluster;
    j["reserved_sectors"] = r.reserved_sectors;
    j["fat_count"] = r.fat_count;
    j["root_entries"] = r.root_entries;
    j["total_sectors"] = r.total_sectors;
    j["media_descriptor"] = r.media_descriptor;
    j["sectors_per_fat"] = r.sectors_per_fat;
    j["sectors_per_track"] = r.sectors_per_track;
    j["head_count"] = r.head_count;
    j["hidden_sectors"] = r.hidden_sectors;
    j["fat32_ext_flags"] = r.fat32_ext_flags;
    j["fat32_version"] = r.fat32_version;
    j["root_cluster"] = r.root_cluster;
    j["fsinfo_sector"] = r.fsinfo_sector;
    j["backup_boot_sector"] = r.backup_boot_sector;
    j["active_fat"] = r.active_fat;
    j["fats_mirrored"] = r.fats_mirrored;
    j["active_fat_start"] = r.active_fat_start;
    j["first_fat_start"] = r.first_fat_start;
    j["first_data_sector"] = r.first_data_sector;
    j["root_dir_start"] = r.root_dir_start;
    j["root_dir_sectors"] = r.root_dir_sectors;
    j["cluster_size"] = r.cluster_size;
    j["cluster_limit"] = r.cluster_limit;
    j["fat_entry_mask"] = r.fat_entry_mask;
    j["bad_cluster_mark"] = r.bad_cluster_mark;
    j["first_cluster"] = r.first_cluster;
    j["max_cluster"] = r.max_cluster;
    j["end_of_chain_min"] = r.end_of_chain_min;
    return j;
}

void print_drive_record(std::ostream& out, const CDriveRecord& record) {
    const auto fields = drive_record_json(record);
    for (const auto& [key, value] : fields.items()) {
        out << key << ": ";
        // Strings are written bare and everything else as compact JSON: a letter C prints as
        // "letter: C", a fat_count of 2 as "fat_count: 2", and a bool as true or false.
        if (value.is_string())
            out << value.get<std::string>();
        else
            out << value.dump();
        out << '\n';
    }
}

}  // namespace kestrova::cli
