#pragma once
// The tree view as the engine draws into it: nodes with a text, an image pair and a
// code. The desktop program implements it on its tree widget; RecordedTree keeps the
// nodes in memory for the command line and tests.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

using tree_node = std::int64_t;
inline constexpr tree_node no_node = -1;

class TreeSink {
public:
    virtual ~TreeSink() = default;
    // Appends a child as the last child of parent.
    virtual tree_node append_child(tree_node parent, std::string_view text, int image, int selected_image) = 0;
    // Inserts a child of parent right after sibling `after`; at the end when `after`
    // is not a child of parent.
    virtual tree_node insert_after(tree_node parent, tree_node after, std::string_view text, int image,
                                   int selected_image) = 0;
    virtual void delete_last_child(tree_node parent) = 0;
    virtual void delete_children(tree_node parent) = 0;
    virtual void set_code(tree_node node, std::int32_t code) = 0;
    // A folder node whose ANSI text lost characters of the volume's name: the real name
    // (UTF-8), for front ends that can show it.
    virtual void set_real_name(tree_node /*node*/, std::string_view /*utf8*/) {}
    // The node's parent; no_node above a top-level node.
    virtual tree_node parent_of(tree_node node) const = 0;
    // Drawing many nodes: between begin_batch and end_batch a front end may apply the
    // calls together (in their order) instead of one by one; the node ids they return
    // are valid at once, and everything is applied when end_batch returns.
    virtual void begin_batch() {}
    virtual void end_batch() {}
};

// begin_batch/end_batch for a scope.
class TreeBatch {
public:
    explicit TreeBatch(TreeSink& tree) : tree_(tree) { tree_.begin_batch(); }
    ~TreeBatch() { tree_.end_batch(); }
    TreeBatch(const TreeBatch&) = delete;
    TreeBatch& operator=(const TreeBatch&) = delete;

private:
    TreeSink& tree_;
};

// In-memory tree: node 0 is an invisible root whose children are the drive nodes.
class RecordedTree final : public TreeSink {
public:
    struct Node {
        std::string text;  // ANSI
        int image = 0;
        int selected_image = 0;
        std::int32_t code = 0;
        tree_node parent = no_node;
        std::vector<tree_node> children;
    };

    RecordedTree();
    tree_node root() const { return 0; }
    const Node& node(tree_node n) const { return nodes_.at(static_cast<std::size_t>(n)); }

    tree_node append_child(tree_node parent, std::string_view text, int image, int selected_image) override;
    tree_node insert_after(tree_node parent, tree_node after, std::string_view text, int image,
                           int selected_image) override;
    void delete_last_child(tree_node parent) override;
    void delete_children(tree_node parent) override;
    void set_code(tree_node node, std::int32_t code) override;
    tree_node parent_of(tree_node node) const override;

private:
    Node& at(tree_node n) { return nodes_.at(static_cast<std::size_t>(n)); }
    std::vector<Node> nodes_;
};

}  // namespace kestrova
