/*
 * Builds a drive node's folder tree from the catalogue. redraw_scan_tree removes the node's
 * trailing child and then draws either one message child or the catalogue's folders. It draws them
 * from record 1, or on a resumed draw from where the previous draw stopped, and on FAT it ends
 * with a new trailing child. draw_added_folder inserts one folder's subtree after a given node.
 * Message children carry code 0, while folder nodes carry node_code of the drive code and record
 * index. TreeDrawState keeps the last inserted node between calls.
 */
#include "scan/tree_draw.hpp"

#include "scan/drive_check.hpp"

namespace kestrova {

static tree_node add_message_child(TreeSink& tree, tree_node node, const char* text) {
    const tree_node n = tree.append_child(node, text, image_message, image_message);
    // Code 0 sets message nodes apart from folder nodes, whose code names a drive and a record.
    tree.set_code(n, 0);
    return n;
}

tree_node add_scanning_child(TreeSink& tree, tree_node node) { return add_message_child(tree, node, text_scanning); }
tree_node add_placeholder_child(TreeSink& tree, tree_node node) { return add_message_child(tree, node, ""); }
tree_node add_second_scan_empty_child(TreeSink& tree, tree_node node) {
    return add_message_child(tree, node, text_second_scan_empty);
}
tree_node add_no_files_child(TreeSink& tree, tree_node node) { return add_message_child(tree, node, text_no_files); }

std::string scan_error_text(std::int32_t code, const std::string& subcode) {
    // Codes 0, 3, 13 and every other unlisted code outside 200-207 fall through to the fixed
    // "error code 42" text.
    switch (code) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 12:
        return "An error occured while trying to scan the drive (error code " + std::to_string(code) + ").";
    case 10:
    case 14: return "Error during the scan. Error code: " + std::to_string(code) + ". Subcode:" + subcode;
    default: break;
    }
    if (code >= 200 && code <= 207) return "Out of memory error. Error M-" + std::to_string(code);
    return "An error occured while trying to scan the drive (error code 42).";
}

// Whether the catalogue holds anything below the root besides its marker records.
static bool nothing_catalogued(const CUdxDoc& doc) {
    // Stops at the first record from index 1 whose depth is above 0.
    bool found = false;
    doc.catalogue->for_each(1, doc.catalogue->size(), [&](std::size_t, const CCatalogueRecord& r) {
        found = r.depth > 0;
        return !found;
    });
    return !found;
}

tree_node draw_added_folder(const Catalogue& cat, TreeSink& tree, std::int32_t drive_code, tree_node drive_node,
                            tree_node after, std::size_t first) {
    // Past the end nothing is drawn. The same holds when the first record is not a listable
    // folder, since every deeper record then has a level above the empty stack.
    if (first >= cat.size()) return no_node;
    const std::int32_t top_depth = cat.at(first).depth;
    std::vector<tree_node> open;  // open[k]: the node of the last folder at depth top_depth + k
    tree_node top = no_node;
    cat.for_each(first, cat.size(), [&](std::size_t i, const CCatalogueRecord& rec) {
        // The walk ends at the next record no deeper than the first, which is past the subtree.
        if (i != first && rec.depth <= top_depth) return false;
        if (!rec.is_folder() || !rec.listable()) return true;
        const auto level = static_cast<std::size_t>(rec.depth - top_depth);
        // Example with top depth 2: folders at depths 2, 3, 4, 3 go under the drive node, then
        // open[0], then open[1], then open[0] again after the stack is cut to one. If the depth-3
        // folder is not listable, the depth-4 folder has level 2 against a stack of 0 or 1 and is
        // skipped.
        if (level > open.size()) return true;  // below a folder that was not drawn
        open.resize(level);
        const tree_node n = level == 0 ? tree.insert_after(drive_node, after, rec.name, image_folder, image_folder_open)
                                       : tree.append_child(open.back(), rec.name, image_folder, image_folder_open);
        tree.set_code(n, node_code(drive_code, static_cast<std::int32_t>(i)));
        if (level == 0) top = n;
        open.push_back(n);
        return true;
    });
    return top;
}

void redraw_scan_tree(CUdxDoc& doc, ScanUi& ui, TreeSink& tree, TreeDrawState& state, std::int32_t drive_code,
                      tree_node drive_node) {
    // Recomputed even when the drawing below is blocked.
    doc.catalogue_recoverable = anything_to_recover(*doc.catalogue) ? 1 : 0;
    if (doc.ui_updates_blocked.load()) return;
    TreeBatch batch(tree);
    // A stop asked for while the tree is drawn ends the drawing (the folders drawn so far
    // stay); one asked for during the scan let it end early, and what it found is drawn.
    const bool stop_asked_before = doc.stop_requested.load() != 0;
    const auto stopping = [&] {
        return doc.sweep_stop_at_exit.load() != 0 || (!stop_asked_before && doc.stop_requested.load() != 0);
    };
    state.last_inserted_node = drive_node;
    // Removes the trailing child that the previous step left, whether scanning child or
    // placeholder, before anything is added.
    tree.delete_last_child(drive_node);
    const bool ntfs = doc.current_drive && doc.current_drive->fs_name == "NTFS";
    bool drew_something = false;
    const Catalogue& cat = *doc.catalogue;

    // The unreadable, empty and error messages appear only while scanner_idle is 0, as
    // scan_drive_now keeps it during its redraw.
    if (!ntfs && doc.fat_unreadable.load() != 0) {
        if (doc.scanner_idle.load() == 0) {
            add_message_child(tree, drive_node, with_drive_letter(text_fat_unreadable, doc.current_drive->letter).c_str());
            drew_something = true;
        }
    } else if (doc.scan_error_code != 0 && doc.scanner_idle.load() == 0 && ntfs) {
        const std::string text = scan_error_text(doc.scan_error_code, doc.scan_error_subcode);
        const tree_node n = tree.append_child(drive_node, text, image_message, image_message);
        tree.set_code(n, 0);
        // The error node does not count as drawn, so the tail below still adds a placeholder after
        // it.
        if (doc.scan_error_code >= 200 && doc.scan_error_code <= 207) ui.message_box(message_level::warning, text);
    } else if (doc.record_count == 0 || (!ntfs && nothing_catalogued(doc))) {
        // A FAT catalogue always holds its "last D" marker, so emptiness is judged by
        // the records below the root rather than by the count alone.
        if (doc.scanner_idle.load() == 0) {
            add_message_child(tree, drive_node, ntfs ? text_no_files : text_first_scan_empty);
            drew_something = true;
        }
    } else {
        // Example: with first_scan_record_count_tree 40 and no resume index, the walk starts at
        // record 41 and takes its starting depth from record 40.
        const bool resume = doc.second_scan_running != 0 || doc.req_refresh_tree.load() || doc.req_final_refresh.load();
        std::size_t start = 1;
        if (resume)
            start = static_cast<std::size_t>(doc.tree_resume_index != 0 ? doc.tree_resume_index
                                                                         : doc.first_scan_record_count_tree) +
                    1;
        tree_node parent = drive_node;
        std::int32_t previous_depth = start > 0 && start - 1 < cat.size() ? cat.at(start - 1).depth : 0;
        // One walk over the records (not a lookup per index): all but the end marker.
        if (cat.size() >= 2) cat.for_each(start, cat.size() - 1, [&](std::size_t l, const CCatalogueRecord& rec) {
            // The program closes, or the user stopped the drawing.
            if (stopping()) return false;
            // An unaccepted record stops a resumed draw. Storing l - 1 makes the next draw start
            // at l again.
            if (resume && rec.name == name_unaccepted) {
                doc.tree_resume_index = static_cast<std::int32_t>(l) - 1;
                return false;
            }
            if (previous_depth < rec.depth) {
                parent = state.last_inserted_node;
            } else if (previous_depth > rec.depth) {
                // Climbs one parent per level given up. A resumed draw never climbs above the
                // drive node, and a missing parent stops the climb.
                for (std::int32_t up = previous_depth - rec.depth; up > 0; --up) {
                    if (resume && parent == drive_node) break;
                    const tree_node above = tree.parent_of(parent);
                    if (above == no_node) break;
                    parent = above;
                }
            }
            previous_depth = rec.depth;
            // Records without bit 0x10 draw nothing, but they have already moved previous_depth.
            if (!(rec.attributes & 0x10)) return true;
            tree_node n = no_node;
            if (rec.kind != kind_deleted_folder) {
                n = tree.append_child(parent, rec.name, image_folder, image_folder_open);
            } else if (!resume && rec.lost == 0) {
                n = tree.append_child(parent, rec.name, image_deleted_folder, image_deleted_folder_open);
            } else {
                n = tree.insert_after(parent, state.last_inserted_node, rec.name, image_found_folder,
                                      image_found_folder_open);
                doc.tree_resume_index = static_cast<std::int32_t>(l);
            }
            tree.set_code(n, node_code(drive_code, static_cast<std::int32_t>(l)));
            if (!rec.unicode_name.empty()) tree.set_real_name(n, shown_name(rec));
            state.last_inserted_node = n;
            drew_something = true;
            return true;
        });
    }

    // Every FAT draw ends with a child: the scanning child while the status thread is alive, else
    // an empty placeholder.
    if (!ntfs) {
        if (doc.status_thread_alive.load())
            add_scanning_child(tree, drive_node);
        else
            add_placeholder_child(tree, drive_node);
    } else if (!drew_something && cat.size() == 3 && doc.scan_error_code == 0) {
        add_no_files_child(tree, drive_node);
    } else if (!drew_something) {
        add_placeholder_child(tree, drive_node);
    }
    // Reached only when drawing was not blocked at the top.
    doc.tree_notify_enabled = 1;
}

}  // namespace kestrova
