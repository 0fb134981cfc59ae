#include "restore/saved_copies.hpp"

#include "restore/restore_text.hpp"

#include <string>
#include <vector>

namespace kestrova::restore {

namespace {

bool folder_kind(std::int32_t kind) { return kind == kind_folder_in_use || kind == kind_deleted_folder; }

}  // namespace

std::optional<std::size_t> first_top_folder(const Catalogue& catalogue) {
    std::optional<std::size_t> found;
    catalogue.for_each(0, catalogue.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        if (r.depth == 1 && folder_kind(r.kind)) {
            found = i;
            return false;
        }
        return true;
    });
    return found;
}

void catalogue_saved_copy(CatalogueState& cat, const saved_copy& copy) {
    std::vector<std::string> parts;
    std::string text, upper;
    for (std::size_t k = 1; path_component(copy.folder, k, text, upper); ++k) parts.push_back(text);

    Catalogue& c = *cat.catalogue;
    const std::size_t from = first_top_folder(c).value_or(std::min<std::size_t>(1, c.size()));
    std::int32_t level = 1;
    std::size_t matched = 0;
    std::size_t position = c.size();
    std::vector<std::size_t> found;
    c.for_each(from, c.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        if (r.depth < level) {
            position = i;
            return false;
        }
        if (matched < parts.size() && r.depth == level && folder_kind(r.kind) && r.name == parts[matched]) {
            found.push_back(i);
            ++matched;
            ++level;
        }
        return true;
    });
    for (std::size_t i : found) c.at(i).empty_folder = 0;

    for (; matched < parts.size(); ++matched, ++level, ++position) {
        cat.start_working_record();
        CCatalogueRecord& f = cat.working_record;
        f.name = parts[matched];
        f.kind = kind_deleted_folder;
        f.attributes = 0x10;
        f.depth = level;
        f.size = 0;
        f.compressed_size = 0;
        f.start_position = 0;
        f.whole_copy = 0;
        f.empty_folder = 0;
        c.insert(position, f);
        ++cat.record_count;
    }

    cat.start_working_record();
    CCatalogueRecord& r = cat.working_record;
    r.name = copy.name;
    r.kind = kind_deleted_file;
    r.depth = level;
    r.size = copy.size;
    r.compressed_size = copy.compressed_size;
    r.whole_copy = 1;
    r.start_in_use = 0;
    r.attributes = 0;
    // NTFS copies start at their record's first sector, which may not fit 32 bits.
    r.start_position = copy.record_number != 0 ? copy.record_sector : copy.start;
    r.record_sector = copy.record_sector;
    r.mft_record_number = copy.record_number;
    r.data_flags = copy.data_flags;
    r.data_resident = copy.data_resident;
    r.empty_folder = 0;
    c.insert(position, r);
    ++cat.record_count;
}

}  // namespace kestrova::restore
