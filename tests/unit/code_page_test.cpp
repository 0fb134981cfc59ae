/*
 * Checks the platform code-page conversions against fixed tables and loops over every value:
 * single bytes of Windows-1252 and code page 437 to and from UTF-16, best-fit UTF-16 to 1252,
 * byte-wise conversion between the two code pages, upper-casing in 437, UTF-8 to and from UTF-16
 * and to 1252, and cutting UTF-8 to a byte width. Results are compared through hex() or hex16(),
 * so a failure prints unit values rather than raw bytes. Each parameter struct has a PrintTo
 * overload, which gtest finds by argument-dependent lookup and uses to name the failing case.
 */
#include "platform/code_page.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace kp = kestrova::platform;

namespace {

// Each value is cast to char, so only values 0-255 keep their meaning. This lets a test write a
// byte such as 0x00 or 0xE9 as a number, with no escape sequence.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Each byte becomes two uppercase hex digits and a space; for example "A" followed by byte 0xE9
// gives "41 E9 ". The unsigned char cast keeps a negative char from being printed as a wide value.
std::string hex(std::string_view s) {
    std::string out;
    // Three characters plus the terminating NUL; a byte never needs more than two digits, so
    // snprintf never truncates here.
    char buf[4];
    for (char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(c));
        out += buf;
    }
    return out;
}

std::string hex16(std::u16string_view s) {
    std::string out;
    // Four hex digits, a space and the NUL; a char16_t never needs more than four digits.
    char buf[6];
    for (char16_t c : s) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Byte -> UTF-16 tables.

struct byte_unit {
    unsigned byte;
    char16_t unit;
};

void PrintTo(const byte_unit& c, std::ostream* os) {
    *os << std::hex << "0x" << c.byte << " / U+" << static_cast<unsigned>(c.unit);
}

class AnsiDecode : public ::testing::TestWithParam<byte_unit> {};

// Tests both directions for the one byte: the decoded unit must match, and encoding that unit back
// must give exactly the one-byte string.
TEST_P(AnsiDecode, ByteToUnitAndBack) {
    const auto c = GetParam();
    EXPECT_EQ(static_cast<unsigned>(kp::ansi_to_utf16(static_cast<unsigned char>(c.byte))),
              static_cast<unsigned>(c.unit));
    EXPECT_EQ(hex(kp::wide_char_to_ansi(c.unit)), hex(bytes({c.byte})));
}

INSTANTIATE_TEST_SUITE_P(
    Windows1252, AnsiDecode,
    ::testing::Values(byte_unit{0x00, 0x0000}, byte_unit{0x41, u'A'}, byte_unit{0x7F, 0x007F},
                      byte_unit{0xE9, 0x00E9}, byte_unit{0x80, 0x20AC}, byte_unit{0x82, 0x201A},
                      byte_unit{0x83, 0x0192}, byte_unit{0x8A, 0x0160}, byte_unit{0x8C, 0x0152},
                      byte_unit{0x8E, 0x017D}, byte_unit{0x95, 0x2022}, byte_unit{0x99, 0x2122},
                      byte_unit{0x9F, 0x0178}, byte_unit{0xA0, 0x00A0}, byte_unit{0xFF, 0x00FF},
                      // The five bytes 1252 leaves undefined are their C1 controls.
                      byte_unit{0x81, 0x0081}, byte_unit{0x8D, 0x008D}, byte_unit{0x8F, 0x008F},
                      byte_unit{0x90, 0x0090}, byte_unit{0x9D, 0x009D}));

class OemDecode : public ::testing::TestWithParam<byte_unit> {};

// The same two-way check against the code page 437 tables.
TEST_P(OemDecode, ByteToUnitAndBack) {
    const auto c = GetParam();
    EXPECT_EQ(static_cast<unsigned>(kp::oem_to_utf16(static_cast<unsigned char>(c.byte))),
              static_cast<unsigned>(c.unit));
    EXPECT_EQ(hex(kp::wide_char_to_oem(c.unit)), hex(bytes({c.byte})));
}

INSTANTIATE_TEST_SUITE_P(
    CodePage437, OemDecode,
    ::testing::Values(byte_unit{0x01, 0x0001}, byte_unit{0x1F, 0x001F}, byte_unit{0x41, u'A'},
                      byte_unit{0x7F, 0x007F}, byte_unit{0x80, 0x00C7}, byte_unit{0x81, 0x00FC},
                      byte_unit{0x82, 0x00E9}, byte_unit{0x90, 0x00C9}, byte_unit{0x9E, 0x20A7},
                      byte_unit{0x9F, 0x0192}, byte_unit{0xA9, 0x2310}, byte_unit{0xB3, 0x2502},
                      byte_unit{0xC4, 0x2500}, byte_unit{0xDB, 0x2588}, byte_unit{0xE0, 0x03B1},
                      byte_unit{0xE1, 0x00DF}, byte_unit{0xE6, 0x00B5}, byte_unit{0xF9, 0x2219},
                      byte_unit{0xFA, 0x00B7}, byte_unit{0xFB, 0x221A}, byte_unit{0xFE, 0x25A0},
                      byte_unit{0xFF, 0x00A0}));

// Every byte of each code page has its own unit, and the unit converts back to it.
TEST(CodePageTables, EveryAnsiByteRoundTripsThroughUtf16) {
    // insert().second is false when a unit is already present, so a byte that decodes to the unit
    // of an earlier byte fails. Together with the way back, this shows the 256-entry table is
    // one-to-one.
    std::set<char16_t> seen;
    for (unsigned b = 0; b < 256; ++b) {
        const char16_t u = kp::ansi_to_utf16(static_cast<unsigned char>(b));
        EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " shares its unit";
        EXPECT_EQ(hex(kp::wide_char_to_ansi(u)), hex(bytes({b}))) << "byte " << b;
    }
    // The whole-string path must agree with the per-unit one. The string begins with U+0000, so an
    // embedded NUL has to pass through too.
    std::u16string all;
    std::string raw;
    for (unsigned b = 0; b < 256; ++b) {
        all.push_back(kp::ansi_to_utf16(static_cast<unsigned char>(b)));
        raw.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(hex(kp::utf16_to_ansi(all)), hex(raw));
}

TEST(CodePageTables, EveryOemByteRoundTripsThroughUtf16) {
    std::set<char16_t> seen;
    for (unsigned b = 0; b < 256; ++b) {
        const char16_t u = kp::oem_to_utf16(static_cast<unsigned char>(b));
        EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " shares its unit";
        EXPECT_EQ(hex(kp::wide_char_to_oem(u)), hex(bytes({b}))) << "byte " << b;
    }
}

// Round-trips all 256 bytes through UTF-8 and then checks the UTF-8 against the per-byte UTF-16
// table, so the ANSI-to-UTF-8 path cannot drift from ansi_to_utf16.
TEST(CodePageTables, EveryAnsiByteRoundTripsThroughUtf8) {
    std::string raw;
    for (unsigned b = 0; b < 256; ++b) raw.push_back(static_cast<char>(b));
    const std::string utf8 = kp::ansi_to_utf8(raw);
    EXPECT_EQ(hex(kp::utf8_to_ansi(utf8)), hex(raw));
    // The UTF-8 text is well formed and carries the same units as the UTF-16 table.
    std::u16string expected;
    for (unsigned char c : raw) expected.push_back(kp::ansi_to_utf16(c));
    EXPECT_EQ(hex16(kp::utf8_to_utf16(utf8)), hex16(expected));
}

// ---------------------------------------------------------------------------
// UTF-16 -> ANSI best fit.

struct unit_text {
    char16_t unit;
    std::string expected;
};

void PrintTo(const unit_text& c, std::ostream* os) {
    *os << std::hex << "U+" << static_cast<unsigned>(c.unit);
}

class WideToAnsi : public ::testing::TestWithParam<unit_text> {};

// The single-unit function and the string function must give the same bytes for the same unit.
TEST_P(WideToAnsi, Converts) {
    const auto& c = GetParam();
    EXPECT_EQ(hex(kp::wide_char_to_ansi(c.unit)), hex(c.expected));
    EXPECT_EQ(hex(kp::utf16_to_ansi(std::u16string(1, c.unit))), hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    BestFit, WideToAnsi,
    ::testing::Values(
        // Latin Extended-A and -B, Latin Extended Additional: base letter.
        unit_text{0x0101, "a"}, unit_text{0x0100, "A"}, unit_text{0x0107, "c"},
        unit_text{0x010C, "C"}, unit_text{0x0119, "e"}, unit_text{0x0141, "L"},
        unit_text{0x0142, "l"}, unit_text{0x0110, "D"}, unit_text{0x0111, "d"},
        unit_text{0x0126, "H"}, unit_text{0x0127, "h"}, unit_text{0x0166, "T"},
        unit_text{0x0167, "t"}, unit_text{0x0131, "i"}, unit_text{0x0138, "k"},
        unit_text{0x0151, "o"}, unit_text{0x0171, "u"}, unit_text{0x015F, "s"},
        unit_text{0x017C, "z"}, unit_text{0x0180, "b"}, unit_text{0x01B5, "Z"},
        unit_text{0x01D6, "u"}, unit_text{0x01FA, "A"}, unit_text{0x0219, "s"},
        unit_text{0x1EA1, "a"}, unit_text{0x1EC7, "e"}, unit_text{0x1EF9, "y"},
        // Exact 1252 characters above 0xFF keep their byte.
        unit_text{0x0160, "\x8A"}, unit_text{0x0161, "\x9A"}, unit_text{0x0178, "\x9F"},
        unit_text{0x2013, "\x96"}, unit_text{0x20AC, "\x80"},
        // Glyphs of code page 437.
        unit_text{0x2500, "-"}, unit_text{0x03B1, "a"},
        // No 1252 form: the default character.
        unit_text{0x4E2D, "_"}, unit_text{0x0410, "_"}, unit_text{0x05D0, "_"},
        unit_text{0x1E9E, "_"}, unit_text{0xD800, "_"}, unit_text{0xDBFF, "_"},
        unit_text{0xDC00, "_"}, unit_text{0xDFFF, "_"}, unit_text{0xFFFD, "_"},
        unit_text{0xFFFF, "_"}));

TEST(Utf16ToAnsi, ConvertsUnitByUnit) {
    // The literal is split after \xF3 because a hex escape would otherwise swallow the following
    // "d" as another hex digit.
    EXPECT_EQ(kp::utf16_to_ansi(u"\u0141\u00F3d\u017A"), "L\xF3" "dz");
    EXPECT_EQ(kp::utf16_to_ansi(u"a\u4E2Db"), "a_b");
    // A surrogate pair is two units, each without a 1252 form.
    EXPECT_EQ(kp::utf16_to_ansi(u"x\U0001F600y"), "x__y");
    // Empty input gives an empty result, not the default character.
    EXPECT_EQ(kp::utf16_to_ansi(u""), "");
}

// ---------------------------------------------------------------------------
// OemToCharA / CharToOemA.

struct byte_byte {
    unsigned from;
    unsigned to;
};

void PrintTo(const byte_byte& c, std::ostream* os) {
    *os << std::hex << "0x" << c.from << " -> 0x" << c.to;
}

class OemToAnsi : public ::testing::TestWithParam<byte_byte> {};

// Each case converts a one-byte string, so the result must also be exactly one byte.
TEST_P(OemToAnsi, Converts) {
    const auto c = GetParam();
    EXPECT_EQ(hex(kp::oem_to_ansi(bytes({c.from}))), hex(bytes({c.to})));
}

INSTANTIATE_TEST_SUITE_P(
    CodePage437, OemToAnsi,
    ::testing::Values(byte_byte{0x41, 0x41}, byte_byte{0x81, 0xFC}, byte_byte{0x82, 0xE9},
                      byte_byte{0x80, 0xC7}, byte_byte{0x90, 0xC9}, byte_byte{0x9A, 0xDC},
                      byte_byte{0x9F, 0x83}, byte_byte{0xE1, 0xDF}, byte_byte{0xFF, 0xA0},
                      // Box drawing best-fits to ASCII look-alikes (U+2500 -> "-").
                      byte_byte{0xC4, '-'}, byte_byte{0xCD, '-'}, byte_byte{0xDA, '+'},
                      byte_byte{0xC5, '+'}, byte_byte{0xB3, 0xA6},
                      // Greek and mathematical glyphs.
                      byte_byte{0xE0, 'a'}, byte_byte{0xE4, 'S'}, byte_byte{0xF9, 0xB7},
                      byte_byte{0xA9, 0xAC}));

class AnsiToOem : public ::testing::TestWithParam<byte_byte> {};

// The opposite direction. Letters that 437 lacks lose their accent, and bytes with no form in 437
// become the default character.
TEST_P(AnsiToOem, Converts) {
    const auto c = GetParam();
    EXPECT_EQ(hex(kp::ansi_to_oem(bytes({c.from}))), hex(bytes({c.to})));
}

INSTANTIATE_TEST_SUITE_P(
    CodePage437, AnsiToOem,
    ::testing::Values(byte_byte{0x41, 0x41}, byte_byte{0xE9, 0x82}, byte_byte{0xFC, 0x81},
                      byte_byte{0xC9, 0x90}, byte_byte{0xDF, 0xE1}, byte_byte{0xA0, 0xFF},
                      // Letters 437 lacks: base letter.
                      byte_byte{0xC0, 'A'}, byte_byte{0xD8, 'O'}, byte_byte{0xE3, 'a'},
                      byte_byte{0x8A, 'S'}, byte_byte{0x9F, 'Y'},
                      // No 437 form: the default character.
                      byte_byte{0x80, '_'}, byte_byte{0x81, '_'}, byte_byte{0xDE, '_'}));

class OemUpper : public ::testing::TestWithParam<byte_byte> {};

// oem_upper works on one byte; both sides are wrapped in bytes() so that a mismatch prints as hex.
TEST_P(OemUpper, UpperCaseInCodePage437) {
    const auto c = GetParam();
    EXPECT_EQ(hex(bytes({kp::oem_upper(static_cast<unsigned char>(c.from))})), hex(bytes({c.to})));
}

INSTANTIATE_TEST_SUITE_P(
    CodePage437, OemUpper,
    ::testing::Values(byte_byte{'a', 'A'}, byte_byte{'z', 'Z'}, byte_byte{'A', 'A'}, byte_byte{'~', '~'},
                      // Both cases in 437.
                      byte_byte{0x81, 0x9A}, byte_byte{0x82, 0x90}, byte_byte{0x84, 0x8E}, byte_byte{0x86, 0x8F},
                      byte_byte{0x87, 0x80}, byte_byte{0x91, 0x92}, byte_byte{0x94, 0x99}, byte_byte{0xA4, 0xA5},
                      // The capital is missing from 437: its base letter.
                      byte_byte{0x85, 'A'}, byte_byte{0x8A, 'E'}, byte_byte{0xA2, 'O'}, byte_byte{0x98, 'Y'},
                      // Capitals, and characters without a Latin capital, stay.
                      byte_byte{0x9A, 0x9A}, byte_byte{0x90, 0x90}, byte_byte{0xE1, 0xE1}, byte_byte{0xE0, 0xE0},
                      byte_byte{0xB0, 0xB0}, byte_byte{0xFF, 0xFF}));

TEST(OemAnsi, MultiByteTextsConvertBytewise) {
    EXPECT_EQ(kp::oem_to_ansi("CAF\x90.TXT"), "CAF\xC9.TXT");
    EXPECT_EQ(kp::ansi_to_oem("CAF\xC9.TXT"), "CAF\x90.TXT");
    EXPECT_EQ(kp::oem_to_ansi(""), "");
    // An embedded NUL is a byte like any other.
    EXPECT_EQ(hex(kp::oem_to_ansi(bytes({0x00, 0x81}))), hex(bytes({0x00, 0xFC})));
}

// An OEM byte whose character 1252 has exactly survives OEM -> ANSI -> OEM.
TEST(OemAnsi, ExactCharactersRoundTrip) {
    int exact = 0;
    // Every byte must map to exactly one ANSI byte. Only bytes whose ANSI result decodes to the
    // same unit as the OEM byte are counted and must return unchanged. For example 0xC4 decodes to
    // U+2500 but becomes "-", so it is skipped.
    for (unsigned b = 0; b < 256; ++b) {
        const std::string oem = bytes({b});
        const std::string ansi = kp::oem_to_ansi(oem);
        ASSERT_EQ(ansi.size(), 1u);
        if (kp::ansi_to_utf16(static_cast<unsigned char>(ansi[0])) !=
            kp::oem_to_utf16(static_cast<unsigned char>(b)))
            continue;
        ++exact;
        EXPECT_EQ(hex(kp::ansi_to_oem(ansi)), hex(oem)) << "byte " << b;
    }
    // ASCII plus the Latin letters and signs the two code pages share.
    EXPECT_GT(exact, 128 + 40);
}

// ---------------------------------------------------------------------------
// UTF-8.

struct utf8_case {
    const char* name;
    std::string utf8;
    std::string ansi;
};

// Prints only the case name, since the byte strings themselves are unreadable in a failure
// message.
void PrintTo(const utf8_case& c, std::ostream* os) { *os << c.name; }

class Utf8ToAnsi : public ::testing::TestWithParam<utf8_case> {};

TEST_P(Utf8ToAnsi, Converts) {
    const auto& c = GetParam();
    EXPECT_EQ(hex(kp::utf8_to_ansi(c.utf8)), hex(c.ansi));
}

// The "nul" case builds its strings with an explicit length of 3; built from a plain literal, the
// std::string would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToAnsi,
    ::testing::Values(
        utf8_case{"ascii", "abc.TXT", "abc.TXT"}, utf8_case{"empty", "", ""},
        utf8_case{"e_acute", "caf\xC3\xA9", "caf\xE9"}, utf8_case{"euro", "\xE2\x82\xAC", "\x80"},
        utf8_case{"best_fit", "\xC4\x81", "a"}, utf8_case{"cjk", "\xE4\xB8\xAD", "_"},
        utf8_case{"beyond_bmp", "a\xF0\x9F\x98\x80z", "a_z"},
        utf8_case{"nul", std::string("a\0b", 3), std::string("a\0b", 3)},
        // Malformed input: each bad spot becomes "_", and the next good byte survives.
        utf8_case{"stray_continuation", "a\x80z", "a_z"}, utf8_case{"invalid_byte", "\xFF", "_"},
        utf8_case{"lead_f5", "\xF5\x80", "__"}, utf8_case{"truncated_at_end", "a\xC3", "a_"},
        utf8_case{"truncated_then_ascii", "\xC3(", "_("},
        utf8_case{"truncated_three", "\xE2\x82x", "_x"},
        utf8_case{"truncated_four", "\xF0\x9F\x98", "_"},
        utf8_case{"overlong_slash", "\xC0\xAF", "__"},
        utf8_case{"overlong_three", "\xE0\x80\xAF", "___"},
        utf8_case{"surrogate", "\xED\xA0\x80", "___"},
        utf8_case{"beyond_10ffff", "\xF4\x90\x80\x80", "____"}));

struct utf_pair {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const utf_pair& c, std::ostream* os) { *os << c.name; }

// Well-formed text converts the same both ways, at every length boundary.
class Utf8Utf16 : public ::testing::TestWithParam<utf_pair> {};

// Well-formed text must give identical results in both directions, so each row serves both as a
// decoding case and as an encoding case.
TEST_P(Utf8Utf16, ConvertsBothWays) {
    const auto& c = GetParam();
    EXPECT_EQ(hex16(kp::utf8_to_utf16(c.utf8)), hex16(c.utf16));
    EXPECT_EQ(hex(kp::utf16_to_utf8(c.utf16)), hex(c.utf8));
}

// The rows sit where the UTF-8 length changes: 1 to 2 bytes at U+0080, 2 to 3 at U+0800, 3 to 4 at
// U+10000. Others sit on either side of the surrogate range (U+D7FF, U+E000), at U+FFFF and at the
// top value U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Utf8Utf16,
    ::testing::Values(utf_pair{"empty", "", u""}, utf_pair{"u007f", "\x7F", u"\u007F"},
                      utf_pair{"u0080", "\xC2\x80", u"\u0080"},
                      utf_pair{"u07ff", "\xDF\xBF", u"\u07FF"},
                      utf_pair{"u0800", "\xE0\xA0\x80", u"\u0800"},
                      utf_pair{"ud7ff", "\xED\x9F\xBF", u"\uD7FF"},
                      utf_pair{"ue000", "\xEE\x80\x80", u"\uE000"},
                      utf_pair{"uffff", "\xEF\xBF\xBF", std::u16string(1, char16_t{0xFFFF})},
                      utf_pair{"u10000", "\xF0\x90\x80\x80", u"\U00010000"},
                      utf_pair{"u1f600", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      utf_pair{"u10ffff", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                      utf_pair{"mixed", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                               u"A\u00E9\u20AC\U0001F600"}));

// A truncated sequence counts as one bad spot and gives one U+FFFD. An encoded surrogate or an
// overlong form gives one U+FFFD per byte: three and two here.
TEST(Utf8ToUtf16, MalformedInputGivesReplacementCharacters) {
    EXPECT_EQ(hex16(kp::utf8_to_utf16("\xFF")), hex16(u"\uFFFD"));
    EXPECT_EQ(hex16(kp::utf8_to_utf16("a\xE2\x82z")), hex16(u"a\uFFFDz"));
    EXPECT_EQ(hex16(kp::utf8_to_utf16("\xED\xA0\x80")), hex16(u"\uFFFD\uFFFD\uFFFD"));
    EXPECT_EQ(hex16(kp::utf8_to_utf16("\xC0\x80")), hex16(u"\uFFFD\uFFFD"));
}

TEST(Utf16ToUtf8, LoneSurrogatesGiveReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Together hi and lo are the surrogate pair of U+1F600 from the Boundaries table. The cases
    // cover a lone high, a lone low, a high followed by a non-surrogate, the pair reversed, and an
    // unpaired high before a good pair.
    const char16_t hi = 0xD83D, lo = 0xDE00;
    EXPECT_EQ(hex(kp::utf16_to_utf8(std::u16string{hi})), hex(fffd));
    EXPECT_EQ(hex(kp::utf16_to_utf8(std::u16string{lo})), hex(fffd));
    EXPECT_EQ(hex(kp::utf16_to_utf8(std::u16string{hi, u'A'})), hex(fffd + "A"));
    EXPECT_EQ(hex(kp::utf16_to_utf8(std::u16string{lo, hi})), hex(fffd + fffd));
    EXPECT_EQ(hex(kp::utf16_to_utf8(std::u16string{hi, hi, lo})), hex(fffd + "\xF0\x9F\x98\x80"));
}

// Every BMP character other than a surrogate survives UTF-16 -> UTF-8 -> UTF-16.
TEST(Utf8Utf16, EveryBmpCharacterRoundTrips) {
    // Walks all 65536 BMP values except the surrogate range. Each one must encode to 1, 2 or 3
    // bytes by its range and decode back to itself. ASSERT stops at the first failure instead of
    // reporting thousands.
    for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::u16string one(1, static_cast<char16_t>(cp));
        const std::string utf8 = kp::utf16_to_utf8(one);
        const std::size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
        ASSERT_EQ(utf8.size(), want) << "U+" << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(kp::utf8_to_utf16(utf8), one) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

}  // namespace

// Cutting UTF-8 to a byte width never leaves part of a character.
TEST(Utf8Prefix, CutsOnlyBetweenCharacters) {
    struct row {
        std::string_view text;
        std::size_t max;
        std::string_view expected;
    };
    const row rows[] = {
        {"report.txt", 6, "report"},
        {"report.txt", 67, "report.txt"},
        {"ab\xC3\xA9", 3, "ab"},                    // é cut after its first byte
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"},            // ends exactly at the cut
        {"\xE6\x97\xA5\xE6\x9C\xAC", 5, "\xE6\x97\xA5"},  // 日本 cut inside the second
        {"\xF0\x9F\x98\x80x", 3, ""},               // an emoji cut at once
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"abc", 0, ""},
    };
    // utf8_prefix must return the longest prefix of at most max bytes that ends between
    // characters. For example "ab" plus a two-byte character with max 3 would split that
    // character, so only "ab" is kept.
    for (const row& r : rows) EXPECT_EQ(kp::utf8_prefix(r.text, r.max), r.expected) << r.text << " / " << r.max;
}
