// $FILE_NAME and $STANDARD_INFORMATION copies and the conversion of NTFS names.
#include "ntfs/file_name.hpp"
#include "ntfs/mft_state.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;

// Writes each code unit through test::put_u16 at byte 2*i, so n units make 2n bytes, the layout
// convert_name is handed together with a unit count.
bytes utf16(const std::u16string& s) {
    bytes b(2 * s.size());
    for (std::size_t i = 0; i < s.size(); ++i) test::put_u16(b, 2 * i, static_cast<std::uint16_t>(s[i]));
    return b;
}

TEST(FileNameValue, LoadsTheFixedPart) {
    // The parent reference carries 0xBEEF in its top 16 bits and record 0x1234 below; bytes 8 and
    // 48 are then overwritten so creation time and real size have known values to check against.
    bytes v = test::file_name_value(0xBEEF000000001234ull, u"x", 3, 0x10000020, 0x01D0000000000042ull);
    test::put_u64(v, 8, 11);
    test::put_u64(v, 48, 4242);
    MftState mft;
    ASSERT_EQ(load_file_name(mft, v), 1);
    const file_name_value& f = mft.file_name_copy;
    EXPECT_EQ(f.parent_record(), 0x1234u) << "the sequence number in the top 16 bits is dropped";
    EXPECT_EQ(f.creation_time(), 11u);
    EXPECT_EQ(f.last_access_time(), 0x01D0000000000042ull);
    EXPECT_EQ(f.real_size(), 4242u);
    EXPECT_EQ(f.flags(), 0x10000020u);
    EXPECT_TRUE(f.has_folder_index());
    EXPECT_EQ(f.name_length(), 1);
    EXPECT_EQ(f.name_space(), 3);
}

TEST(FileNameValue, RecordNumberKeepsFortyEightBits) {
    // The low 48 bits are all ones and the top bits are 0x0007, so parent_record must mask to
    // exactly 0xFFFFFFFFFFFF; a narrower mask or a shift would show here.
    const bytes v = test::file_name_value(0x0007FFFFFFFFFFFFull, u"", 1);
    MftState mft;
    load_file_name(mft, v);
    EXPECT_EQ(mft.file_name_copy.parent_record(), 0xFFFFFFFFFFFFull);
    EXPECT_FALSE(mft.file_name_copy.has_folder_index());
}

TEST(FileNameValue, ShortValueReadsAsZeros) {
    const bytes v = test::file_name_value(5, u"abc", 1);
    MftState mft;
    // Filling the copy with 0xEE first proves that bytes past the 60 supplied are zeroed rather
    // than left over: the parent at bytes 0–7 survives, while name length and name space, further
    // on, read 0.
    mft.file_name_copy.raw.fill(std::byte{0xEE});
    load_file_name(mft, std::span<const std::byte>(v).first(60));
    EXPECT_EQ(mft.file_name_copy.parent_record(), 5u);
    EXPECT_EQ(mft.file_name_copy.name_length(), 0);
    EXPECT_EQ(mft.file_name_copy.name_space(), 0);
}

TEST(StandardInfo, LoadsTimesAndAttributes) {
    // 0x26 includes the file_attribute_system bit, as the last check asserts; offset 24 is
    // overwritten so last access differs from creation time.
    bytes v = test::standard_info_value(0x01C0000000000001ull, 0x26);
    test::put_u64(v, 24, 77);
    MftState mft;
    ASSERT_EQ(load_standard_info(mft, v), 1);
    EXPECT_EQ(mft.standard_info_copy.creation_time(), 0x01C0000000000001ull);
    EXPECT_EQ(mft.standard_info_copy.last_access_time(), 77u);
    EXPECT_EQ(mft.standard_info_copy.attributes(), 0x26u);
    EXPECT_NE(mft.standard_info_copy.attributes() & file_attribute_system, 0u);
}

struct conversion_case {
    const char* name;
    std::u16string units;
    std::string expected;
};

class ConvertName : public testing::TestWithParam<conversion_case> {};

TEST_P(ConvertName, UnitByUnit) {
    const conversion_case& c = GetParam();
    MftState mft;
    // Starting from a non-empty string shows that success replaces the output instead of appending
    // to it.
    std::string out = "previous";
    ASSERT_EQ(convert_name(mft, utf16(c.units), c.units.size(), out), 1);
    EXPECT_EQ(out, c.expected);
}

// Each case maps one UTF-16 unit to at most one byte: Latin-1 units pass through, others go to an
// ANSI byte, a best-fit letter or '_', a surrogate pair gives two '_', and a zero unit ends the
// name.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertName,
                         testing::Values(conversion_case{"Ascii", u"Report.txt", "Report.txt"},
                                         conversion_case{"LatinOneIsTheByteItself", u"caf\u00e9", "caf\xe9"},
                                         conversion_case{"UnitFFIsTheByteItself", u"\u00ff", "\xff"},
                                         conversion_case{"EuroSignToItsAnsiByte", u"\u20ac5",
                                                         "\x80"
                                                         "5"},
                                         conversion_case{"BestFitToTheBaseLetter", u"\u0101b", "ab"},
                                         conversion_case{"UnrepresentableBecomesUnderscore", u"\u4e2d.txt", "_.txt"},
                                         conversion_case{"SurrogatesOneUnitAtATime", u"\U0001F600", "__"},
                                         conversion_case{"EmbeddedZeroCutsTheName", std::u16string(u"ab\0cd", 5), "ab"},
                                         conversion_case{"EmptyName", u"", ""}),
                         [](const testing::TestParamInfo<conversion_case>& info) {
                             return std::string(info.param.name);
                         });

// 256 units is the most accepted; at 257 convert_name returns 0 and leaves the output as it was.
TEST(ConvertName, LengthLimitIs256Units) {
    MftState mft;
    const std::u16string at_limit(256, u'a');
    std::string out;
    ASSERT_EQ(convert_name(mft, utf16(at_limit), at_limit.size(), out), 1);
    EXPECT_EQ(out, std::string(256, 'a'));

    const std::u16string over(257, u'b');
    out = "untouched";
    EXPECT_EQ(convert_name(mft, utf16(over), over.size(), out), 0);
    EXPECT_EQ(out, "untouched");
}

TEST(ConvertName, NameRunningPastTheBufferIsRejected) {
    MftState mft;
    const bytes name = utf16(u"abcdef");
    std::string out = "untouched";
    // Seven units asked for, six present (and an odd byte count).
    EXPECT_EQ(convert_name(mft, name, 7, out), 0);
    EXPECT_EQ(out, "untouched");
    // Eleven bytes hold only five and a half units, so asking for six is refused, just as asking
    // for seven was.
    EXPECT_EQ(convert_name(mft, std::span<const std::byte>(name).first(11), 6, out), 0);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(convert_name(mft, name, 6, out), 1);
    EXPECT_EQ(out, "abcdef");
}

}  // namespace
}  // namespace kestrova
