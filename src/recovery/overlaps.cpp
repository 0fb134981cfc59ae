#include "recovery/overlaps.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kestrova::recovery {

namespace {

// How far one run looks into the sorted starts. A run holding more starts than this
// (a hostile volume) still marks every item whose start it holds, through the sweep.
constexpr std::size_t look_limit = 64;

// FAT cluster numbers fit 28 bits and a run adds at most 2^32 / 512 clusters, so
// both ends fit 32 bits: 16 bytes an item keep the sort and the sweeps in cache.
struct deleted_item {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // last cluster of the writer's run; start for items without one
    std::uint32_t index = 0;
    bool has_run = false;
    bool marked = false;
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
    if (!is_fat(d) || d.cluster_size == 0 || cat.size() > std::numeric_limits<std::uint32_t>::max()) return out;
    std::vector<deleted_item> items;
    items.reserve(cat.size());
    // A folder's entries lie in cluster order as the volume filled it, so the items
    // mostly come sorted already: the sort is skipped when they do.
    bool sorted = true, any_run = false;
    cat.for_all([&](std::size_t i, const CCatalogueRecord& r) {
        if (i == 0 || (r.kind != kind_deleted_file && r.kind != kind_deleted_folder)) return true;
        // Deleted kinds are listable unless named "xxx": the name, held apart from the
        // record when long, is read only when its length is that.
        if (r.depth < 1 || r.whole_copy || (r.name.size() == 3 && !r.listable())) return true;
        const std::uint64_t start = r.start_position & d.fat_entry_mask;
        if (start < 2 || start >= d.cluster_limit || start > std::numeric_limits<std::uint32_t>::max()) return true;
        deleted_item item{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start),
                          static_cast<std::uint32_t>(i), false, false};
        if (r.kind == kind_deleted_file && r.start_in_use == 0 && r.size > 0) {
            item.has_run = any_run = true;
            item.end = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(start + (r.size - 1) / d.cluster_size, std::numeric_limits<std::uint32_t>::max()));
        }
        if (!items.empty() && item.start < items.back().start) sorted = false;
        items.push_back(item);
        return true;
    });
    // Nothing is marked without a run.
    if (!any_run) return out;
    // Items of one start stay in catalogue order (they were pushed in it).
    if (!sorted)
        std::sort(items.begin(), items.end(), [](const deleted_item& a, const deleted_item& b) {
            return a.start != b.start ? a.start < b.start : a.index < b.index;
        });
    const auto mark = [&](deleted_item& run, deleted_item& other) {
        if (run.index == other.index || same_entry(cat.at(run.index), cat.at(other.index))) return false;
        out.add(run.index, other.index);
        out.add(other.index, run.index);
        run.marked = other.marked = true;
        return true;
    };

    // Each run looks at the starts it holds, from the first item of its own start on,
    // up to the limit.
    std::size_t group = 0;  // first item with the current start
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (items[k].start != items[group].start) group = k;
        if (!items[k].has_run) continue;
        for (std::size_t j = group, looked = 0;
             j < items.size() && items[j].start <= items[k].end && looked < look_limit; ++j, ++looked)
            mark(items[k], items[j]);
    }
    // A sweep in start order keeps the two runs that reach furthest: every item whose
    // start lies in another item's run is marked, however many starts that run holds.
    std::size_t far[2] = {items.size(), items.size()};
    for (std::size_t k = 0; k < items.size(); ++k) {
        deleted_item& item = items[k];
        if (!item.marked)
            for (std::size_t f : far)
                if (f < items.size() && items[f].end >= item.start && mark(items[f], item)) break;
        if (!item.has_run) continue;
        if (far[0] == items.size() || item.end > items[far[0]].end) {
            far[1] = far[0];
            far[0] = k;
        } else if (far[1] == items.size() || item.end > items[far[1]].end) {
            far[1] = k;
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
