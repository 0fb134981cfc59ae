#include "recovery/folder_recursion.hpp"

#include "recovery/file_writer.hpp"
#include "recovery/output_names.hpp"

namespace kestrova::recovery {

static bool ends_in_separator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

outcome_word undelete_dir(RecoveryContext& ctx, std::int32_t index, std::string target) {
    if (ends_in_separator(target)) target.pop_back();
    if (ends_in_separator(target)) return outcome_cannot_create_folder;
    return undelete_dir_into(ctx, index, platform::host_path::from_host(target));
}

outcome_word undelete_dir_into(RecoveryContext& ctx, std::int32_t index, const platform::host_path& target) {
    const Catalogue& cat = *ctx.cat.catalogue;
    if (index < 0 || static_cast<std::size_t>(index) >= cat.size()) return 0;
    const std::size_t i = static_cast<std::size_t>(index);
    const CCatalogueRecord folder = cat.read(i);

    platform::host_path own = target;
    if (i != 0) {
        const folder_target t = choose_folder_target(cat, i, folder, target);
        if (!t.path) return t.outcome ? t.outcome : outcome_cannot_create_folder;
        own = *t.path;
    }

    outcome_word result = 0;
    if (folder.drive_index != ctx.cat.current_drive_code - 2) return result;
    const std::size_t end = cat.size();
    for (std::size_t j = i + 1; j < end && j < cat.size(); ++j) {
        const CCatalogueRecord& child = cat.at(j);
        if (child.depth < folder.depth + 1 && !(i == 0 && child.depth == depth_last_d)) break;
        if (child.depth != folder.depth + 1) continue;
        if (child.kind >= 10 || child.name.rfind(name_unaccepted, 0) == 0) continue;
        ctx.rec.current_file_record = child;
        if (child.kind == kind_folder_in_use || child.kind == kind_deleted_folder) {
            result |= undelete_dir_into(ctx, static_cast<std::int32_t>(j), own);
        } else {
            const platform::host_path saved = ctx.rec.destination_path;
            ctx.rec.destination_path = own;
            result |= write_file(ctx, j, own);
            ctx.rec.destination_path = saved;
        }
        if (ctx.rec.cancel_recovery.load() ||
            (result & (outcome_cannot_save | outcome_out_of_memory | outcome_write_failed | outcome_cannot_create_folder)))
            break;
    }
    return result;
}

}  // namespace kestrova::recovery
