#pragma once
// Text helpers of the System Restore pass: UTF-16 names kept in byte strings
// ("escaped"), their conversion to the ANSI code page, and the path pieces the pass
// reads from change-log paths ("\Documents and Settings\user\report.doc").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::restore {

// Most code units an escaped text keeps.
inline constexpr std::size_t escaped_max_units = 147;

// UTF-16 text as bytes: each unit gives two bytes, low byte first, a high byte of 0
// stored as 0x1B. Stops at the first 0x0000 unit and after escaped_max_units units.
std::string escape_utf16(std::u16string_view text);
// Every 0x1B byte back to 0, then the units rebuilt (an odd last byte is dropped).
std::u16string unescape_utf16(std::string_view escaped);

// Up to `max_units` units, stopping at 0x0000: units up to 0x00FF become that byte,
// larger ones go through the ANSI code page (default "_") and are kept when that
// gives 0 to 2 bytes. The result counts as found when it is not empty.
std::string utf16_to_ansi(std::u16string_view text, std::size_t max_units);
inline std::string utf16_to_ansi(std::u16string_view text) { return utf16_to_ansi(text, text.size()); }

// a-z to A-Z; every other unit or byte as it is.
inline char16_t upper_unit(char16_t u) { return (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - 0x20) : u; }
std::string upper_ascii(std::string_view text);

// The text between the k-th "\" of `path` and the next "\" (or the end), k from 1.
// True when it is not empty. `upper` receives it with a-z upper-cased.
bool path_component(std::string_view path, std::size_t k, std::string& text, std::string& upper);
std::string path_component(std::string_view path, std::size_t k);

// "\RECYCLED\item\rest\" -> appends "\rest\" to target: everything before the first
// "\" at index 10 or later is removed. 0 (target unchanged) when there is none.
int strip_recycled_prefix(std::string_view folder, std::string& target);
// "\RECYCLER\S-...\item\rest\" -> appends "\rest\": as above, then everything before
// the first "\" at index 1 or later of what is left is removed too.
int strip_recycler_prefix(std::string_view folder, std::string& target);

}  // namespace kestrova::restore
