#pragma once
// Catalogue records and drawn trees as JSON (names as UTF-8).
#include "catalogue/catalogue_record.hpp"
#include "scan/tree_sink.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::cli {

// A record whose ANSI name lost characters adds `unicode_name` (its real name) after
// `name`; the other records are unchanged.
nlohmann::ordered_json record_json(const CCatalogueRecord& record);
// "created", "modified" and "accessed" as ISO 8601 texts; nullopt where the volume
// recorded none or no real date.
std::array<std::pair<std::string_view, std::optional<std::string>>, 3> time_texts(const entry_times& times);
// The children of `node`, recursively: text, image, selected_image, code, children.
nlohmann::ordered_json tree_json(const RecordedTree& tree, tree_node node);

// Streamed forms, byte for byte what dump(2) writes for the same values at nesting
// `level` (the value's own indentation is 2 x level spaces), without building a
// document: record_json's object followed by `extra` members (the scan's size_text
// and chance), then `overlaps` (the catalogue indexes of the deleted items whose data
// its recovery may hold) when not empty, and tree_json's list.
void append_record_json(std::string& out, const CCatalogueRecord& record,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> extra, int level,
                        const std::vector<std::size_t>& overlaps = {});
void append_tree_json(std::string& out, const RecordedTree& tree, tree_node node, int level);
// A value's dump(2) placed at nesting `level`.
void append_nested_json(std::string& out, const nlohmann::ordered_json& value, int level);

}  // namespace kestrova::cli
