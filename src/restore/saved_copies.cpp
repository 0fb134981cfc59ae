#include "restore/saved_copies.hpp"

#include "restore/restore_text.hpp"

#include <string>
#include <vector>

namespace kestrova::restore {

namespace {

bool folder_kind(std::int32_t kind) {
    return kind == kind_folder_in_use || kind == kind_deleted_folder;
}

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

// One walk over the top level. A record's parent is the nearest record before it
// with a smaller depth (the top level when there is none); a folder one level below
// its parent is the child the level-by-level walk would match, the first of its name
// winning. A subtree ends at the first later record whose depth is not greater, so
// its last record is the one just before that.
saved_copy_index::saved_copy_index(const Catalogue& catalogue) {
    top_from_ = first_top_folder(catalogue).value_or(std::min<std::size_t>(1, catalogue.size()));
    struct open_record {
        handle h;
        std::int32_t depth;
        bool folder;
    };
    std::vector<open_record> open;
    handle previous = nullptr;
    const auto close = [&](const open_record& o) {
        if (o.folder) last_[o.h] = previous;
    };
    catalogue.for_each(top_from_, catalogue.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        if (r.depth < 1) return false;
        while (!open.empty() && open.back().depth >= r.depth) {
            close(open.back());
            open.pop_back();
        }
        const handle parent = open.empty() ? nullptr : open.back().h;
        const std::int32_t parent_depth = open.empty() ? 0 : open.back().depth;
        const handle h = catalogue.handle_at(i);
        const bool folder = folder_kind(r.kind);
        if (folder && r.depth == parent_depth + 1) child_.try_emplace(key{parent, r.name}, h);
        open.push_back({h, r.depth, folder});
        previous = h;
        return true;
    });
    for (; !open.empty(); open.pop_back()) close(open.back());
    top_last_ = previous;
}

void catalogue_saved_copy(CatalogueState& cat, const saved_copy& copy, saved_copy_index& index) {
    using handle = Catalogue::handle;
    std::vector<std::string> parts;
    std::string text, upper;
    for (std::size_t k = 1; path_component(copy.folder, k, text, upper); ++k) parts.push_back(text);

    Catalogue& c = *cat.catalogue;
    // levels[j]: the folder matched at depth j (levels[0] = nullptr, the top level).
    std::vector<handle> levels{nullptr};
    std::size_t matched = 0;
    for (; matched < parts.size(); ++matched) {
        const auto it = index.child_.find({levels.back(), parts[matched]});
        if (it == index.child_.end()) break;
        Catalogue::mutable_record(it->second).empty_folder = 0;
        levels.push_back(it->second);
    }

    // Everything goes in at the end of the deepest matched folder's subtree; so the
    // subtrees of that folder and of the ancestors that ended at the same record
    // now end at the last record inserted.
    const handle old_last = index.last_of(levels.back());
    std::size_t position = old_last ? c.index_of(old_last) + 1 : index.top_from_;
    std::vector<handle*> ending_here;
    for (std::size_t j = levels.size(); j-- > 0 && index.last_of(levels[j]) == old_last;)
        ending_here.push_back(&index.last_of(levels[j]));

    auto level = static_cast<std::int32_t>(matched + 1);
    std::vector<handle> created;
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
        const handle h = c.insert(position, f);
        ++cat.record_count;
        index.child_.try_emplace({levels.back(), parts[matched]}, h);
        levels.push_back(h);
        created.push_back(h);
    }

    cat.start_working_record();
    CCatalogueRecord& r = cat.working_record;
    r.name = copy.name;
    r.unicode_name = copy.unicode_name;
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
    const handle file = c.insert(position, r);
    ++cat.record_count;

    for (handle* last : ending_here) *last = file;
    for (const handle h : created) index.last_[h] = file;
}

void catalogue_saved_copy(CatalogueState& cat, const saved_copy& copy) {
    saved_copy_index index(*cat.catalogue);
    catalogue_saved_copy(cat, copy, index);
}

}  // namespace kestrova::restore
