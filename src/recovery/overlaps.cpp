#include "recovery/overlaps.hpp"

#include <algorithm>
#include <cstdint>

namespace kestrova::recovery {

namespace {

// How far one run looks into the sorted starts. A run holding more starts than this
// (a hostile volume) still marks every item whose start it holds, through the sweep.
constexpr std::size_t look_limit = 64;

struct deleted_item {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // last cluster of the writer's run; start for items without one
    bool has_run = false;
    std::size_t index = 0;
};

bool is_fat(const CDriveRecord& d) {
    return d.fs_name == "FAT12" || d.fs_name == "FAT16" || d.fs_name == "FAT32";
}

// The same directory entry catalogued twice (a deleted folder whose cluster another
// folder took lists its entries under both): not two files.
bool same_entry(const CCatalogueRecord& a, const CCatalogueRecord& b) {
    return a.start_position == b.start_position && a.size == b.size && a.kind == b.kind && a.name == b.name;
}

}  // namespace

const std::vector<std::size_t>& overlap_map::of(std::size_t index) const {
    static const std::vector<std::size_t> none;
    const auto it = marks_.find(index);
    return it == marks_.end() ? none : it->second;
}

void overlap_map::add(std::size_t index, std::size_t other) {
    auto& list = marks_[index];
    const auto at = std::lower_bound(list.begin(), list.end(), other);
    if (at != list.end() && *at == other) return;
    if (list.size() >= overlap_list_limit) {
        if (at == list.end()) return;
        list.pop_back();
    }
    list.insert(at, other);
}

overlap_map find_overlaps(const Catalogue& cat, const CDriveRecord& d) {
    overlap_map out;
    if (!is_fat(d) || d.cluster_size == 0) return out;
    std::vector<deleted_item> items;
    cat.for_each(1, cat.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        if (r.depth < 1 || !r.listable() || r.whole_copy) return true;
        if (r.kind != kind_deleted_file && r.kind != kind_deleted_folder) return true;
        const std::uint64_t start = r.start_position & d.fat_entry_mask;
        if (start < 2 || start >= d.cluster_limit) return true;
        deleted_item item{start, start, false, i};
        if (r.kind == kind_deleted_file && r.start_in_use == 0 && r.size > 0) {
            item.has_run = true;
            item.end = start + (r.size - 1) / d.cluster_size;
        }
        items.push_back(item);
        return true;
    });
    std::sort(items.begin(), items.end(), [](const deleted_item& a, const deleted_item& b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
    });
    const auto mark = [&](const deleted_item& run, const deleted_item& other) {
        if (run.index == other.index || same_entry(cat.at(run.index), cat.at(other.index))) return false;
        out.add(run.index, other.index);
        out.add(other.index, run.index);
        return true;
    };

    // Each run looks at the starts it holds, up to the limit.
    for (std::size_t k = 0; k < items.size(); ++k) {
        const deleted_item& run = items[k];
        if (!run.has_run) continue;
        std::size_t first = k;
        while (first > 0 && items[first - 1].start == run.start) --first;
        for (std::size_t j = first, looked = 0; j < items.size() && items[j].start <= run.end && looked < look_limit;
             ++j, ++looked)
            mark(run, items[j]);
    }
    // A sweep in start order keeps the two runs that reach furthest: every item whose
    // start lies in another item's run is marked, however many starts that run holds.
    const deleted_item* far[2] = {nullptr, nullptr};
    for (std::size_t k = 0; k < items.size(); ++k) {
        const deleted_item& item = items[k];
        if (out.of(item.index).empty())
            for (const deleted_item* run : far)
                if (run && run->end >= item.start && mark(*run, item)) break;
        if (!item.has_run) continue;
        if (!far[0] || item.end > far[0]->end) {
            far[1] = far[0];
            far[0] = &item;
        } else if (!far[1] || item.end > far[1]->end) {
            far[1] = &item;
        }
    }
    return out;
}

std::string overlap_note(const Catalogue& cat, const overlap_map& overlaps, std::size_t index) {
    const auto& others = overlaps.of(index);
    if (others.empty() || others.front() >= cat.size()) return {};
    return "may hold data of another deleted file: " + shown_name(cat.at(others.front()));
}

}  // namespace kestrova::recovery
