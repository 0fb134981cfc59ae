// The attribute walk of an MFT record (find_attribute) over byte-level records.
#include "ntfs/attribute_header.hpp"
#include "ntfs/file_name.hpp"
#include "ntfs/mft_state.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;

// Wraps a name in a resident attribute of type 0x30, with the namespace byte the choice between
// names depends on. The instance defaults to 0 because most tests do not check it.
bytes fn(const std::u16string& name, std::uint8_t name_space, std::uint16_t instance = 0) {
    return test::resident_attribute(0x30, test::file_name_value(5, name, name_space), instance);
}

// Runs find_attribute on a record given in its logical form.
struct walk {
    // Receives find_attribute's results: the position of the returned attribute, the header copy
    // of the last attribute examined, and the $FILE_NAME copy.
    MftState mft;
    bytes record;
    record_header header;

    // mft_record_size is taken from the built record, and the header is copied from the bytes. A
    // test that edits the header bytes afterwards must copy the header again.
    explicit walk(const test::mft_record& r) : record(r.logical()) {
        mft.mft_record_size = r.size;
        copy_record_header(record, header);
    }
    int find(std::uint8_t type) { return find_attribute(mft, record, header, type); }
    // Name of the $FILE_NAME found last, reloaded from the returned attribute.
    std::string found_name() {
        // Reloads from the returned position, because file_name_copy can hold a later name that
        // the walk examined but did not return.
        const std::size_t value = std::size_t{mft.attribute_position} + mft.attribute_header_copy.value_offset();
        load_file_name(mft, std::span<const std::byte>(record).subspan(value));
        std::string name;
        EXPECT_EQ(convert_name(mft, std::span<const std::byte>(record).subspan(value + 66),
                               mft.file_name_copy.name_length(), name),
                  1);
        return name;
    }
};

TEST(FindAttribute, FirstOfItsTypeInRecordOrder) {
    test::mft_record r;
    r.attributes = {test::resident_attribute(0x10, test::standard_info_value(1)),
                    test::resident_attribute(0x80, bytes(8), 3), test::resident_attribute(0x80, bytes(8), 4)};
    walk w(r);
    // There are two $DATA attributes with instances 3 and 4. Instance 3 shows the first in record
    // order wins. The next search for 0x10 shows that nothing carries over between calls.
    ASSERT_EQ(w.find(0x80), 1);
    EXPECT_EQ(w.mft.attribute_position, r.attribute_offset(1));
    EXPECT_EQ(w.mft.attribute_header_copy.type(), 0x80u);
    EXPECT_EQ(w.mft.attribute_header_copy.instance(), 3);
    ASSERT_EQ(w.find(0x10), 1);
    EXPECT_EQ(w.mft.attribute_position, r.attribute_offset(0));
    EXPECT_EQ(w.find(0x20), 0);
}

struct name_case {
    const char* name;
    // expected_index counts within names. The record's index is 1 + expected_index because a
    // $STANDARD_INFORMATION comes first.
    std::vector<std::pair<std::u16string, std::uint8_t>> names;  // in record order
    std::size_t expected_index;
};

class FileNameChoice : public testing::TestWithParam<name_case> {};

// A namespace-1 name is returned wherever it stands. Without one, the first $FILE_NAME is
// returned.
TEST_P(FileNameChoice, Win32WinsElseTheFirst) {
    const name_case& c = GetParam();
    test::mft_record r;
    r.attributes.push_back(test::resident_attribute(0x10, test::standard_info_value(1)));
    for (const auto& [n, ns] : c.names) r.attributes.push_back(fn(n, ns));
    walk w(r);
    ASSERT_EQ(w.find(0x30), 1);
    EXPECT_EQ(w.mft.attribute_position, r.attribute_offset(1 + c.expected_index));
    EXPECT_EQ(w.mft.attribute_header_copy.type(), 0x30u);
    const auto& [expected_name, expected_ns] = c.names[c.expected_index];
    EXPECT_EQ(w.found_name(), std::string(expected_name.begin(), expected_name.end()));
    EXPECT_EQ(w.mft.file_name_copy.name_space(), expected_ns);
}

INSTANTIATE_TEST_SUITE_P(
    Namespaces, FileNameChoice,
    testing::Values(name_case{"DosThenWin32", {{u"LONGFI~1.TXT", 2}, {u"Long file name.txt", 1}}, 1},
                    name_case{"Win32ThenDos", {{u"Long file name.txt", 1}, {u"LONGFI~1.TXT", 2}}, 0},
                    name_case{"PosixThenDos", {{u"posix", 0}, {u"POSIX", 2}}, 0},
                    name_case{"DosThenPosix", {{u"POSIX", 2}, {u"posix", 0}}, 0},
                    name_case{"Win32AndDosAlone", {{u"short.txt", 3}}, 0},
                    name_case{"Win32BehindTwoOthers", {{u"a", 0}, {u"B", 2}, {u"c", 1}}, 2}),
    [](const testing::TestParamInfo<name_case>& info) { return std::string(info.param.name); });

// The returned position is that of "first", but file_name_copy still holds SECOND's namespace 2.
// found_name must therefore reload the name.
TEST(FindAttribute, FallbackLeavesTheLastExaminedNameInTheCopy) {
    test::mft_record r;
    r.attributes = {fn(u"first", 0), fn(u"SECOND", 2)};
    walk w(r);
    ASSERT_EQ(w.find(0x30), 1);
    EXPECT_EQ(w.mft.attribute_position, r.attribute_offset(0));
    EXPECT_EQ(w.mft.file_name_copy.name_space(), 2) << "callers reload the returned name";
    EXPECT_EQ(w.found_name(), "first");
}

TEST(FindAttribute, ZeroLengthEndsTheWalk) {
    bytes dead = test::resident_attribute(0x40, bytes(8));
    // Sets the attribute's length field at offset 4 to zero. The walk stops there, never reaching
    // the Win32 name or the $DATA behind it, so the DOS name is returned by the fallback.
    test::put_u32(dead, 4, 0);
    test::mft_record r;
    r.attributes = {fn(u"DOSNAME", 2), dead, fn(u"Win32 name", 1), test::resident_attribute(0x80, bytes(8))};
    walk w(r);
    ASSERT_EQ(w.find(0x30), 1) << "the $FILE_NAME seen before the zero length is returned";
    EXPECT_EQ(w.found_name(), "DOSNAME");
    EXPECT_EQ(w.find(0x80), 0);
    EXPECT_EQ(w.mft.attribute_header_copy.type(), 0x40u) << "the copy holds the last attribute examined";
}

TEST(FindAttribute, EndMarkerIsWalkedPastWhenItHasALength) {
    bytes marker(16);
    // Type 0xFFFFFFFF with a length of 16 is stepped over like any attribute, so the $DATA with
    // instance 9 behind it is found.
    test::put_u32(marker, 0, 0xFFFFFFFFu);
    test::put_u32(marker, 4, 16);
    test::mft_record r;
    r.attributes = {marker, test::resident_attribute(0x80, bytes(8), 9)};
    walk w(r);
    ASSERT_EQ(w.find(0x80), 1);
    EXPECT_EQ(w.mft.attribute_header_copy.instance(), 9);
}

TEST(FindAttribute, AttributeCrossingTheRecordEndIsNotExamined) {
    // Filler so that the $DATA header starts 40 bytes before the record end.
    test::mft_record r;
    r.end_marker = false;
    // filler - 24 bytes of value plus the 24-byte resident header come to exactly filler, as the
    // assertion checks. This puts $DATA at 1024 - 40.
    const std::size_t filler = 1024 - 40 - r.first_attribute();
    bytes pad = test::resident_attribute(0x40, bytes(filler - 24));
    ASSERT_EQ(pad.size(), filler);
    r.attributes = {pad, test::resident_attribute(0x80, bytes(8))};
    walk w(r);
    // The buffer is padded to the full record, so the record size limits the walk, not the buffer
    // length.
    w.record.resize(1024);
    EXPECT_EQ(w.find(0x80), 0);
    EXPECT_EQ(w.mft.attribute_header_copy.type(), 0x40u);
}

TEST(FindAttribute, WalkStopsAtTheBufferWhenShorterThanTheRecord) {
    test::mft_record r;
    r.attributes = {test::resident_attribute(0x10, test::standard_info_value(1)),
                    test::resident_attribute(0x80, bytes(8))};
    walk w(r);
    const std::size_t data_at = r.attribute_offset(1);
    // 40 bytes from the $DATA start are not enough for the walk to examine it. After restoring the
    // full buffer, the same walk finds it.
    w.record.resize(data_at + 40);  // the $DATA header is cut off
    EXPECT_EQ(w.find(0x80), 0);
    w.record = r.logical();
    EXPECT_EQ(w.find(0x80), 1);
}

// A 64 KiB record: the position wraps past 16 bits on the second attribute unless
// it ends exactly at 0xFFFF.
struct overflow_case {
    const char* name;
    std::uint32_t filler_end;  // where the second attribute would end
    int expected;
};

class SixteenBitWalk : public testing::TestWithParam<overflow_case> {};

// The filler's length is chosen so that it ends at filler_end. At 0xFFFF the 16-bit position still
// holds and the remembered DOS name is returned. At 0x10000 the position wraps to 0, and at
// 0x10008 it wraps to 8, and both give 0.
TEST_P(SixteenBitWalk, OverflowGivesNotFoundEvenWithARememberedName) {
    const overflow_case& c = GetParam();
    test::mft_record r;
    r.size = 65536;
    r.end_marker = false;
    const bytes dos = fn(u"DOS", 2);
    bytes big(72);
    test::put_u32(big, 0, 0x40);
    const std::uint32_t start = r.first_attribute() + static_cast<std::uint32_t>(dos.size());
    test::put_u32(big, 4, c.filler_end - start);  // only the low 16 bits count
    r.attributes = {dos, big};
    walk w(r);
    EXPECT_EQ(w.find(0x30), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Boundary, SixteenBitWalk,
                         testing::Values(overflow_case{"EndsAt0xFFFF", 0xFFFF, 1},
                                         overflow_case{"EndsAt0x10000", 0x10000, 0},
                                         overflow_case{"EndsAt0x10008", 0x10008, 0}),
                         [](const testing::TestParamInfo<overflow_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(FindAttribute, LengthAboveSixteenBitsUsesTheLowHalf) {
    bytes pad = test::resident_attribute(0x40, bytes(8));
    // The length is 0x10000 + pad.size(), whose low 16 bits are pad.size(). The walk therefore
    // lands on the $DATA with instance 6.
    test::put_u32(pad, 4, 0x10000 + static_cast<std::uint32_t>(pad.size()));
    test::mft_record r;
    r.attributes = {pad, test::resident_attribute(0x80, bytes(8), 6)};
    walk w(r);
    ASSERT_EQ(w.find(0x80), 1);
    EXPECT_EQ(w.mft.attribute_header_copy.instance(), 6);
}

TEST(FindAttribute, FileNameValueOutsideTheRecordIsNotRead) {
    // A $FILE_NAME whose value offset points past the record end: the buffer is the
    // record's exact size, so any read beyond it would be caught by the sanitizer.
    bytes bad = fn(u"name", 1);
    // Offset 20 of the attribute holds the value offset, here set to 0xFFF0, past the record.
    test::put_u16(bad, 20, 0xFFF0);
    test::mft_record r;
    r.attributes = {bad};
    walk w(r);
    // The 0xCC fill would show if the copy kept old bytes. The test expects namespace 0 and parent
    // 0 instead, so the name is taken by the first-name fallback.
    w.mft.file_name_copy.raw.fill(std::byte{0xCC});
    ASSERT_EQ(w.find(0x30), 1) << "namespace reads as 0 (POSIX): found by the fallback";
    EXPECT_EQ(w.mft.attribute_position, r.attribute_offset(0));
    EXPECT_EQ(w.mft.file_name_copy.name_space(), 0);
    EXPECT_EQ(w.mft.file_name_copy.parent_record(), 0u);
}

TEST(FindAttribute, FirstAttributeOffsetBeyondTheRecordFindsNothing) {
    test::mft_record r;
    r.attributes = {test::resident_attribute(0x80, bytes(8))};
    walk w(r);
    // Writes 0xFFF8 as the record's first-attribute offset. The header is recopied, because the
    // walk reads the header copy rather than the bytes.
    test::put_u16(w.record, 20, 0xFFF8);
    copy_record_header(w.record, w.header);
    EXPECT_EQ(w.find(0x80), 0);
}

}  // namespace
}  // namespace kestrova
