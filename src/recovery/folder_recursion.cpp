#include "recovery/folder_recursion.hpp"

#include "recovery/file_writer.hpp"
#include "recovery/output_names.hpp"

#include <vector>

namespace kestrova::recovery {

namespace {

bool ends_in_separator(const std::string& s) {
    return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

constexpr outcome_word stop_bits =
    outcome_cannot_save | outcome_out_of_memory | outcome_write_failed | outcome_cannot_create_folder;

// A folder being recovered: its catalogue index and depth, and its own target.
struct open_folder {
    std::size_t index;
    std::int32_t depth;
    platform::host_path target;
};

}  // namespace

outcome_word undelete_dir(RecoveryContext& ctx, std::int32_t index, std::string target) {
    if (ends_in_separator(target)) target.pop_back();
    if (ends_in_separator(target)) return outcome_cannot_create_folder;
    return undelete_dir_into(ctx, index, platform::host_path::from_host(target));
}

// One walk over the records of the folder's subtree, in catalogue order, with the
// chain of folders entered so far on a stack of its own: the cost is linear in the
// records and the nesting, and a deep tree does not deepen the call stack. Each
// entered folder's target path shares its levels with its parent's, and the host
// keeps each level's folder open while it is in use, so working at depth d does not
// walk d levels down from the destination again.
outcome_word undelete_dir_into(RecoveryContext& ctx, std::int32_t index, const platform::host_path& target) {
    const Catalogue& cat = *ctx.cat.catalogue;
    if (index < 0 || static_cast<std::size_t>(index) >= cat.size()) return 0;
    const std::size_t first = static_cast<std::size_t>(index);

    outcome_word result = 0;
    std::vector<open_folder> open;
    // Recreates folder i below `parent` (the drive, index 0, goes straight into the
    // target) and enters it when its entries are to be walked.
    const auto enter = [&](std::size_t i, const CCatalogueRecord& folder, const platform::host_path& parent) {
        platform::host_path own = parent;
        if (i != 0) {
            folder_target t = choose_folder_target(cat, i, folder, parent);
            result |= t.outcome;
            if (!t.path) {
                if (!t.outcome) result |= outcome_cannot_create_folder;
                return;
            }
            own = std::move(*t.path);
        }
        if (folder.drive_index != ctx.cat.current_drive_code - 2) return;
        open.push_back({i, folder.depth, std::move(own)});
    };

    enter(first, cat.read(first), target);
    for (std::size_t j = first + 1; !open.empty() && j < cat.size(); ++j) {
        const CCatalogueRecord& child = cat.at(j);
        // Leave the folders whose entries end here. The drive's walk goes on past the
        // "last D" marker.
        while (!open.empty() && child.depth < open.back().depth + 1 &&
               !(open.back().index == 0 && child.depth == depth_last_d))
            open.pop_back();
        if (open.empty()) break;
        // Direct entries of the innermost open folder; deeper records belong to a
        // folder that was passed over.
        if (child.depth != open.back().depth + 1 || !child.listable()) continue;
        if (ctx.selected && (j >= ctx.selected->size() || !(*ctx.selected)[j])) continue;
        ctx.rec.current_file_record = child;
        const platform::host_path here = open.back().target;
        if (child.kind == kind_folder_in_use || child.kind == kind_deleted_folder) {
            enter(j, child, here);
        } else {
            const platform::host_path saved = ctx.rec.destination_path;
            ctx.rec.destination_path = here;
            result |= write_file(ctx, j, here);
            ctx.rec.destination_path = saved;
        }
        if (ctx.rec.cancel_recovery.load() || (result & stop_bits)) break;
    }
    return result;
}

}  // namespace kestrova::recovery
