#pragma once
// FAT: deleted files whose recovery would copy data of another deleted file or folder.
//
// A deleted FAT file whose chain is gone is written from the clusters that follow its
// start cluster. When its presumed run is free ("good"), the writer takes exactly
// start .. start + ceil(size / cluster size) - 1. When that run holds the start
// cluster of another catalogued deleted file or folder, the two were interleaved and
// at least one copy holds the other's data: both are marked. The chance texts stay
// as they are; the marks are an extra note.
//
// Cost: one pass over the catalogue, a sort of the deleted items by start cluster,
// and a bounded look into the sorted list per run: O(n log n) in the deleted items.
#include "catalogue/catalogue.hpp"
#include "volume/drive_record.hpp"

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace kestrova::recovery {

// Most catalogue indexes kept per marked item.
inline constexpr std::size_t overlap_list_limit = 8;

class overlap_map {
public:
    // The other items an item overlaps (catalogue indexes, ascending, at most
    // overlap_list_limit); empty when it is not marked.
    const std::vector<std::size_t>& of(std::size_t index) const;
    bool empty() const { return marks_.empty(); }
    std::size_t size() const { return marks_.size(); }

    void add(std::size_t index, std::size_t other);

private:
    std::unordered_map<std::size_t, std::vector<std::size_t>> marks_;
};

// The marks of a catalogue scanned from a FAT drive; empty for other file systems.
overlap_map find_overlaps(const Catalogue& cat, const CDriveRecord& drive);

// The note shown after the chance text and the warning of a written file:
// "may hold data of another deleted file: NAME" (the first other item's name, UTF-8);
// empty when the item is not marked.
std::string overlap_note(const Catalogue& cat, const overlap_map& overlaps, std::size_t index);

}  // namespace kestrova::recovery
