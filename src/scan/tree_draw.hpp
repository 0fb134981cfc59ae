#pragma once
// Drawing a scan's result under its drive node: one node per catalogued folder,
// arranged by depth, or a single message child when there is nothing to show or the
// scan failed.
#include "platform/ui_sink.hpp"
#include "scan/tree_sink.hpp"
#include "scan/udx_doc.hpp"

#include <string>

namespace kestrova {

// Tree images.
inline constexpr int image_folder = 3;
inline constexpr int image_folder_open = 0;
inline constexpr int image_deleted_folder = 4;
inline constexpr int image_deleted_folder_open = 5;
inline constexpr int image_found_folder = 6;
inline constexpr int image_found_folder_open = 7;
inline constexpr int image_message = 13;

inline constexpr const char* text_scanning = "scanning...";
inline constexpr const char* text_second_scan_empty = "Second scan: no deleted files found.";
inline constexpr const char* text_no_files = "No deleted files found.";
inline constexpr const char* text_first_scan_empty = "First scan: no deleted files found.";
inline constexpr const char* text_fat_unreadable = "%c: the file allocation table could not be read.";

tree_node add_scanning_child(TreeSink& tree, tree_node node);
tree_node add_placeholder_child(TreeSink& tree, tree_node node);
tree_node add_second_scan_empty_child(TreeSink& tree, tree_node node);
tree_node add_no_files_child(TreeSink& tree, tree_node node);

// The node text for an NTFS scan error code.
std::string scan_error_text(std::int32_t code, const std::string& subcode);

struct TreeDrawState {
    tree_node last_inserted_node = no_node;
};

// Draws the folders of the subtree whose top record is catalogue index `first` (a
// folder at depth 1 added after the scans: "Found by content"): its node goes after
// the drive's child `after` (at the end when `after` is not one), its folders below it.
tree_node draw_added_folder(const Catalogue& cat, TreeSink& tree, std::int32_t drive_code, tree_node drive_node,
                            tree_node after, std::size_t first);

void redraw_scan_tree(CUdxDoc& doc, ScanUi& ui, TreeSink& tree, TreeDrawState& state, std::int32_t drive_code,
                      tree_node drive_node);

}  // namespace kestrova
