#pragma once
// The document's share of the scan result: the catalogue, the record being filled,
// the counters and the side arrays. CUdxDoc (scan/) derives from this; scanners take
// it by reference.
#include "catalogue/catalogue.hpp"
#include "catalogue/side_arrays.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace kestrova {

struct CatalogueState {
    CatalogueState() : catalogue(std::make_unique<Catalogue>()) {}

    std::unique_ptr<Catalogue> catalogue;
    // Held by a thread that changes the catalogue while others may read it (the
    // second scan), and by those other threads while they read it.
    mutable std::mutex catalogue_mutex;
    CCatalogueRecord record_template;
    CCatalogueRecord working_record;
    // Records the scans inserted: one more per insertion or append.
    std::int32_t record_count = 0;
    // record_count when the first scan ended; one copy for the tree, one for the list.
    std::int32_t first_scan_record_count_tree = 0;
    std::int32_t first_scan_record_count_list = 0;
    // Index in g_drives of the drive whose results the catalogue holds, plus 2.
    std::int32_t current_drive_code = 0;

    std::vector<restore_point_record> restore_point_list;
    std::vector<folder_entry> folder_listing[3];
    std::vector<change_log_entry> change_log_list;
    std::vector<saved_copy> saved_copy_list;
    std::vector<restore_copy_record> restore_copy_list;
    std::vector<extent_entry> extent_table;
    // The files of the search by content; their records name an entry by index.
    std::vector<carved_file> carved_list;

    // Empties the catalogue and the restore arrays, fills record_template for the
    // drive of current_drive_code and inserts the root record "drive" at index 0;
    // record_count = 0.
    void begin_catalogue();
    // Empties the catalogue (no root record either) and the restore arrays: no scan
    // result is held.
    void drop_catalogue();

    // Inserts working_record directly after record r (r + 1); record_count + 1.
    // Throws std::bad_alloc when the catalogue cannot grow.
    void insert_working_after(std::size_t r);
    // Appends working_record; record_count + 1. Throws std::bad_alloc.
    void append_working();
    // Removes record i (record_count is the caller's to adjust).
    void remove_record(std::size_t i) { catalogue->erase(i); }
    CCatalogueRecord read_record(std::size_t i) const { return catalogue->read(i); }
    // working_record = record_template.
    void start_working_record() { working_record = record_template; }
};

}  // namespace kestrova
