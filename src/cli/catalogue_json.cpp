/*
 * Turns catalogue records, recorded tree nodes and arbitrary JSON values into JSON text.
 * record_json and tree_json build nlohmann ordered_json values. append_record_json and
 * append_tree_json write the same keys in the same order straight into a string, laid out as
 * dump(2) would lay them out at a given nesting level, without building a value per record. That
 * hand-written path formats numbers with to_chars and copies plain ASCII strings directly, and it
 * leaves anything else to the library's escaping. time_texts supplies the three time members to
 * both paths.
 */
#include "cli/catalogue_json.hpp"

#include "platform/code_page.hpp"

#include <algorithm>
#include <charconv>

namespace kestrova::cli {

nlohmann::ordered_json record_json(const CCatalogueRecord& r) {
    nlohmann::ordered_json j;
    j["mft_record_number"] = r.mft_record_number;
    j["data_resident"] = r.data_resident;
    j["size"] = r.size;
    j["compressed_size"] = r.compressed_size;
    j["start_position"] = r.start_position;
    j["record_sector"] = r.record_sector;
    j["parent_record_number"] = r.parent_record_number;
    j["timestamp"] = r.timestamp;
    j["lost"] = r.lost;
    j["data_flags"] = r.data_flags;
    j["whole_copy"] = r.whole_copy;
    j["start_in_use"] = r.start_in_use;
    // The ANSI name is always written. unicode_name appears only when the record keeps a UTF-16
    // name, and stream appears only for stream rows.
    j["name"] = platform::ansi_to_utf8(r.name);
    if (!r.unicode_name.empty()) j["unicode_name"] = shown_name(r);
    if (r.stream_name_length != 0) j["stream"] = platform::ansi_to_utf8(stream_name(r));
    j["attributes"] = r.attributes;
    j["depth"] = r.depth;
    j["kind"] = r.kind;
    j["has_deleted_content"] = r.has_deleted_content;
    j["empty_folder"] = r.empty_folder;
    j["parent_sector"] = r.parent_sector;
    j["parent_cluster"] = r.parent_cluster;
    j["in_deleted_folder"] = r.in_deleted_folder;
    j["drive_index"] = r.drive_index;
    j["folder_chain_length"] = r.folder_chain_length;
    // A time that is not recorded or is not a real date becomes JSON null rather than being left
    // out.
    for (const auto& [key, value] : time_texts(r.times)) j[key] = value ? nlohmann::ordered_json(*value) : nullptr;
    return j;
}

std::array<std::pair<std::string_view, std::optional<std::string>>, 3> time_texts(const entry_times& t) {
    const auto text = [](std::optional<time_stamp> s) { return s ? std::optional(iso8601(*s)) : std::nullopt; };
    // Both serialisers emit the three times in this order: created, modified, accessed.
    return {{{"created", text(created_time(t))},
             {"modified", text(modified_time(t))},
             {"accessed", text(accessed_time(t))}}};
}

nlohmann::ordered_json tree_json(const RecordedTree& tree, tree_node node) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Each child becomes an object whose children member recurses; a node without children yields
    // an empty array.
    for (tree_node child : tree.node(node).children) {
        const auto& n = tree.node(child);
        nlohmann::ordered_json j;
        j["text"] = platform::ansi_to_utf8(n.text);
        j["image"] = n.image;
        j["selected_image"] = n.selected_image;
        j["code"] = n.code;
        j["children"] = tree_json(tree, child);
        list.push_back(std::move(j));
    }
    return list;
}

namespace {

void indent(std::string& out, int level) {
    // Two spaces per level, matching dump(2).
    out.append(2 * static_cast<std::size_t>(level), ' ');
}

// A JSON string as dump writes it: printable ASCII other than the quote and the
// backslash stands as it is; anything else goes through the library's own escaping.
void append_string(std::string& out, std::string_view text) {
    // Bytes 0x20..0x7E other than the quote and the backslash need no escape, so such text is
    // copied unchanged. Anything else, including UTF-8 multibyte sequences, goes through dump.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
    if (!plain) {
        out += nlohmann::ordered_json(std::string(text)).dump();
        return;
    }
    // One append a string: a million records make the calls count.
    char buf[256];
    // Text of up to 254 characters fits in buf with both quotes and goes out in one append; longer
    // text takes three appends.
    if (text.size() + 2 <= sizeof buf) {
        char* p = buf;
        *p++ = '"';
        p = std::copy(text.begin(), text.end(), p);
        *p++ = '"';
        out.append(buf, static_cast<std::size_t>(p - buf));
    } else {
        out += '"';
        out += text;
        out += '"';
    }
}

template <typename T>
void append_number(std::string& out, T value) {
    char digits[24];
    // A 24-byte buffer holds the decimal form of any 64-bit integer, at most 20 characters with
    // the sign.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Writes `"key": ` at the member indentation of an object at `level`, after the
// separator, into buf (which has room for 64 + 2 * level bytes); returns its end.
// Keys are the program's own plain ASCII names: no escaping.
char* member_prefix(char* p, bool& first, std::string_view key, int level) {
    // At level 0 after an earlier member, this writes a comma, a newline, two spaces, the quoted
    // key, a colon and a space, which are the bytes dump(2) writes there.
    if (!first) *p++ = ',';
    *p++ = '\n';
    p = std::fill_n(p, 2 * (level + 1), ' ');
    *p++ = '"';
    p = std::copy(key.begin(), key.end(), p);
    *p++ = '"';
    *p++ = ':';
    *p++ = ' ';
    first = false;
    return p;
}

constexpr int max_fast_level = 8;
constexpr std::size_t max_fast_key = 32;

void member(std::string& out, bool& first, std::string_view key, int level) {
    char buf[64 + 2 * max_fast_level];
    // The worst case of the fast path is 1 + 1 + 18 + 34 + 2 = 56 bytes, for level 8 and a 32-byte
    // key, which fits the 80-byte buffer. Deeper levels or longer keys take the slower appends,
    // with append_string escaping the key.
    if (level <= max_fast_level && key.size() <= max_fast_key) {
        out.append(buf, static_cast<std::size_t>(member_prefix(buf, first, key, level) - buf));
        return;
    }
    out += first ? "\n" : ",\n";
    first = false;
    indent(out, level + 1);
    append_string(out, key);
    out += ": ";
}

template <typename T>
void number_member(std::string& out, bool& first, std::string_view key, T value, int level) {
    // The extra 24 bytes beyond member's buffer leave room for the number after the prefix.
    char buf[64 + 2 * max_fast_level + 24];
    if (level <= max_fast_level && key.size() <= max_fast_key) {
        char* p = member_prefix(buf, first, key, level);
        p = std::to_chars(p, buf + sizeof buf, value).ptr;
        out.append(buf, static_cast<std::size_t>(p - buf));
        return;
    }
    member(out, first, key, level);
    append_number(out, value);
}

}  // namespace

void append_record_json(std::string& out, const CCatalogueRecord& r,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> extra, int level,
                        const std::vector<std::size_t>& overlaps) {
    bool first = true;
    out += '{';
    // The members follow record_json's order; the extra string pairs and the overlaps come only
    // after all of them.
    number_member(out, first, "mft_record_number", r.mft_record_number, level);
    number_member(out, first, "data_resident", r.data_resident, level);
    number_member(out, first, "size", r.size, level);
    number_member(out, first, "compressed_size", r.compressed_size, level);
    number_member(out, first, "start_position", r.start_position, level);
    number_member(out, first, "record_sector", r.record_sector, level);
    number_member(out, first, "parent_record_number", r.parent_record_number, level);
    number_member(out, first, "timestamp", r.timestamp, level);
    number_member(out, first, "lost", r.lost, level);
    number_member(out, first, "data_flags", r.data_flags, level);
    number_member(out, first, "whole_copy", r.whole_copy, level);
    number_member(out, first, "start_in_use", r.start_in_use, level);
    member(out, first, "name", level);
    append_string(out, platform::ansi_to_utf8(r.name));
    if (!r.unicode_name.empty()) {
        member(out, first, "unicode_name", level);
        append_string(out, shown_name(r));
    }
    if (r.stream_name_length != 0) {
        member(out, first, "stream", level);
        append_string(out, platform::ansi_to_utf8(stream_name(r)));
    }
    number_member(out, first, "attributes", r.attributes, level);
    number_member(out, first, "depth", r.depth, level);
    number_member(out, first, "kind", r.kind, level);
    number_member(out, first, "has_deleted_content", r.has_deleted_content, level);
    number_member(out, first, "empty_folder", r.empty_folder, level);
    number_member(out, first, "parent_sector", r.parent_sector, level);
    number_member(out, first, "parent_cluster", r.parent_cluster, level);
    number_member(out, first, "in_deleted_folder", r.in_deleted_folder, level);
    number_member(out, first, "drive_index", r.drive_index, level);
    number_member(out, first, "folder_chain_length", r.folder_chain_length, level);
    for (const auto& [key, value] : time_texts(r.times)) {
        member(out, first, key, level);
        if (value)
            append_string(out, *value);
        else
            out += "null";
    }
    for (const auto& [key, value] : extra) {
        member(out, first, key, level);
        append_string(out, value);
    }
    // An empty overlaps list adds no member at all. Otherwise each index sits on its own line, two
    // levels in.
    if (!overlaps.empty()) {
        member(out, first, "overlaps", level);
        out += "[\n";
        for (std::size_t k = 0; k < overlaps.size(); ++k) {
            indent(out, level + 2);
            append_number(out, overlaps[k]);
            out += k + 1 < overlaps.size() ? ",\n" : "\n";
        }
        indent(out, level + 1);
        out += ']';
    }
    // The object always has members, so the closing brace goes on its own line at the object's own
    // level.
    out += '\n';
    indent(out, level);
    out += '}';
}

void append_tree_json(std::string& out, const RecordedTree& tree, tree_node node, int level) {
    const auto& children = tree.node(node).children;
    // An empty list is written as [] with no line break, as dump writes an empty array.
    if (children.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first_child = true;
    for (tree_node child : children) {
        const auto& n = tree.node(child);
        out += first_child ? "\n" : ",\n";
        first_child = false;
        indent(out, level + 1);
        out += '{';
        // Each child object sits at level + 1 and its members one level deeper. Its children array
        // is written at level + 2, so the array's own elements indent further.
        bool first = true;
        member(out, first, "text", level + 1);
        append_string(out, platform::ansi_to_utf8(n.text));
        number_member(out, first, "image", n.image, level + 1);
        number_member(out, first, "selected_image", n.selected_image, level + 1);
        number_member(out, first, "code", n.code, level + 1);
        member(out, first, "children", level + 1);
        append_tree_json(out, tree, child, level + 2);
        out += '\n';
        indent(out, level + 1);
        out += '}';
    }
    out += '\n';
    indent(out, level);
    out += ']';
}

void append_nested_json(std::string& out, const nlohmann::ordered_json& value, int level) {
    // The dump's only raw line breaks are its own (a string's are escaped).
    for (const char c : value.dump(2)) {
        out += c;
        // dump(2) indents from column 0, so each line after a break gets 2 x level extra spaces.
        // The first line is not indented, since the caller has already placed it.
        if (c == '\n') indent(out, level);
    }
}

}  // namespace kestrova::cli
