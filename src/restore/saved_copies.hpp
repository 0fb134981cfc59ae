#pragma once
// Inserting System Restore copies into the catalogue under their former folders.
#include "catalogue/catalogue_state.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrova::restore {

// Index of the first catalogue record at depth 1 that is a folder (kind 3 or 4).
std::optional<std::size_t> first_top_folder(const Catalogue& catalogue);

// What catalogue_saved_copy's level-by-level walk would find, kept so that a pass
// cataloguing N copies into M records costs about N + M rather than N x M:
//  - for every folder the walk can reach, its first child folder of each name (a
//    child is a folder one level deeper inside the parent's subtree; the top level
//    is the run of records at depth 1 or more from first_top_folder on);
//  - for each such folder, and for the top level, the last record of its subtree,
//    so that "the end of the subtree" is one index lookup.
// Built from the catalogue once; valid while only catalogue_saved_copy changes it.
class saved_copy_index {
public:
    explicit saved_copy_index(const Catalogue& catalogue);

private:
    friend void catalogue_saved_copy(CatalogueState& cat, const saved_copy& copy, saved_copy_index& index);

    using handle = Catalogue::handle;
    struct key {
        handle parent;  // null: the top level
        std::string name;
        bool operator==(const key&) const = default;
    };
    struct key_hash {
        std::size_t operator()(const key& k) const noexcept {
            return std::hash<std::string>()(k.name) ^ (std::hash<const void*>()(k.parent) * 31u);
        }
    };

    // The last record of a folder's subtree (the folder itself when it holds nothing).
    handle& last_of(handle folder) { return folder ? last_[folder] : top_last_; }

    std::unordered_map<key, handle, key_hash> child_;
    std::unordered_map<handle, handle> last_;
    // Where the top level starts, used while it is empty; its last record otherwise.
    std::size_t top_from_ = 0;
    handle top_last_ = nullptr;
};

// Inserts one copy: its folder path ("\a\b\") is followed level by level from the
// first top folder; folders found lose their empty_folder mark, missing ones are
// inserted as deleted folders at the end of their parent's subtree; the copy follows
// as a deleted file with whole_copy 1. record_count grows by one per record.
// Throws std::bad_alloc when the catalogue or the index cannot grow; the records
// inserted before stay, and the index no longer describes the catalogue.
void catalogue_saved_copy(CatalogueState& cat, const saved_copy& copy, saved_copy_index& index);
// The same for a single copy (builds its own index: linear in the catalogue).
void catalogue_saved_copy(CatalogueState& cat, const saved_copy& copy);

}  // namespace kestrova::restore
