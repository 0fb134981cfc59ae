#pragma once
// Inserting System Restore copies into the catalogue under their former folders.
#include "catalogue/catalogue_state.hpp"

#include <cstddef>
#include <optional>

namespace kestrova::restore {

// Index of the first catalogue record at depth 1 that is a folder (kind 3 or 4).
std::optional<std::size_t> first_top_folder(const Catalogue& catalogue);

// Inserts one copy: its folder path ("\a\b\") is followed level by level from the
// first top folder; folders found lose their empty_folder mark, missing ones are
// inserted as deleted folders at the end of their parent's subtree; the copy follows
// as a deleted file with whole_copy 1. record_count grows by one per record.
// Throws std::bad_alloc when the catalogue cannot grow.
void catalogue_saved_copy(CatalogueState& cat, const saved_copy& copy);

}  // namespace kestrova::restore
