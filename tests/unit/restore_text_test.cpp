// Text helpers of the System Restore pass.
#include "restore/restore_text.hpp"

#include <gtest/gtest.h>

namespace kestrova::restore {
namespace {

TEST(RestoreText, EscapedUtf16KeepsUnitsWithoutZeroBytes) {
    // Each unit is written as its two little-endian bytes with every zero byte turned into 0x1B:
    // 'A' gives 41 1B, U+00E9 gives E9 1B, U+4E2D gives 2D 4E.
    const std::string e = escape_utf16(u"A\u00E9\u4E2D");
    EXPECT_EQ(e, std::string("A\x1B\xE9\x1B\x2D\x4E", 6));
    EXPECT_EQ(e.find('\0'), std::string::npos);
    EXPECT_EQ(unescape_utf16(e), u"A\u00E9\u4E2D");
    // Ends at the first 0x0000 unit and after 147 units.
    EXPECT_EQ(unescape_utf16(escape_utf16(std::u16string(u"ab\0cd", 5))), u"ab");
    // 400 units come back cut to escaped_max_units.
    EXPECT_EQ(unescape_utf16(escape_utf16(std::u16string(400, u'x'))).size(), escaped_max_units);
    // An odd last byte is no unit.
    EXPECT_EQ(unescape_utf16(std::string("A\x1B" "B", 3)), u"A");
}

TEST(RestoreText, Utf16ToAnsiConvertsUnitByUnit) {
    EXPECT_EQ(utf16_to_ansi(u"Caf\u00E9"), "Caf\xE9");
    EXPECT_EQ(utf16_to_ansi(u"\u0101b"), "ab");       // best fit
    EXPECT_EQ(utf16_to_ansi(u"\u4E2D.txt"), "_.txt");  // default character
    EXPECT_EQ(utf16_to_ansi(u"\u20AC"), "\x80");       // 1252 euro
    // Conversion stops at the first zero unit.
    EXPECT_EQ(utf16_to_ansi(std::u16string(u"ab\0cd", 5)), "ab");
    // The second argument caps the number of units converted.
    EXPECT_EQ(utf16_to_ansi(u"abcdef", 3), "abc");
    EXPECT_EQ(utf16_to_ansi(u""), "");
}

TEST(RestoreText, PathComponents) {
    struct row {
        const char* path;
        std::size_t k;
        const char* text;
        bool found;
    };
    // Components are counted from 1 after the leading backslash; k 0, a component past the end or
    // an empty one between two backslashes is not found and leaves text empty; a last component
    // needs no closing backslash.
    const row rows[] = {
        {"\\RECYCLER\\S-1-5\\Dc3\\sub\\", 1, "RECYCLER", true},
        {"\\RECYCLER\\S-1-5\\Dc3\\sub\\", 2, "S-1-5", true},
        {"\\RECYCLER\\S-1-5\\Dc3\\sub\\", 4, "sub", true},
        {"\\RECYCLER\\S-1-5\\Dc3\\sub\\", 5, "", false},
        {"\\RECYCLED\\", 2, "", false},
        {"\\a\\b", 2, "b", true},
        {"\\a\\\\b\\", 2, "", false},
        {"", 1, "", false},
        {"\\x\\", 0, "", false},
    };
    for (const row& r : rows) {
        std::string text, upper;
        EXPECT_EQ(path_component(r.path, r.k, text, upper), r.found) << r.path << " " << r.k;
        EXPECT_EQ(text, r.text) << r.path << " " << r.k;
    }
    std::string text, upper;
    path_component("\\Recycled\\x", 1, text, upper);
    EXPECT_EQ(text, "Recycled");
    // upper holds the same component in capitals.
    EXPECT_EQ(upper, "RECYCLED");
}

TEST(RestoreText, StripRecycleBinPrefixes) {
    std::string t = "\\Docs\\proj";
    // The prefix up to and including the "Dc3" component is dropped and the rest appended to t:
    // two components for RECYCLED, three with the SID for RECYCLER.
    EXPECT_EQ(strip_recycled_prefix("\\RECYCLED\\Dc3\\sub\\", t), 1);
    EXPECT_EQ(t, "\\Docs\\proj\\sub\\");
    t = "\\Docs\\proj";
    EXPECT_EQ(strip_recycler_prefix("\\RECYCLER\\S-1-5-21-1004\\Dc3\\sub\\", t), 1);
    EXPECT_EQ(t, "\\Docs\\proj\\sub\\");
    // No "\" where one must be: nothing changes.
    t = "x";
    EXPECT_EQ(strip_recycled_prefix("\\RECYCLED\\", t), 0);
    EXPECT_EQ(strip_recycled_prefix("\\RECYCLED\\Dc3", t), 0);
    EXPECT_EQ(strip_recycler_prefix("\\RECYCLER\\S-1-5", t), 0);
    EXPECT_EQ(strip_recycler_prefix("\\RECYCLER\\S-1-5\\Dc3", t), 0);
    EXPECT_EQ(t, "x");
}

}  // namespace
}  // namespace kestrova::restore
