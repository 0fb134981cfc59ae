#pragma once
// Picking the deleted files a user looks for: a name pattern, a size range, chance
// words and a range of modification times, all of which a file must meet. Filters
// select files; a folder is selected when a selected file lies somewhere below it,
// so a selection keeps the folders that lead to what it holds.
#include "catalogue/catalogue.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// A glob over paths inside the volume ("Docs/old/Report.txt", UTF-8), compared
// case-insensitively (ASCII, Latin-1, Greek and Cyrillic letters):
//   *      any run of characters within one name (no "/")
//   ?      one character other than "/"
//   [abc]  [a-z]  [!a-z]  one character of (not of) the set
//   **     any run of characters, "/" included; "**/" at the start or after a "/"
//          also matches no folder at all, so "**/*.jpg" matches "a.jpg" too
//   \x     the character x itself
// A pattern without "/" is matched against the name alone, at any depth; one with
// "/" against the whole path. Matching is linear in the path for each pattern token
// (no backtracking blow-up).
class glob_pattern {
public:
    // nullopt with `error` set when the pattern is malformed (an unclosed "[").
    static std::optional<glob_pattern> parse(std::string_view pattern, std::string* error = nullptr);
    bool matches(std::string_view path) const;

private:
    enum class token_kind : std::uint8_t { literal, any_char, star, globstar, globstar_slash, set };
    struct token {
        token_kind kind = token_kind::literal;
        char32_t c = 0;                                   // literal (folded)
        std::vector<std::pair<char32_t, char32_t>> ranges;  // set (folded ends)
        bool negated = false;
    };
    std::vector<token> tokens_;
    bool name_only_ = false;
};

// The chance word of a chance text: "perfect", "good", "fair", "none" (the "none: ..."
// and "None. ..." texts), "empty" (a file of size 0), or "" for no chance text.
std::string chance_word(std::string_view chance_text);
// The words --chance accepts.
bool known_chance_word(std::string_view word);
// The order of chance texts from best to worst, for sorting: perfect, good, fair,
// empty, none, then anything else (no chance text).
int chance_rank(std::string_view chance_text);

struct item_filter {
    std::optional<glob_pattern> match;
    std::optional<std::uint64_t> min_size;
    std::optional<std::uint64_t> max_size;
    std::vector<std::string> chances;  // chance words; empty: any
    // Seconds since 1970 of the time as the volume records it (see entry_times.hpp):
    // modified at or after `modified_after`, and before `modified_before`.
    std::optional<std::int64_t> modified_after;
    std::optional<std::int64_t> modified_before;

    bool active() const {
        return match || min_size || max_size || !chances.empty() || modified_after || modified_before;
    }
};

// Why a size or a date filter was refused (the command line's and the desktop's words).
inline constexpr const char* text_size_format = "a size is a number with an optional K, M, G or T suffix";
inline constexpr const char* text_date_format = "a date is YYYY-MM-DD, optionally with THH:MM or THH:MM:SS";

// Parses "1500", "64K", "2M", "1G", "1T" (binary units, K = 1024; a trailing "B" or
// "iB" is allowed: "64KiB"); nullopt when malformed or too large.
std::optional<std::uint64_t> parse_size(std::string_view text);

// Which catalogue records the filter selects, by index: the listable files (kinds 2
// and 8) that meet every filter, and the folders (and the root, index 0) that hold
// one of them at any depth. `chance` gives a file's chance text; it is called only
// when the filter asks for chances. `name` gives a record's name as paths show it.
// One pass over the catalogue.
std::vector<bool> select_items(const Catalogue& cat, const item_filter& filter,
                               const std::function<std::string(std::size_t, const CCatalogueRecord&)>& chance,
                               const std::function<std::string(const CCatalogueRecord&)>& name);

// Calls `found` for every file the filter selects, in catalogue order, with its path
// inside the volume (names as `name` gives them, "/" between levels). The files are
// those select_items selects; one pass over the catalogue.
void for_each_selected_file(const Catalogue& cat, const item_filter& filter,
                            const std::function<std::string(std::size_t, const CCatalogueRecord&)>& chance,
                            const std::function<std::string(const CCatalogueRecord&)>& name,
                            const std::function<void(std::size_t, const CCatalogueRecord&, std::string_view)>& found);

// Whether one file with the given path (UTF-8) and chance text meets the filter.
bool file_meets(const item_filter& filter, const CCatalogueRecord& file, std::string_view path,
                const std::function<std::string()>& chance);

}  // namespace kestrova
