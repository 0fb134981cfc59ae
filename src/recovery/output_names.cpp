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

// A name as the rules handle it: ANSI bytes (the engine's form), or UTF-8 for a
// record that keeps its real Unicode name. Cuts fall on character boundaries of the
// name's form, and every name made from it (numbered, default) keeps that form.
struct rule_name {
    std::string text;
    bool utf8 = false;
};

std::size_t host_bytes(std::string_view text, bool utf8) {
    return utf8 ? text.size() : platform::ansi_to_utf8(text).size();
}

// Bytes of the last character of `text` (not empty) in its form.
std::size_t last_char_bytes(std::string_view text, bool utf8) {
    if (!utf8) return 1;
    std::size_t n = 1;
    while (n < text.size() && n < 4 && (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80) ++n;
    return n;
}

// `head` cut at its end so that head + tail fits one level of a host path; `tail`
// (a counter, an extension) stays whole. Unchanged when it fits already.
std::string fit_before(std::string_view head, std::string_view tail, bool utf8 = false) {
    std::size_t total = host_bytes(head, utf8) + host_bytes(tail, utf8);
    std::size_t keep = head.size();
    while (keep > 0 && total > platform::host_name_limit) {
        const std::size_t n = last_char_bytes(head.substr(0, keep), utf8);
        total -= host_bytes(head.substr(keep - n, n), utf8);
        keep -= n;
    }
    return std::string(head.substr(0, keep)).append(tail);
}

// `text` cut at its end to at most `budget` bytes on the host.
std::string cut_to(std::string_view text, std::size_t budget, bool utf8 = false) {
    std::size_t total = host_bytes(text, utf8);
    std::size_t keep = text.size();
    while (keep > 0 && total > budget) {
        const std::size_t n = last_char_bytes(text.substr(0, keep), utf8);
        total -= host_bytes(text.substr(keep - n, n), utf8);
        keep -= n;
    }
    return std::string(text.substr(0, keep));
}

std::string host_sized_in(std::string_view name, bool utf8) {
    // One ANSI byte takes at most three bytes of UTF-8.
    if (!utf8 && name.size() * 3 <= platform::host_name_limit) return std::string(name);
    const std::size_t whole =
        utf8 ? platform::host_component_name_utf8(name).size() : platform::host_component_name(name).size();
    if (whole <= platform::host_name_limit) return std::string(name);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && host_bytes(name.substr(dot), utf8) < platform::host_name_limit) {
        std::string cut = fit_before(name.substr(0, dot), name.substr(dot), utf8);
        if (cut.size() > name.size() - dot) return cut;
    }
    return cut_to(name, platform::host_name_limit, utf8);
}

// The name a record is named under on the host, before any numbering: its real
// Unicode name (UTF-8) where one is kept, else its ANSI name.
rule_name written_name(const CCatalogueRecord& r) {
    if (!r.unicode_name.empty()) return {host_sized_in(platform::utf16_to_utf8(r.unicode_name), true), true};
    return {host_sized(output_form(r.name)), false};
}

platform::host_path child_named(const platform::host_path& folder, std::string text, bool utf8) {
    return utf8 ? folder.child_utf8(std::move(text)) : folder.child(std::move(text));
}

// Upper case of one UTF-16 unit for name comparisons: the Windows-1252 letters as
// ansi_upper has them, and the Latin, Greek and Cyrillic letters around them.
char16_t upper_unit(char16_t u) {
    if (u >= u'a' && u <= u'z') return static_cast<char16_t>(u - 0x20);
    if (u < 0x80) return u;
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char16_t>(u - 0x20);
    if (u == 0xFF) return 0x178;
    if ((u >= 0x100 && u <= 0x137) || (u >= 0x14A && u <= 0x177)) return (u & 1) ? static_cast<char16_t>(u - 1) : u;
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) return (u & 1) ? u : static_cast<char16_t>(u - 1);
    if (u == 0x3C2) return 0x3A3;  // final sigma
    if (u >= 0x3B1 && u <= 0x3CB) return static_cast<char16_t>(u - 0x20);
    if (u == 0x3AC) return 0x386;
    if (u >= 0x3AD && u <= 0x3AF) return static_cast<char16_t>(u - 0x25);
    if (u == 0x3CC) return 0x38C;
    if (u == 0x3CD || u == 0x3CE) return static_cast<char16_t>(u - 0x3F);
    if (u >= 0x430 && u <= 0x44F) return static_cast<char16_t>(u - 0x20);
    if (u >= 0x450 && u <= 0x45F) return static_cast<char16_t>(u - 0x50);
    if (u >= 0xFF41 && u <= 0xFF5A) return static_cast<char16_t>(u - 0x20);
    return u;
}

// same_name for names in either form: two ANSI names as before; otherwise both as
// UTF-16, exactly or after upper-casing, over at most their first 2000 units.
bool same_rule_name(const rule_name& a, const rule_name& b) {
    if (!a.utf8 && !b.utf8) return same_name(a.text, b.text);
    std::u16string wa = platform::utf8_to_utf16(a.utf8 ? a.text : platform::ansi_to_utf8(a.text));
    std::u16string wb = platform::utf8_to_utf16(b.utf8 ? b.text : platform::ansi_to_utf8(b.text));
    wa.resize(std::min(wa.size(), name_compare_limit));
    wb.resize(std::min(wb.size(), name_compare_limit));
    if (wa == wb) return true;
    if (wa.size() != wb.size()) return false;
    for (std::size_t i = 0; i < wa.size(); ++i)
        if (upper_unit(wa[i]) != upper_unit(wb[i])) return false;
    return true;
}

// Whether an earlier record of exactly `depth`, directly before `index`, has the name.
bool earlier_sibling_named(const Catalogue& catalogue, std::size_t index, std::int32_t depth, const rule_name& name) {
    for (std::size_t j = std::min(index, catalogue.size()); j-- > 0;) {
        const CCatalogueRecord& r = catalogue.at(j);
        if (r.depth != depth) return false;
        if (same_rule_name(written_name(r), name)) return true;
    }
    return false;
}

// Whether a folder record of `depth` with the name comes earlier, walking back over
// records whose depth is not below `depth`.
bool earlier_sibling_folder_named(const Catalogue& catalogue, std::size_t index, std::int32_t depth,
                                  const rule_name& name) {
    for (std::size_t j = std::min(index, catalogue.size()); j-- > 0;) {
        const CCatalogueRecord& r = catalogue.at(j);
        if (r.depth < depth) return false;
        if (r.depth == depth && (r.kind == kind_folder_in_use || r.kind == kind_deleted_folder) &&
            same_rule_name(written_name(r), name))
            return true;
    }
    return false;
}

std::string default_base(unsigned counter) {
    char buf[16];  // "ZOV_" and at most 10 digits
    (void)std::snprintf(buf, sizeof buf, "ZOV_%04u", counter);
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

CCatalogueRecord output_record(const CCatalogueRecord& r) {
    CCatalogueRecord out = r;
    const std::size_t n = r.stream_name_length;
    if (n == 0 || n + 1 > r.name.size()) return out;
    // The stream's name is the last n bytes, one a UTF-16 unit in the real name too.
    if (out.name[out.name.size() - n - 1] == ':') out.name[out.name.size() - n - 1] = '_';
    if (!r.unicode_name.empty()) {
        std::u16string wide(r.unicode_name.view());
        if (n + 1 <= wide.size() && wide[wide.size() - n - 1] == u':') wide[wide.size() - n - 1] = u'_';
        out.unicode_name = wide;
    }
    return out;
}

std::string output_form(std::string_view catalogue_name) {
    std::string name(catalogue_name);
    if (!name.empty() && name.front() == '?') name.front() = '_';
    return name;
}

std::string host_sized(std::string_view name) {
    return host_sized_in(name, false);
}

target_folder& host_target_folder() {
    static host_target target;
    return target;
}

output_name choose_output_name(const Catalogue& catalogue, std::size_t index, const CCatalogueRecord& file,
                               const platform::host_path& folder, target_folder& target) {
    const rule_name written = written_name(file);
    const std::string& name = written.text;
    const bool utf8 = written.utf8;
    const platform::host_path candidate = child_named(folder, name, utf8);

    // A name that can be created exists not: asked first, the common case costs one test.
    if (target.creatable(candidate)) return {candidate, 0};
    numbering mode;
    if (target.exists(candidate)) {
        if (!earlier_sibling_named(catalogue, index, file.depth, written)) return {std::nullopt, outcome_name_conflict};
        mode = numbering::own_base;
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
            with_default = fit_before(base, default_extension, utf8);
        } else if (mode == numbering::own_base) {
            const std::string number = "_" + std::to_string(counter);
            with_extension = fit_before(base, number + extension, utf8);
            with_default = fit_before(base, number + default_extension, utf8);
        } else {
            const std::string zov = default_base(counter);
            with_extension = zov + cut_to(extension, platform::host_name_limit - zov.size(), utf8);
            with_default = zov + default_extension;
        }
        const platform::host_path path = child_named(folder, with_extension, utf8);
        if (target.exists(path)) continue;
        if (target.creatable(path)) {
            const bool default_name = mode == numbering::default_base && counter > 0;
            return {path, default_name ? outcome_default_name : 0};
        }
        if (!extension.empty()) {
            const platform::host_path fallback = child_named(folder, with_default, utf8);
            if (!target.exists(fallback) && target.creatable(fallback)) return {fallback, outcome_default_extension};
        }
    }
    return {std::nullopt, outcome_no_usable_name};
}

folder_target choose_folder_target(const Catalogue& catalogue, std::size_t index, const CCatalogueRecord& folder,
                                   const platform::host_path& parent, target_folder& target) {
    using platform::create_status;
    const rule_name written = written_name(folder);
    const std::string& name = written.text;
    const platform::host_path own = child_named(parent, name, written.utf8);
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
    if (earlier_sibling_folder_named(catalogue, index, folder.depth, written)) {
        for (unsigned counter = 1; counter <= last_folder_counter; ++counter) {
            const platform::host_path numbered =
                child_named(parent, fit_before(name, "_" + std::to_string(counter), written.utf8), written.utf8);
            if (target.entry_exists(numbered)) continue;
            if (target.create_folder(numbered) != create_status::created)
                return {std::nullopt, outcome_cannot_create_folder};
            return {numbered, 0};
        }
    }
    return {own, 0};
}

}  // namespace kestrova::recovery
