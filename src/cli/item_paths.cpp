/*
 * Turns a command-line item name into catalogue indexes, either directly from "#N" or by walking a
 * slash-separated path level by level from the drive item, index 0. index_form recognises the "#N"
 * form. children_named collects the direct children of one folder whose shown name, or
 * ANSI-converted name, equals one path part. find_items carries every folder reached at one level
 * into the next, so a path can name several items at any level; describe_item and refuse_ambiguous
 * list those so the user can pick one by index.
 */
#include "cli/item_paths.hpp"

#include "cli/commands.hpp"
#include "platform/code_page.hpp"
#include "recovery/chances.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace kestrova::cli {

namespace {

// "#17": the index, or nothing when the text is not of that form.
std::optional<std::size_t> index_form(const std::string& item) {
    // At most 19 characters means "#" plus up to 18 digits, which always fits in unsigned long
    // long, so stoull cannot throw out_of_range; a lone "#" is refused by the lower bound.
    if (item.size() < 2 || item.size() > 19 || item[0] != '#') return std::nullopt;
    if (!std::all_of(item.begin() + 1, item.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return static_cast<std::size_t>(std::stoull(item.substr(1)));
}

// The direct children of `folder` named `name` (UTF-8, as the tree shows it).
void children_named(const Catalogue& cat, std::size_t folder, const std::string& name, std::vector<std::size_t>& out) {
    const std::int32_t depth = cat.at(folder).depth;
    // The callback answers false at the first record outside the folder's subtree and true for the
    // others; only records exactly one level deeper are compared.
    cat.for_each(folder + 1, cat.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        // For the drive (folder 0), records at depth_last_d also count as inside its subtree.
        const bool inside = r.depth >= depth + 1 || (folder == 0 && r.depth == depth_last_d);
        if (!inside) return false;
        // The real name, or the ANSI form that older output showed.
        if (r.depth == depth + 1 && r.listable() &&
            (shown_name(r) == name || (!r.unicode_name.empty() && platform::ansi_to_utf8(r.name) == name)))
            out.push_back(i);
        return true;
    });
}

}  // namespace

item_lookup find_items(const Catalogue& cat, const std::string& item) {
    item_lookup out;
    if (cat.empty()) return out;
    // "#0" always names the drive of a non-empty catalogue; "#17" is taken only when 17 < size,
    // record 17 has depth 1 or more and is listable, and otherwise both fields stay empty, as for
    // an unknown path.
    if (const auto n = index_form(item)) {
        if (*n == 0 || (*n < cat.size() && cat.at(*n).depth >= 1 && cat.at(*n).listable())) out.index = *n;
        return out;
    }
    // Every level may name several items; the path names those its last level reaches.
    std::vector<std::size_t> current{0};
    std::size_t pos = 0;
    while (pos < item.size()) {
        std::size_t slash = item.find('/', pos);
        if (slash == std::string::npos) slash = item.size();
        const std::string part = item.substr(pos, slash - pos);
        pos = slash + 1;
        // Leading, doubled and trailing slashes give empty parts that are skipped, so
        // "/Docs//old/" walks like "Docs/old", and a path of only slashes names the drive.
        if (part.empty()) continue;
        std::vector<std::size_t> next;
        for (std::size_t folder : current) children_named(cat, folder, part, next);
        current = std::move(next);
        // No reached folder has a child of this name: the result has neither an index nor matches.
        if (current.empty()) return out;
    }
    // Example: "Docs/?EPORT.TXT" with two such files in Docs ends with two indexes, returned as
    // matches; a single one becomes index.
    if (current.size() == 1)
        out.index = current.front();
    else
        out.matches = std::move(current);
    return out;
}

std::string describe_item(const Catalogue& cat, std::size_t index) {
    const CCatalogueRecord& r = cat.at(index);
    std::string kind;
    if (r.is_folder())
        kind = r.kind == kind_deleted_folder ? (r.lost ? "lost folder" : "deleted folder") : "folder";
    else
        kind = (r.kind == kind_deleted_file       ? "deleted file, "
                : r.kind == kind_found_by_content ? "file found by content, "
                                                  : "file, ") +
               recovery::size_text(r) + " bytes";
    // Example: a deleted folder with lost set at index 9 gives "#9 (lost folder)".
    return "#" + std::to_string(index) + " (" + kind + ")";
}

int refuse_ambiguous(const Catalogue& cat, const std::string& source, const std::string& item,
                     const std::vector<std::size_t>& matches) {
    // matches must hold at least one index, since its front() is shown as the example.
    std::cerr << "kestrova-cli: " << source << ": \"" << item << "\" names " << matches.size() << " items:";
    for (std::size_t k = 0; k < matches.size(); ++k) std::cerr << (k ? ", " : " ") << describe_item(cat, matches[k]);
    std::cerr << "; name one of them by its index, for example " << '#' << matches.front() << '\n';
    return exit_error;
}

}  // namespace kestrova::cli
