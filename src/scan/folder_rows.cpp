/*
 * Builds the list rows of one catalogue folder and resolves a slash-separated path to a catalogue
 * index. Both functions rely on the catalogue being in tree order. A folder's subtree is the run
 * of later records that are deeper than it, and its direct entries are exactly one level deeper.
 * The root, index 0, also takes in records at depth_last_d.
 */
#include "scan/folder_rows.hpp"

#include "platform/code_page.hpp"

namespace kestrova {

std::vector<std::string> list_columns(const std::string& fs_name) {
    // Only the three FAT names get "Start Cluster"; any other name, NTFS or empty, gets "Start
    // Sector".
    const bool fat = fs_name == "FAT12" || fs_name == "FAT16" || fs_name == "FAT32";
    return {"Name", "Size", "Recovery Chances", fat ? "Start Cluster" : "Start Sector"};
}

std::vector<FolderRow> folder_rows(const CUdxDoc& doc, std::size_t drive_index, std::size_t folder,
                                   bool second_scan_started) {
    std::vector<FolderRow> rows;
    const Catalogue& cat = *doc.catalogue;
    // An empty catalogue, an out-of-range folder or no current drive gives no rows.
    if (doc.record_count == 0 || folder >= cat.size() || !doc.current_drive) return rows;
    // Rows are given only for the drive the document currently holds.
    if (drive_index >= doc.app->g_drives.size() || doc.app->g_drives[drive_index].letter != doc.current_drive->letter)
        return rows;
    const std::int32_t depth = cat.at(folder).depth;
    cat.for_each(folder + 1, cat.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        const bool inside = r.depth >= depth + 1 || (folder == 0 && r.depth == depth_last_d);
        if (!inside) return false;
        // Deeper records are skipped, but the walk goes on; only listable direct entries become
        // rows.
        if (r.depth != depth + 1 || !r.listable()) return true;
        FolderRow row;
        row.index = i;
        row.name = r.name;
        row.image = r.kind;
        // Image 6 marks deleted folders that are lost or, once the second scan has started, lie
        // past the first scan's record count.
        if (r.kind == kind_deleted_folder &&
            (r.lost || (second_scan_started && i > static_cast<std::size_t>(doc.first_scan_record_count_list))))
            row.image = 6;
        // A lost record at depth 1 shows no start position.
        if (!(r.lost && r.depth == 1)) row.start = std::to_string(r.start_position);
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

std::optional<std::size_t> find_item(const CUdxDoc& doc, const std::string& utf8_path) {
    const Catalogue& cat = *doc.catalogue;
    std::size_t current = 0;
    std::size_t pos = 0;
    // Empty parts from leading, doubled or trailing slashes are skipped, so "" and "/" stay at
    // index 0.
    while (pos < utf8_path.size()) {
        std::size_t slash = utf8_path.find('/', pos);
        if (slash == std::string::npos) slash = utf8_path.size();
        const std::string part = utf8_path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty()) continue;
        // Each part is searched only among the direct entries of the folder matched so far.
        const std::int32_t depth = cat.at(current).depth;
        std::optional<std::size_t> next;
        cat.for_each(current + 1, cat.size(), [&](std::size_t i, const CCatalogueRecord& r) {
            const bool inside = r.depth >= depth + 1 || (current == 0 && r.depth == depth_last_d);
            if (!inside) return false;
            // Names are compared after ANSI-to-UTF-8 conversion, exactly and case-sensitively, and
            // the first match wins.
            if (r.depth == depth + 1 && r.listable() && platform::ansi_to_utf8(r.name) == part) {
                next = i;
                return false;
            }
            return true;
        });
        if (!next) return std::nullopt;
        current = *next;
    }
    return current;
}

}  // namespace kestrova
