#include "recovery/output_names.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kestrova::recovery {
namespace {

unsigned char upper_byte(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);  // à..þ, not ÷
    switch (c) {
        case 0x9A:
            return 0x8A;  // š
        case 0x9C:
            return 0x8C;  // œ
        case 0x9E:
            return 0x8E;  // ž
        case 0xFF:
            return 0x9F;  // ÿ
        default:
            return c;
    }
}

enum class numbering { own_base, default_base };

// Whether an earlier record of exactly `depth`, directly before `index`, has the name.
bool earlier_sibling_named(const Catalogue& catalogue, std::size_t index, std::int32_t depth, std::string_view name) {
    for (std::size_t j = std::min(index, catalogue.size()); j-- > 0;) {
        const CCatalogueRecord& r = catalogue.at(j);
        if (r.depth != depth) return false;
        if (same_name(output_form(r.name), name)) return true;
    }
    return false;
}

// Whether a folder record of `depth` with the name comes earlier, walking back over
// records whose depth is not below `depth`.
bool earlier_sibling_folder_named(const Catalogue& catalogue, std::size_t index, std::int32_t depth,
                                  std::string_view name) {
    for (std::size_t j = std::min(index, catalogue.size()); j-- > 0;) {
        const CCatalogueRecord& r = catalogue.at(j);
        if (r.depth < depth) return false;
        if (r.depth == depth && (r.kind == kind_folder_in_use || r.kind == kind_deleted_folder) &&
            same_name(output_form(r.name), name))
            return true;
    }
    return false;
}

std::string default_base(unsigned counter) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "ZOV_%04u", counter);
    return buf;
}

}  // namespace

std::string ansi_upper(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(upper_byte(static_cast<unsigned char>(c)));
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    a = a.substr(0, std::min(a.size(), name_compare_limit));
    b = b.substr(0, std::min(b.size(), name_compare_limit));
    return a == b || ansi_upper(a) == ansi_upper(b);
}

std::string output_form(std::string_view catalogue_name) {
    std::string name(catalogue_name);
    if (!name.empty() && name.front() == '?') name.front() = '_';
    return name;
}

target_folder& host_target_folder() {
    static host_target target;
    return target;
}

output_name choose_output_name(const Catalogue& catalogue, std::size_t index, const CCatalogueRecord& file,
                               const platform::host_path& folder, target_folder& target) {
    const std::string name = output_form(file.name);
    const platform::host_path candidate = folder.child(name);

    numbering mode;
    if (target.exists(candidate)) {
        if (!earlier_sibling_named(catalogue, index, file.depth, name)) return {std::nullopt, outcome_name_conflict};
        mode = numbering::own_base;
    } else if (target.creatable(candidate)) {
        return {candidate, 0};
    } else {
        mode = numbering::default_base;
    }

    // Split at the first dot: "report.final.doc" -> "report" + ".final.doc".
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);

    // Attempt 0 uses the name's own base; attempts 1..9999 use the counter.
    for (unsigned counter = 0; counter <= last_file_counter; ++counter) {
        std::string attempt_base = base;
        if (counter > 0)
            attempt_base = mode == numbering::own_base ? base + "_" + std::to_string(counter) : default_base(counter);
        const platform::host_path path = folder.child(attempt_base + extension);
        if (target.exists(path)) continue;
        if (target.creatable(path)) {
            const bool default_name = mode == numbering::default_base && counter > 0;
            return {path, default_name ? outcome_default_name : 0};
        }
        if (!extension.empty()) {
            const platform::host_path fallback = folder.child(attempt_base + default_extension);
            if (!target.exists(fallback) && target.creatable(fallback)) return {fallback, outcome_default_extension};
        }
    }
    return {std::nullopt, outcome_no_usable_name};
}

folder_target choose_folder_target(const Catalogue& catalogue, std::size_t index, const CCatalogueRecord& folder,
                                   const platform::host_path& parent, target_folder& target) {
    const std::string name = output_form(folder.name);
    const platform::host_path own = parent.child(name);
    if (!target.entry_exists(own)) {
        if (!target.create_folder(own)) return {std::nullopt, outcome_cannot_create_folder};
        return {own, 0};
    }
    if (earlier_sibling_folder_named(catalogue, index, folder.depth, name)) {
        for (unsigned counter = 1; counter <= last_folder_counter; ++counter) {
            const platform::host_path numbered = parent.child(name + "_" + std::to_string(counter));
            if (target.entry_exists(numbered)) continue;
            if (!target.create_folder(numbered)) return {std::nullopt, outcome_cannot_create_folder};
            return {numbered, 0};
        }
    }
    return {own, 0};
}

}  // namespace kestrova::recovery
