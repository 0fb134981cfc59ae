#include "cli/catalogue_json.hpp"

#include "platform/code_page.hpp"

namespace kestrova::cli {

nlohmann::ordered_json record_json(const CCatalogueRecord& r) {
    nlohmann::ordered_json j;
    j["mft_record_number"] = r.mft_record_number;
    j["data_resident"] = r.data_resident;
    j["size"] = r.size;
    j["compressed_size"] = r.compressed_size;
    j["start_position"] = r.start_position;
    j["record_sector"] = r.record_sector;
    j["parent_record_number"] = r.parent_record_number;
    j["timestamp"] = r.timestamp;
    j["lost"] = r.lost;
    j["data_flags"] = r.data_flags;
    j["whole_copy"] = r.whole_copy;
    j["start_in_use"] = r.start_in_use;
    j["name"] = platform::ansi_to_utf8(r.name);
    j["attributes"] = r.attributes;
    j["depth"] = r.depth;
    j["kind"] = r.kind;
    j["has_deleted_content"] = r.has_deleted_content;
    j["empty_folder"] = r.empty_folder;
    j["parent_sector"] = r.parent_sector;
    j["parent_cluster"] = r.parent_cluster;
    j["in_deleted_folder"] = r.in_deleted_folder;
    j["drive_index"] = r.drive_index;
    j["folder_chain_length"] = r.folder_chain_length;
    return j;
}

nlohmann::ordered_json tree_json(const RecordedTree& tree, tree_node node) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (tree_node child : tree.node(node).children) {
        const auto& n = tree.node(child);
        nlohmann::ordered_json j;
        j["text"] = platform::ansi_to_utf8(n.text);
        j["image"] = n.image;
        j["selected_image"] = n.selected_image;
        j["code"] = n.code;
        j["children"] = tree_json(tree, child);
        list.push_back(std::move(j));
    }
    return list;
}

}  // namespace kestrova::cli
