#pragma once
// Catalogue records and drawn trees as JSON (names as UTF-8).
#include "catalogue/catalogue_record.hpp"
#include "scan/tree_sink.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::cli {

nlohmann::ordered_json record_json(const CCatalogueRecord& record);
// The children of `node`, recursively: text, image, selected_image, code, children.
nlohmann::ordered_json tree_json(const RecordedTree& tree, tree_node node);

}  // namespace kestrova::cli
