/*
 * Manages the life of the scan result. drop_catalogue empties the records and the side lists.
 * begin_catalogue rebuilds the per-drive template and plants the root record. Later records are
 * copied from working_record by insertion or append, each adding one to record_count.
 */
#include "catalogue/catalogue_state.hpp"

namespace kestrova {

void CatalogueState::drop_catalogue() {
    catalogue->clear();
    restore_point_list.clear();
    for (auto& listing : folder_listing) listing.clear();
    change_log_list.clear();
    saved_copy_list.clear();
    restore_copy_list.clear();
    carved_list.clear();
    record_count = 0;
    first_scan_record_count_tree = 0;
    first_scan_record_count_list = 0;
}

void CatalogueState::begin_catalogue() {
    drop_catalogue();

    record_template = CCatalogueRecord{};
    record_template.size = 42;
    record_template.kind = kind_template;
    record_template.parent_sector = 42;
    record_template.parent_cluster = 42;
    record_template.record_sector = 123456789;
    record_template.data_resident = 1;
    // current_drive_code is the g_drives index plus 2, so code 2 gives drive_index 0.
    record_template.drive_index = current_drive_code - 2;

    working_record = record_template;
    working_record.depth = depth_root;
    working_record.name = name_root;
    catalogue->insert(0, working_record);
    // Reset after the insertion so that the root record is not counted among the scan's records.
    record_count = 0;
}

void CatalogueState::insert_working_after(std::size_t r) {
    catalogue->insert(r + 1, working_record);
    ++record_count;
}

void CatalogueState::append_working() {
    catalogue->push_back(working_record);
    ++record_count;
}

}  // namespace kestrova
