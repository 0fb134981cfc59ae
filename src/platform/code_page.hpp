#pragma once
// Code pages of the engine's text. Inside the engine names are byte strings in the
// ANSI code page (Windows-1252); 8.3 names on FAT are in the OEM code page (437).
// UTF-8 appears only at the host boundary (UI, JSON, console, created file names).
#include <string>
#include <string_view>

namespace kestrova::platform {

// Windows-1252 byte to its UTF-16 unit. The five bytes 1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value.
char16_t ansi_to_utf16(unsigned char byte);

// One UTF-16 unit to the ANSI code page as WideCharToMultiByte does with a default
// character "_": exact 1252 characters map to their byte, Latin letters with
// diacritics best-fit to their base letter (U+0101 -> "a"), anything else gives "_".
// Returns the bytes produced (one here; the engine accepts 0 to 2).
std::string wide_char_to_ansi(char16_t unit);
// The same byte, without the string.
unsigned char wide_char_to_ansi_byte(char16_t unit);

// A whole UTF-16 text, unit by unit, as above.
std::string utf16_to_ansi(std::u16string_view text);

// Code page 437 byte to its UTF-16 unit (0x81 -> U+00FC "ü").
char16_t oem_to_utf16(unsigned char byte);
// One UTF-16 unit to code page 437, exact or best fit, else "_" (one byte).
std::string wide_char_to_oem(char16_t unit);
// Upper case of a code page 437 byte: the upper case of its character in code page
// 437, exact ("ü" 0x81 -> "Ü" 0x9A) or best fit ("à" 0x85 -> "A", as the character
// "À" is missing); bytes without a Latin upper case stay as they are.
unsigned char oem_upper(unsigned char byte);
// OemToCharA: code page 437 bytes to ANSI bytes, best fit and "_" default.
std::string oem_to_ansi(std::string_view oem);
// CharToOemA: ANSI bytes to code page 437 bytes, best fit and "_" default.
std::string ansi_to_oem(std::string_view ansi);

// Host boundary.
std::string ansi_to_utf8(std::string_view ansi);
// UTF-8 to ANSI: characters without a 1252 form best-fit or become "_"; malformed UTF-8 bytes become "_".
std::string utf8_to_ansi(std::string_view utf8);
std::u16string utf8_to_utf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);
// The longest start of `utf8` of at most `max_bytes` bytes that does not end inside a
// character (for cutting names to a width without leaving half a character).
std::string_view utf8_prefix(std::string_view utf8, std::size_t max_bytes);

// A name read from the volume in UTF-16 (up to its first NUL unit) when its ANSI form
// `ansi` does not give it back exactly (characters became "_" or a best fit, or were
// dropped); empty when the ANSI form is exact, so only such names are kept twice.
std::u16string unicode_name_if_lost(std::u16string_view wide, std::string_view ansi);

}  // namespace kestrova::platform
