#pragma once
// Items inside the scanned volume as the command line names them: a path as the tree
// shows it ("Docs/old/Report.txt", UTF-8) or a catalogue index ("#17", the `index` of
// `list --json`). Deleted 8.3 names lose their first character, so one folder often
// holds several items named alike ("?EPORT.TXT" twice); a path that names more than
// one item is refused with their indexes, and the index picks one.
#include "catalogue/catalogue.hpp"
#include "catalogue/catalogue_paths.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::cli {

struct item_lookup {
    std::optional<std::size_t> index;  // the item (0: the drive), when exactly one
    std::vector<std::size_t> matches;  // the items an ambiguous path names
};

item_lookup find_items(const Catalogue& cat, const std::string& item);

// "#5 (deleted file, 300 bytes)", "#9 (deleted folder)": an item as the ambiguity
// refusal lists it.
std::string describe_item(const Catalogue& cat, std::size_t index);

// The refusal of a path that names several items, with their indexes, on standard
// error; returns exit_error.
int refuse_ambiguous(const Catalogue& cat, const std::string& source, const std::string& item,
                     const std::vector<std::size_t>& matches);

}  // namespace kestrova::cli
