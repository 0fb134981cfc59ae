#include "scan/item_filter.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kestrova {

namespace {

// One UTF-8 character from `s` at `pos`; a byte that starts no valid sequence stands
// for itself in U+DC80..U+DCFF, so that any byte string matches consistently.
char32_t next_char(std::string_view s, std::size_t& pos) {
    // The caller keeps pos below s.size(); every branch advances pos by at least one byte, so the
    // loops that call this always end.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    const auto cont = [&](std::size_t k) {
        return pos + k < s.size() && (static_cast<unsigned char>(s[pos + k]) & 0xC0) == 0x80;
    };
    const auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + k]) & 0x3F); };
    char32_t c = 0;
    std::size_t n = 1;
    if (b0 < 0x80) {
        c = b0;
    } else if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
        c = (char32_t(b0 & 0x1F) << 6) | bits(1);
        n = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
        c = (char32_t(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        n = 3;
    } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
        c = (char32_t(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        n = 4;
    } else {
        // For example, a lone 0xE9 followed by 'x' gives U+DCE9 and advances one byte.
        c = 0xDC00 + b0;
    }
    pos += n;
    return c;
}

// Simple lower-case folding for the scripts that names on these volumes mostly use.
char32_t fold(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // Below 0xC0 only A-Z change, so 'Q' (0x51) becomes 'q' (0x71).
    if (c < 0xC0) return c;
    // 0xC0..0xDE, except the multiplication sign 0xD7, move up by 0x20; for example 0xC9 becomes
    // 0xE9.
    if (c <= 0xDE && c != 0xD7) return c + 0x20;                // Latin-1 letters
    if (c == 0x178) return 0xFF;
    // In 0x139..0x148 and 0x179..0x17E the capital is the odd code point, elsewhere the even one;
    // for example 0x141 becomes 0x142 and 0x100 becomes 0x101.
    if (c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149)  // Latin Extended-A
        return ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) ? (c % 2 == 1 ? c + 1 : c)
                                                                            : (c % 2 == 0 ? c + 1 : c);
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                 // Cyrillic
    // Cyrillic 0x400..0x40F fold by 0x50, so 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

}  // namespace

std::optional<glob_pattern> glob_pattern::parse(std::string_view p, std::string* error) {
    glob_pattern g;
    // A pattern without '/' is later matched against the last path component only.
    g.name_only_ = p.find('/') == std::string_view::npos;
    std::size_t pos = 0;
    while (pos < p.size()) {
        const std::size_t start = pos;
        const char32_t c = next_char(p, pos);
        token t;
        if (c == '*') {
            if (pos < p.size() && p[pos] == '*') {
                ++pos;
                while (pos < p.size() && p[pos] == '*') ++pos;
                const bool at_boundary = start == 0 || p[start - 1] == '/';
                if (at_boundary && pos < p.size() && p[pos] == '/') {
                    ++pos;
                    t.kind = token_kind::globstar_slash;
                } else {
                    t.kind = token_kind::globstar;
                }
            } else {
                t.kind = token_kind::star;
            }
        } else if (c == '?') {
            t.kind = token_kind::any_char;
        } else if (c == '[') {
            t.kind = token_kind::set;
            std::size_t q = pos;
            // A '!' or '^' right after '[' negates the set.
            if (q < p.size() && (p[q] == '!' || p[q] == '^')) {
                t.negated = true;
                ++q;
            }
            bool closed = false;
            bool first = true;
            while (q < p.size()) {
                // A ']' first in the set is a member, not the end, so "[]a]" holds ']' and 'a'.
                if (p[q] == ']' && !first) {
                    closed = true;
                    ++q;
                    break;
                }
                first = false;
                char32_t lo = next_char(p, q);
                // A backslash makes the next character a plain member.
                if (lo == '\\' && q < p.size()) lo = next_char(p, q);
                char32_t hi = lo;
                // A '-' makes a range unless ']' follows it, so "[a-]" holds 'a' and '-'.
                if (q + 1 < p.size() && p[q] == '-' && p[q + 1] != ']') {
                    ++q;
                    hi = next_char(p, q);
                    if (hi == '\\' && q < p.size()) hi = next_char(p, q);
                }
                // Bounds are folded like the path characters they are compared with, so "[A-C]" is
                // stored as 'a'..'c'.
                t.ranges.emplace_back(fold(lo), fold(hi));
            }
            if (!closed) {
                if (error) *error = "\"[\" without its \"]\"";
                return std::nullopt;
            }
            pos = q;
        } else if (c == '\\' && pos < p.size()) {
            t.c = fold(next_char(p, pos));
        } else {
            t.c = fold(c);
        }
        // Runs of * and ** collapse: they match the same strings.
        if (!g.tokens_.empty() && t.kind == token_kind::star &&
            (g.tokens_.back().kind == token_kind::star || g.tokens_.back().kind == token_kind::globstar))
            continue;
        g.tokens_.push_back(std::move(t));
    }
    return g;
}

// A simulation of the pattern's automaton: the set of tokens reached so far, one step
// per character of the path. State i means "tokens before i matched"; `inside[i]`
// means "inside a folder name that a **/ at token i is consuming".
bool glob_pattern::matches(std::string_view path) const {
    if (name_only_) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    }
    const std::size_t n = tokens_.size();
    // The n + 1 slots include at[n], the state past the last token; next_at and next_inside are
    // rebuilt for each character.
    std::vector<char> at(n + 1, 0), inside(n + 1, 0), next_at(n + 1), next_inside(n + 1);
    // Star, globstar and globstar_slash can match nothing, so reaching one also reaches the token
    // after it; one forward pass is enough because states only move to higher indexes.
    const auto close = [&](std::vector<char>& states) {
        for (std::size_t i = 0; i < n; ++i)
            if (states[i] && tokens_[i].kind != token_kind::literal && tokens_[i].kind != token_kind::any_char &&
                tokens_[i].kind != token_kind::set)
                states[i + 1] = 1;
    };
    at[0] = 1;
    close(at);
    std::size_t pos = 0;
    while (pos < path.size()) {
        const char32_t raw = next_char(path, pos);
        // Tokens were folded when parsed, so comparisons use the folded character, while tests for
        // '/' use the raw one.
        const char32_t c = fold(raw);
        std::fill(next_at.begin(), next_at.end(), 0);
        std::fill(next_inside.begin(), next_inside.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            const token& t = tokens_[i];
            // A globstar_slash stays inside a folder name until a '/', which returns it to its own
            // state; closure then also offers the following token, and that is how "a/x" reaches
            // x.
            if (t.kind == token_kind::globstar_slash && (at[i] || inside[i])) {
                (raw == '/' ? next_at : next_inside)[i] = 1;
                any = true;
                continue;
            }
            if (!at[i]) continue;
            switch (t.kind) {
                case token_kind::literal:
                    if (c == t.c) next_at[i + 1] = 1;
                    break;
                case token_kind::any_char:
                    // '?' and sets never match '/'.
                    if (raw != '/') next_at[i + 1] = 1;
                    break;
                case token_kind::set: {
                    if (raw == '/') break;
                    const bool in = std::any_of(t.ranges.begin(), t.ranges.end(),
                                                [c](const auto& r) { return c >= r.first && c <= r.second; });
                    if (in != t.negated) next_at[i + 1] = 1;
                    break;
                }
                case token_kind::star:
                    // '*' stays in place on any character except '/', so it cannot cross folders;
                    // '**' stays on anything.
                    if (raw != '/') next_at[i] = 1;
                    break;
                case token_kind::globstar:
                    next_at[i] = 1;
                    break;
                case token_kind::globstar_slash:
                    break;
            }
            any = any || next_at[i] || next_at[i + 1];
        }
        // When no state survives a character, the rest of the path cannot match, so matching stops
        // early.
        if (!any) return false;
        close(next_at);
        at.swap(next_at);
        inside.swap(next_inside);
    }
    // An empty path matches only when every token can match nothing.
    return at[n] != 0;
}

std::string chance_word(std::string_view text) {
    std::string word;
    for (char ch : text) {
        // Only the leading letters count, so "Good (...)" gives "good".
        if (!std::isalpha(static_cast<unsigned char>(ch))) break;
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    if (word == "only") return "empty";  // "only empty file recoverable (because size is 0)"
    return word;
}

bool known_chance_word(std::string_view word) {
    return word == "perfect" || word == "good" || word == "fair" || word == "none" || word == "empty";
}

int chance_rank(std::string_view text) {
    static constexpr std::string_view order[] = {"perfect", "good", "fair", "empty", "none"};
    const std::string word = chance_word(text);
    int rank = 0;
    while (rank < 5 && order[rank] != word) ++rank;
    return rank;
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::size_t pos = 0;
    std::uint64_t value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
        // A value that would exceed 2^64 - 1 gives nullopt before it is multiplied.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++pos;
    }
    // Text without leading digits, such as "K" or "", is rejected.
    if (pos == 0) return std::nullopt;
    std::string_view unit = text.substr(pos);
    unsigned shift = 0;
    // The unit is K, M, G or T, optionally followed by B or iB, or B alone, in any case; both take
    // powers of 1024, so "10KB" is 10240 and "2mib" is 2097152.
    if (!unit.empty()) {
        switch (std::toupper(static_cast<unsigned char>(unit[0]))) {
            case 'K': shift = 10; break;
            case 'M': shift = 20; break;
            case 'G': shift = 30; break;
            case 'T': shift = 40; break;
            case 'B': shift = 0; break;
            default: return std::nullopt;
        }
        std::string rest(unit.substr(1));
        std::transform(rest.begin(), rest.end(), rest.begin(), [](unsigned char ch) { return std::toupper(ch); });
        const bool b_only = std::toupper(static_cast<unsigned char>(unit[0])) == 'B';
        if (b_only ? !rest.empty() : !(rest.empty() || rest == "B" || rest == "IB")) return std::nullopt;
    }
    // The result must fit in 64 bits; with G the largest accepted value is 2^34 - 1.
    if (shift != 0 && value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
    return value << shift;
}

bool file_meets(const item_filter& f, const CCatalogueRecord& file, std::string_view path,
                const std::function<std::string()>& chance) {
    // The chance text is computed only when a chance filter is set, and only after the other tests
    // pass.
    if (f.min_size && file.size < *f.min_size) return false;
    if (f.max_size && file.size > *f.max_size) return false;
    // A time bound fails a file that has no modification time; the after bound is inclusive and
    // the before bound exclusive.
    if (f.modified_after || f.modified_before) {
        const auto t = modified_time(file.times);
        if (!t) return false;
        if (f.modified_after && t->seconds < *f.modified_after) return false;
        if (f.modified_before && t->seconds >= *f.modified_before) return false;
    }
    if (f.match && !f.match->matches(path)) return false;
    if (!f.chances.empty()) {
        // Only the first word counts, so a text beginning "only" matches the filter word "empty".
        const std::string word = chance_word(chance());
        if (std::find(f.chances.begin(), f.chances.end(), word) == f.chances.end()) return false;
    }
    return true;
}

namespace {

// One pass over the catalogue in tree order: `visit` gets each file the tree lists
// (kinds 2 and 8) with its path and the folders open above it (the root first).
struct open_folder {
    std::size_t index;
    std::size_t path_length;
};

template <class Visit>
void walk_files(const Catalogue& cat, const std::function<std::string(const CCatalogueRecord&)>& name, Visit visit) {
    if (cat.empty()) return;
    // The folders open at each depth, with the length of the path up to and including
    // each one's name.
    std::vector<open_folder> open{{0, 0}};
    std::string path;
    cat.for_each(1, cat.size(), [&](std::size_t i, const CCatalogueRecord& r) {
        // Records below depth 1 are not listed; depth_last_d closes every open folder back to the
        // root.
        if (r.depth < 1) {
            if (r.depth == depth_last_d) open.resize(1);
            return true;
        }
        const auto depth = static_cast<std::size_t>(r.depth);
        // Closes folders at this depth or deeper; at depth 2 with {root, A, B} open, the vector
        // shrinks to {root, A}.
        if (open.size() > depth) open.resize(depth);
        // Deeper than a direct entry of the innermost open folder: below a folder that
        // is passed over, as the recovery passes it over.
        if (open.size() != depth || !r.listable()) return true;
        // The path is cut back to the parent's prefix and extended; the root's length of 0 adds no
        // leading slash.
        path.resize(open.back().path_length);
        if (!path.empty()) path += '/';
        path += name(r);
        // A listable folder is opened even if no file inside it passes, so its children get its
        // path.
        if (r.is_folder()) {
            open.push_back({i, path.size()});
            return true;
        }
        // Only deleted files, NTFS files in use and files found by content reach visit.
        if (r.kind != kind_deleted_file && r.kind != kind_ntfs_file_in_use && r.kind != kind_found_by_content)
            return true;
        // path views a buffer that the next record overwrites, so visit must copy whatever it
        // keeps.
        visit(i, r, std::string_view(path), open);
        return true;
    });
}

}  // namespace

std::vector<bool> select_items(const Catalogue& cat, const item_filter& filter,
                               const std::function<std::string(std::size_t, const CCatalogueRecord&)>& chance,
                               const std::function<std::string(const CCatalogueRecord&)>& name) {
    // One flag per catalogue index, for folders and files alike.
    std::vector<bool> selected(cat.size(), false);
    // A selected file marks the open folders up to the first one already marked, so
    // every folder is marked once.
    walk_files(
        cat, name,
        [&](std::size_t i, const CCatalogueRecord& r, std::string_view path, const std::vector<open_folder>& open) {
            if (!file_meets(filter, r, path, [&] { return chance(i, r); })) return;
            selected[i] = true;
            // Walking outward from the innermost folder stops at the first marked one, whose
            // ancestors are already marked; the root, index 0, is marked with the first selected
            // file.
            for (auto it = open.rbegin(); it != open.rend() && !selected[it->index]; ++it) selected[it->index] = true;
        });
    return selected;
}

void for_each_selected_file(const Catalogue& cat, const item_filter& filter,
                            const std::function<std::string(std::size_t, const CCatalogueRecord&)>& chance,
                            const std::function<std::string(const CCatalogueRecord&)>& name,
                            const std::function<void(std::size_t, const CCatalogueRecord&, std::string_view)>& found) {
    walk_files(cat, name,
               [&](std::size_t i, const CCatalogueRecord& r, std::string_view path, const std::vector<open_folder>&) {
                   // Unlike select_items, this marks no folders; found gets files in tree order,
                   // with the same path the glob tested.
                   if (file_meets(filter, r, path, [&] { return chance(i, r); })) found(i, r, path);
               });
}

}  // namespace kestrova
