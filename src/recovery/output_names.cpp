#include "recovery/output_names.hpp"

#include "platform/code_page.hpp"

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

// The name a record is named under on the host, before any numbering.
std::string written_name(const CCatalogueRecord& r) {
    return host_sized(output_form(r.name));
}

std::size_t host_bytes(std::string_view ansi) {
    return platform::ansi_to_utf8(ansi).size();
}

// `head` cut at its end so that head + tail fits one level of a host path; `tail`
// (a counter, an extension) stays whole. Unchanged when it fits already.
std::string fit_before(std::string_view head, std::string_view tail) {
    std::size_t total = host_bytes(head) + host_bytes(tail);
    std::size_t keep = head.size();
    while (keep > 0 && total > platform::host_name_limit) total -= host_bytes(head.substr(--keep, 1));
    return std::string(head.substr(0, keep)).append(tail);
}

// `text` cut at its end to at most `budget` bytes on the host.
std::string cut_to(std::string_view text, std::size_t budget) {
    std::size_t total = host_bytes(text);
    std::size_t keep = text.size();
    while (keep > 0 && total > budget) total -= host_bytes(text.substr(--keep, 1));
    return std::string(text.substr(0, keep));
}

// Whether an earlier record of exactly `depth`, directly before `index`, has the name.
bool earlier_sibling_named(const Catalogue& catalogue, std::size_t index, std::int32_t depth, std::string_view name) {
    for (std::size_t j = std::min(index, catalogue.size()); j-- > 0;) {
        const CCatalogueRecord& r = catalogue.at(j);
        if (r.depth != depth) return false;
        if (same_name(written_name(r), name)) return true;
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
            same_name(written_name(r), name))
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

std::string host_sized(std::string_view name) {
    // One ANSI byte takes at most three bytes of UTF-8.
    if (name.size() * 3 <= platform::host_name_limit) return std::string(name);
    if (platform::host_component_name(name).size() <= platform::host_name_limit) return std::string(name);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && host_bytes(name.substr(dot)) < platform::host_name_limit) {
        std::string cut = fit_before(name.substr(0, dot), name.substr(dot));
        if (cut.size() > name.size() - dot) return cut;
    }
    return cut_to(name, platform::host_name_limit);
}

target_folder& host_target_folder() {
    static host_target target;
    return target;
}

output_name choose_output_name(const Catalogue& catalogue, std::size_t index, const CCatalogueRecord& file,
                               const platform::host_path& folder, target_folder& target) {
    const std::string name = written_name(file);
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

    // Attempt 0 uses the name's own base; attempts 1..9999 use the counter. A name
    // that would grow past the host's limit loses characters of its own base first.
    for (unsigned counter = 0; counter <= last_file_counter; ++counter) {
        std::string with_extension, with_default;
        if (counter == 0) {
            with_extension = name;
            with_default = fit_before(base, default_extension);
        } else if (mode == numbering::own_base) {
            const std::string number = "_" + std::to_string(counter);
            with_extension = fit_before(base, number + extension);
            with_default = fit_before(base, number + default_extension);
        } else {
            const std::string zov = default_base(counter);
            with_extension = zov + cut_to(extension, platform::host_name_limit - host_bytes(zov));
            with_default = zov + default_extension;
        }
        const platform::host_path path = folder.child(with_extension);
        if (target.exists(path)) continue;
        if (target.creatable(path)) {
            const bool default_name = mode == numbering::default_base && counter > 0;
            return {path, default_name ? outcome_default_name : 0};
        }
        if (!extension.empty()) {
            const platform::host_path fallback = folder.child(with_default);
            if (!target.exists(fallback) && target.creatable(fallback)) return {fallback, outcome_default_extension};
        }
    }
    return {std::nullopt, outcome_no_usable_name};
}

folder_target choose_folder_target(const Catalogue& catalogue, std::size_t index, const CCatalogueRecord& folder,
                                   const platform::host_path& parent, target_folder& target) {
    using platform::create_status;
    const std::string name = written_name(folder);
    const platform::host_path own = parent.child(name);
    if (!target.entry_exists(own)) {
        switch (target.create_folder(own)) {
            case create_status::created:
                return {own, 0};
            case create_status::failed:
                return {std::nullopt, outcome_cannot_create_folder};
            case create_status::name_refused:
                break;
        }
        // A name no host folder can have is a matter of this folder alone: the run goes on.
        for (unsigned counter = 1; counter <= last_file_counter; ++counter) {
            const platform::host_path fallback = parent.child(default_base(counter));
            if (target.entry_exists(fallback)) continue;
            const create_status made = target.create_folder(fallback);
            if (made == create_status::created) return {fallback, outcome_default_name};
            if (made == create_status::failed) return {std::nullopt, outcome_cannot_create_folder};
        }
        return {std::nullopt, outcome_no_usable_name};
    }
    if (earlier_sibling_folder_named(catalogue, index, folder.depth, name)) {
        for (unsigned counter = 1; counter <= last_folder_counter; ++counter) {
            const platform::host_path numbered = parent.child(fit_before(name, "_" + std::to_string(counter)));
            if (target.entry_exists(numbered)) continue;
            if (target.create_folder(numbered) != create_status::created)
                return {std::nullopt, outcome_cannot_create_folder};
            return {numbered, 0};
        }
    }
    return {own, 0};
}

}  // namespace kestrova::recovery
