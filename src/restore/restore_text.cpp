/*
 * Converts UTF-16 names into byte strings that hold two bytes per unit and back, narrows them to
 * the ANSI code page, and cuts backslash-separated change-log paths into components. The path
 * helpers count components from 1, after each backslash, so a path that starts with a backslash
 * has its first name as component 1.
 */
#include "restore/restore_text.hpp"

#include "platform/code_page.hpp"

namespace kestrova::restore {

// Each unit gives its low byte and then its high byte, with a zero high byte written as 0x1B; for
// example u'A' (0x0041) becomes 0x41 0x1B and 0x0416 becomes 0x16 0x04.
std::string escape_utf16(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < escaped_max_units; ++i) {
        const char16_t u = text[i];
        if (u == 0) break;
        out.push_back(static_cast<char>(u & 0xFF));
        const auto high = static_cast<unsigned char>(u >> 8);
        out.push_back(static_cast<char>(high == 0 ? 0x1B : high));
    }
    return out;
}

std::u16string unescape_utf16(std::string_view escaped) {
    std::u16string out;
    out.reserve(escaped.size() / 2);
    // Maps 0x1B back to 0 in either byte of a pair, so 0x41 0x1B rebuilds 0x0041.
    auto byte = [&](std::size_t i) {
        const auto b = static_cast<unsigned char>(escaped[i]);
        return static_cast<char16_t>(b == 0x1B ? 0 : b);
    };
    // The i + 1 bound stops before a lone last byte.
    for (std::size_t i = 0; i + 1 < escaped.size(); i += 2)
        out.push_back(static_cast<char16_t>(byte(i) | (byte(i + 1) << 8)));
    return out;
}

std::string utf16_to_ansi(std::u16string_view text, std::size_t max_units) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < max_units; ++i) {
        const char16_t u = text[i];
        if (u == 0) break;
        // Units up to 0x00FF are taken as the byte of the same value, without the code page.
        if (u <= 0x00FF) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        const std::string bytes = platform::wide_char_to_ansi(u);
        // A code-page result longer than two bytes is dropped, and the unit then adds nothing to
        // the output.
        if (bytes.size() <= 2) out += bytes;
    }
    return out;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return out;
}

bool path_component(std::string_view path, std::size_t k, std::string& text, std::string& upper) {
    text.clear();
    upper.clear();
    // Component k follows the k-th backslash, so k 0 never names one.
    if (k == 0) return false;
    std::size_t pos = std::string_view::npos;
    std::size_t from = 0;
    // For "\a\b\" with k 2 the loop stops at the backslash at index 2, so from is 3 and the text
    // is "b".
    for (std::size_t n = 0; n < k; ++n) {
        pos = path.find('\\', from);
        if (pos == std::string_view::npos) return false;
        from = pos + 1;
    }
    const std::size_t end = path.find('\\', from);
    text = std::string(path.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    upper = upper_ascii(text);
    // A trailing backslash gives an empty component and false; for example k 3 on "\a\b\" yields
    // "".
    return !text.empty();
}

std::string path_component(std::string_view path, std::size_t k) {
    std::string text, upper;
    path_component(path, k, text, upper);
    return text;
}

int strip_recycled_prefix(std::string_view folder, std::string& target) {
    // The search starts at index 10; a folder of 10 characters or fewer cannot reach it.
    if (folder.size() <= 10) return 0;
    const std::size_t at = folder.find('\\', 10);
    if (at == std::string_view::npos) return 0;
    // "\RECYCLED\Dc1\rest\" finds the backslash at 13 and appends "\rest\".
    target.append(folder.substr(at));
    return 1;
}

int strip_recycler_prefix(std::string_view folder, std::string& target) {
    if (folder.size() <= 10) return 0;
    const std::size_t at = folder.find('\\', 10);
    if (at == std::string_view::npos) return 0;
    // "\RECYCLER\S-1\Dc1\rest\" finds at = 13; rest is "\Dc1\rest\", next is 4, and "\rest\" is
    // appended.
    const std::string_view rest = folder.substr(at);
    const std::size_t next = rest.find('\\', 1);
    if (next == std::string_view::npos) return 0;
    target.append(rest.substr(next));
    return 1;
}

}  // namespace kestrova::restore
