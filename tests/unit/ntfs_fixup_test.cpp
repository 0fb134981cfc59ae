// MFT record header copies and the update sequence array (fixups).
#include "ntfs/mft_state.hpp"
#include "ntfs/record_header.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;

// A buffer of distinct, non-zero bytes with the fixup fields written in.
bytes patterned(std::size_t size, std::uint16_t offset, std::uint16_t count) {
    // Byte i is (i*7+3)&0xFF, so neighbouring bytes differ and a misplaced copy shows in the
    // comparison; the array offset goes at byte 4 and the count at byte 6, where
    // copy_record_header reads them.
    bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::byte>((i * 7 + 3) & 0xFF);
    test::put_u16(b, 4, offset);
    test::put_u16(b, 6, count);
    return b;
}

struct fixup_case {
    const char* name;
    std::size_t size;
    std::uint16_t offset;
    std::uint16_t count;
    int expected;
};

class Fixups : public testing::TestWithParam<fixup_case> {};

// Accepted: the last two bytes of stride k hold word k of the array, nothing else
// changed. Rejected: nothing changed at all.
TEST_P(Fixups, PatchesStrideEndsOrLeavesTheBufferAlone) {
    const fixup_case& c = GetParam();
    const bytes before = patterned(c.size, c.offset, c.count);
    bytes after = before;
    record_header h;
    copy_record_header(after, h);
    ASSERT_EQ(h.fixups().offset, c.offset);
    ASSERT_EQ(h.fixups().count, c.count);
    // The record size is passed explicitly here, whereas apply_fixups takes it from
    // MftState.mft_record_size.
    EXPECT_EQ(apply_fixups_sized(after, h.fixups(), c.size), c.expected);
    if (c.expected == 0) {
        EXPECT_EQ(after, before);
        return;
    }
    bytes expected = before;
    // Word 0 of the array is the update sequence number itself; words 1 to count-1 go to the last
    // two bytes of each 512-byte stride. With offset 48 and count 3, bytes 50–51 land at 510–511
    // and bytes 52–53 at 1022–1023.
    for (std::size_t k = 1; k < c.count; ++k) {
        expected[k * 512 - 2] = before[c.offset + 2 * k];
        expected[k * 512 - 1] = before[c.offset + 2 * k + 1];
    }
    EXPECT_EQ(after, expected);
}

// Together the cases bound the header: count must be at least 1 and count-1 strides must fit (1024
// takes 3, 4096 takes 9, 65536 takes 129), the array must start below 512 and end within the
// record (508+4 fits 512, 510+4 does not), and a record under 512 bytes has no stride to patch.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fixups,
    testing::Values(
        fixup_case{"Count3Offset48In1024", 1024, 48, 3, 1}, fixup_case{"Count4In1024TooMany", 1024, 48, 4, 0},
        fixup_case{"CountZeroAlwaysFails", 1024, 48, 0, 0}, fixup_case{"CountOneChangesNothing", 1024, 48, 1, 1},
        fixup_case{"Offset512Rejected", 1024, 512, 2, 0}, fixup_case{"Offset511Accepted", 1024, 511, 1, 1},
        fixup_case{"ArrayRunsPast512ByteRecord", 512, 510, 2, 0}, fixup_case{"ArrayEndsAtRecordEnd", 512, 508, 2, 1},
        fixup_case{"IndexBlock4096Count9", 4096, 40, 9, 1}, fixup_case{"IndexBlock4096Count10", 4096, 40, 10, 0},
        fixup_case{"RecordBelowOneStride", 256, 48, 2, 0}, fixup_case{"LargestRecord", 65536, 48, 129, 1}),
    [](const testing::TestParamInfo<fixup_case>& info) { return std::string(info.param.name); });

// An all-zero header reads as count 0, which is always rejected.
TEST(Fixups, ZeroFilledRecordIsRejected) {
    MftState mft;
    mft.mft_record_size = 1024;
    bytes rec(1024);
    record_header h;
    copy_record_header(rec, h);
    EXPECT_EQ(apply_fixups(mft, rec, h), 0);
}

TEST(Fixups, TornSectorIsStillPatched) {
    // The stride ends do not hold the update sequence number: accepted all the same.
    test::mft_record r;
    r.attributes.push_back(test::resident_attribute(0x80, bytes(300, std::byte{0x5A})));
    bytes disk = r.build();
    // The saved word from the array is written back over 0x1234 without first being compared with
    // the update sequence number.
    test::put_u16(disk, 1022, 0x1234);  // torn second sector
    MftState mft;
    mft.mft_record_size = 1024;
    record_header h;
    copy_record_header(disk, h);
    ASSERT_EQ(apply_fixups(mft, disk, h), 1);
    EXPECT_EQ(disk, r.logical()) << "the stride ends must be restored from the array";
}

TEST(Fixups, RecordShorterThanRecordSizeIsRejected) {
    test::mft_record r;
    bytes disk = r.build();
    MftState mft;
    mft.mft_record_size = 2048;  // the buffer holds only 1024
    record_header h;
    copy_record_header(disk, h);
    const bytes before = disk;
    // The size check comes before any patching, so a rejected buffer is left unchanged.
    EXPECT_EQ(apply_fixups(mft, disk, h), 0);
    EXPECT_EQ(disk, before);
}

// 65536 bytes is 128 strides, so the array needs 129 words; the ASSERT_NE shows that build()
// really altered the stride ends, so the round trip checks something.
TEST(Fixups, BuiltRecordsOfEverySizeRoundTrip) {
    for (std::uint32_t size : {512u, 1024u, 4096u, 65536u}) {
        test::mft_record r;
        r.size = size;
        r.attributes.push_back(test::resident_attribute(0x80, bytes(size / 2, std::byte{0x77})));
        bytes disk = r.build();
        ASSERT_NE(disk, r.logical()) << size;
        MftState mft;
        mft.mft_record_size = size;
        record_header h;
        copy_record_header(disk, h);
        ASSERT_EQ(apply_fixups(mft, disk, h), 1) << size;
        EXPECT_EQ(disk, r.logical()) << size;
    }
}

// The fields sit at fixed little-endian offsets from 4 through 41; the 0xFFFF at 42 must not leak
// into any accessor.
TEST(RecordHeader, CopiesTheFortyTwoByteHeader) {
    bytes rec(1024);
    test::put_u16(rec, 4, 48);
    test::put_u16(rec, 6, 3);
    test::put_u64(rec, 8, 0x0102030405060708ull);
    test::put_u16(rec, 16, 9);
    test::put_u16(rec, 18, 2);
    test::put_u16(rec, 20, 56);
    test::put_u16(rec, 22, 0x0003);
    test::put_u32(rec, 24, 400);
    test::put_u32(rec, 28, 1024);
    test::put_u64(rec, 32, 0x0001000000000024ull);
    test::put_u16(rec, 40, 7);
    test::put_u16(rec, 42, 0xFFFF);  // beyond the copy
    record_header h;
    ASSERT_EQ(copy_record_header(rec, h), 1);
    EXPECT_EQ(h.fixups().offset, 48);
    EXPECT_EQ(h.fixups().count, 3);
    EXPECT_EQ(h.log_sequence_number(), 0x0102030405060708ull);
    EXPECT_EQ(h.sequence_number(), 9);
    EXPECT_EQ(h.link_count(), 2);
    EXPECT_EQ(h.first_attribute(), 56);
    EXPECT_EQ(h.flags(), 0x0003);
    EXPECT_EQ(h.bytes_in_use(), 400u);
    EXPECT_EQ(h.bytes_allocated(), 1024u);
    EXPECT_EQ(h.base_record(), 0x0001000000000024ull);
    EXPECT_EQ(h.next_attribute_id(), 7);
}

TEST(RecordHeader, ShortBufferReadsAsZeros) {
    // With only 21 bytes of 0xFF, the copy keeps what exists and zeroes the rest, overwriting the
    // 0xEE fill.
    bytes rec(21, std::byte{0xFF});
    record_header h;
    h.raw.fill(std::byte{0xEE});
    ASSERT_EQ(copy_record_header(rec, h), 1);
    EXPECT_EQ(h.first_attribute(), 0x00FF);  // byte 20 present, byte 21 missing
    EXPECT_EQ(h.flags(), 0);
    EXPECT_EQ(h.next_attribute_id(), 0);
}

// An index block keeps its array offset and count at 4 and 6, as a record does, then the VCN at 16
// and the node header at 24; 40+2*9 = 58 fits, and 4096 bytes hold 8 strides, so count 9 is
// accepted.
TEST(IndexHeader, CopiesFixupFieldsAndNodeHeader) {
    bytes block(4096);
    test::put_u16(block, 4, 40);
    test::put_u16(block, 6, 9);
    test::put_u64(block, 16, 3);
    test::put_u32(block, 24, 40);
    test::put_u32(block, 28, 1000);
    test::put_u32(block, 32, 0xDEADBEEF);  // beyond the 32 bytes
    index_header h;
    ASSERT_EQ(copy_index_header(block, h), 1);
    EXPECT_EQ(h.fixups().offset, 40);
    EXPECT_EQ(h.fixups().count, 9);
    EXPECT_EQ(h.vcn(), 3u);
    EXPECT_EQ(h.entries_offset(), 40u);
    EXPECT_EQ(h.used_size(), 1000u);
    EXPECT_EQ(apply_fixups_sized(block, h, block.size()), 1);
}

}  // namespace
}  // namespace kestrova
