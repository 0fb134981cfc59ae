/*
 * Keeps the tree in one vector whose index is the node id: node 0 is the root made by the
 * constructor, and each new node is pushed at the end and linked into its parent's child list.
 * Deleting only unlinks ids from a child list and leaves the nodes in the vector, so ids are never
 * reused.
 */
#include "scan/tree_sink.hpp"

#include <algorithm>

namespace kestrova {

RecordedTree::RecordedTree() { nodes_.push_back(Node{}); }

tree_node RecordedTree::append_child(tree_node parent, std::string_view text, int image, int selected_image) {
    const tree_node id = static_cast<tree_node>(nodes_.size());
    nodes_.push_back(Node{std::string(text), image, selected_image, 0, parent, {}});
    // The parent is looked up after push_back, because push_back may reallocate nodes_ and would
    // leave an earlier reference dangling.
    at(parent).children.push_back(id);
    return id;
}

tree_node RecordedTree::insert_after(tree_node parent, tree_node after, std::string_view text, int image,
                                     int selected_image) {
    const tree_node id = static_cast<tree_node>(nodes_.size());
    nodes_.push_back(Node{std::string(text), image, selected_image, 0, parent, {}});
    auto& kids = at(parent).children;
    auto it = std::find(kids.begin(), kids.end(), after);
    if (it == kids.end())
        kids.push_back(id);
    else
        kids.insert(it + 1, id);
    return id;
}

void RecordedTree::delete_last_child(tree_node parent) {
    auto& kids = at(parent).children;
    if (!kids.empty()) kids.pop_back();
}

void RecordedTree::delete_children(tree_node parent) { at(parent).children.clear(); }

void RecordedTree::set_code(tree_node node, std::int32_t code) { at(node).code = code; }

tree_node RecordedTree::parent_of(tree_node node) const {
    if (node < 0 || static_cast<std::size_t>(node) >= nodes_.size()) return no_node;
    return nodes_[static_cast<std::size_t>(node)].parent;
}

}  // namespace kestrova
