// Runlist decoding: decode_run's five results, sign extension of LCN offsets, the
// first-run helpers and VCN mapping.
#include "ntfs/runlist.hpp"
#include "ntfs_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;

// Builds a byte buffer from literal values, one byte per value, so that each case can spell out a
// runlist exactly.
bytes raw(std::initializer_list<int> values) {
    bytes b;
    for (int v : values) b.push_back(static_cast<std::byte>(v));
    return b;
}

// One decode_run call: the cursor starts at position 0 with its lcn set to lcn_before, and the
// fields after that are what the cursor must hold once the call returns.
struct run_case {
    const char* name;
    bytes runlist;
    // Seeds the running LCN, because each decoded offset is added to the LCN of the run before it.
    std::int64_t lcn_before;
    int result;
    std::uint64_t length;  // expected length after the call (0xAA.. when untouched)
    std::int64_t lcn_after;
    std::size_t position_after;
};

// Written into the cursor's length before each call; finding it there afterwards shows that
// decode_run stored no length.
constexpr std::uint64_t untouched = 0xAAAAAAAAAAAAAAAAull;

class DecodeRun : public testing::TestWithParam<run_case> {};

TEST_P(DecodeRun, ResultLengthLcnAndCursor) {
    const run_case& c = GetParam();
    run_cursor cur(c.runlist);
    // Set after construction, so a case that must not store a length can be told apart from one
    // that stores 0.
    cur.length = untouched;
    cur.lcn = c.lcn_before;
    EXPECT_EQ(decode_run(cur), c.result);
    EXPECT_EQ(cur.length, c.length);
    EXPECT_EQ(cur.lcn, c.lcn_after);
    EXPECT_EQ(cur.position, c.position_after);
}

// The header byte's low nibble is the width of the length field and its high nibble the width of
// the LCN offset field, both little-endian. For example, 0x31 0x02 0x00 0x00 0x80 reads length 2
// and the three-byte offset 0x800000, which sign-extends to -0x800000, so LCN 0x900000 becomes
// 0x100000 and the cursor stands at 5. The failure cases show the order of steps: the header is
// consumed, then the length is read and stored, then the offset is checked, which is why
// OffsetWidthAboveEight leaves length 5 and position 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRun,
    testing::Values(
        run_case{"OneByteFields", raw({0x11, 0x18, 0x34, 0x00}), 0, run_decoded, 0x18, 0x34, 3},
        run_case{"NegativeOffsetMovesBack", raw({0x11, 0x10, 0xF0}), 0x34, run_decoded, 0x10, 0x24, 3},
        run_case{"PositiveTwoByteOffset", raw({0x21, 0x01, 0xFF, 0x7F}), 1, run_decoded, 1, 0x8000, 4},
        run_case{"ThreeByteOffsetSignExtends", raw({0x31, 0x02, 0x00, 0x00, 0x80}), 0x900000, run_decoded, 2, 0x100000,
                 5},
        run_case{"EightByteOffsetMinusOne", raw({0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 10,
                 run_decoded, 1, 9, 10},
        run_case{"EightByteLength", raw({0x18, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88, 0x05}), 0, run_decoded,
                 0x8807060504030201ull, 5, 10},
        run_case{"EndOfList", raw({0x00, 0x11}), 7, run_end, untouched, 7, 1},
        run_case{"EndWithOffsetNibble", raw({0x20, 0x11}), 7, run_end, untouched, 7, 1},
        run_case{"LengthWidthAboveEight", raw({0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 7, run_bad_length, untouched, 7,
                 1},
        run_case{"SparseRun", raw({0x01, 0x08, 0x11}), 0x34, run_sparse, 8, 0x34, 2},
        run_case{"OffsetWidthAboveEight", raw({0x91, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 7, run_bad_offset, 5, 7, 2},
        run_case{"NothingLeft", bytes{}, 7, run_end, untouched, 7, 0},
        run_case{"LengthFieldCutOff", raw({0x02, 0x05}), 7, run_bad_length, untouched, 7, 1},
        run_case{"OffsetFieldCutOff", raw({0x21, 0x05, 0x10}), 7, run_bad_offset, 5, 7, 2},
        run_case{"LcnWouldOverflow", raw({0x11, 0x01, 0x01}), INT64_MAX, run_bad_offset, 1, INT64_MAX, 2},
        run_case{"LcnWouldUnderflow", raw({0x11, 0x01, 0xFF}), INT64_MIN, run_bad_offset, 1, INT64_MIN, 2}),
    [](const testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

// After a run the cursor stands on the next header, so the second call reads the 0x00 header,
// reports run_end and moves past it to position 4.
TEST(DecodeRun, OneRunThenTheEnd) {
    const bytes list = raw({0x11, 0x18, 0x34, 0x00});
    run_cursor c(list);
    ASSERT_EQ(decode_run(c), run_decoded);
    EXPECT_EQ(c.length, 0x18u);
    EXPECT_EQ(c.lcn, 0x34);
    EXPECT_EQ(decode_run(c), run_end);
    EXPECT_EQ(c.position, 4u);
}

// Round trip through the test encoder: field widths from one byte up to the eight bytes that
// INT64_MIN / 4 needs, with a sparse run in between, must decode to the same lengths and to the
// running sum of the deltas.
TEST(DecodeRun, BuilderRunlistsDecodeBack) {
    const std::vector<test::run_spec> runs = {
        {3, 100}, {1, -40}, {7, std::nullopt}, {0x12345, 0x7FFFFF}, {2, -0x800000}, {0x100, INT64_MIN / 4}};
    const bytes list = test::encode_runlist(runs);
    run_cursor c(list);
    std::int64_t lcn = 0;
    for (const auto& r : runs) {
        const int rc = decode_run(c);
        ASSERT_EQ(rc, r.delta ? run_decoded : run_sparse);
        EXPECT_EQ(c.length, r.length);
        // A sparse run has no delta, so the expected LCN stays where the previous run left it.
        if (r.delta) lcn += *r.delta;
        EXPECT_EQ(c.lcn, lcn);
    }
    EXPECT_EQ(decode_run(c), run_end);
    // A position equal to the list size shows that the encoder's closing header is the last byte
    // and that it was consumed.
    EXPECT_EQ(c.position, list.size());
}

// Expected results of first_run_length and first_run_lcn for one runlist; 0 stands for every case
// that has no usable field.
struct first_run_case {
    const char* name;
    bytes runlist;
    std::uint64_t length;
    std::int64_t lcn;
};

class FirstRun : public testing::TestWithParam<first_run_case> {};

TEST_P(FirstRun, LengthAndLcn) {
    const first_run_case& c = GetParam();
    EXPECT_EQ(first_run_length(c.runlist), c.length);
    EXPECT_EQ(first_run_lcn(c.runlist), c.lcn);
}

// Fields that are cut off or too wide give 0 rather than an error. OffsetCutOff needs three offset
// bytes after the length 4 but has only two, so its LCN is 0 while its length is still read. A
// sparse first run also gives LCN 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRun,
    testing::Values(first_run_case{"Ordinary", raw({0x21, 0x02, 0x00, 0x10, 0x00}), 2, 0x1000},
                    first_run_case{"NegativeFirstLcn", raw({0x11, 0x02, 0xFE}), 2, -2},
                    first_run_case{"Sparse", raw({0x01, 0x09}), 9, 0}, first_run_case{"EndHeader", raw({0x00}), 0, 0},
                    // Only the offset field's width decides the LCN: it is read behind nine length bytes.
                    first_run_case{"LengthWidthNine", raw({0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 0, 10},
                    first_run_case{"OffsetWidthNine", raw({0x91, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 4, 0},
                    first_run_case{"OffsetCutOff", raw({0x31, 4, 1, 2}), 4, 0}, first_run_case{"Empty", bytes{}, 0, 0}),
    [](const testing::TestParamInfo<first_run_case>& info) { return std::string(info.param.name); });

// The VCN to look up and the LCN that vcn_to_lcn must return for it, where 0 means not mapped.
struct vcn_case {
    const char* name;
    std::uint64_t vcn;
    std::int64_t lcn;
};

class VcnToLcn : public testing::TestWithParam<vcn_case> {};

// Runs: 4 clusters at 100, 2 at 60, 3 at 1060, then a sparse run of 5 and 1 at 1070.
TEST_P(VcnToLcn, MapsThroughTheRuns) {
    const bytes list = test::encode_runlist({{4, 100}, {2, -40}, {3, 1000}, {5, std::nullopt}, {1, 10}});
    EXPECT_EQ(vcn_to_lcn(list, GetParam().vcn), GetParam().lcn);
}

// Within a run the LCN is the run's start plus the VCN's distance from the run's first VCN, so VCN
// 8 gives 1060 + 2. VCN 9 falls in the sparse run. VCN 14 is the single cluster stored at 1070,
// yet it also gives 0, because the lookup stops at the sparse run instead of walking on.
INSTANTIATE_TEST_SUITE_P(Cases, VcnToLcn,
                         testing::Values(vcn_case{"FirstCluster", 0, 100}, vcn_case{"EndOfFirstRun", 3, 103},
                                         vcn_case{"SecondRun", 4, 60}, vcn_case{"SecondRunEnd", 5, 61},
                                         vcn_case{"ThirdRun", 6, 1060}, vcn_case{"ThirdRunEnd", 8, 1062},
                                         vcn_case{"SparseEndsTheSearch", 9, 0}, vcn_case{"BehindTheSparseRun", 14, 0},
                                         vcn_case{"FarBeyond", 1000000, 0}),
                         [](const testing::TestParamInfo<vcn_case>& info) { return std::string(info.param.name); });

// The first run maps VCNs 0 to 3 onto LCN 0x20 onward, so VCN 2 gives 0x22.
TEST(VcnToLcn, NeedsTwoBytesBeforeEachRun) {
    const bytes list = raw({0x11, 0x04, 0x20, 0x11, 0x04});
    EXPECT_EQ(vcn_to_lcn(list, 2), 0x22);
    // Two bytes remain for the second run, but its offset field lies beyond them.
    EXPECT_EQ(vcn_to_lcn(list, 5), 0);
    // A one-byte list gives 0 even for VCN 0.
    EXPECT_EQ(vcn_to_lcn(std::span<const std::byte>(list).first(1), 0), 0);
}

TEST(VcnToLcn, OffsetIntoAHugeRunDoesNotWrap) {
    // One run of 2^63 + 5 clusters at LCN 2^62: VCN 2^63 would lie beyond INT64_MAX.
    const bytes list = test::encode_runlist({{(std::uint64_t{1} << 63) + 5, std::int64_t{1} << 62}});
    // A VCN near the start of the huge run still maps to the run's start plus 7.
    EXPECT_EQ(vcn_to_lcn(list, 7), (std::int64_t{1} << 62) + 7);
    // The sum 2^62 + 2^63 does not fit in an int64_t, so this lookup must return 0 instead of a
    // wrapped value.
    EXPECT_EQ(vcn_to_lcn(list, std::uint64_t{1} << 63), 0);
}

}  // namespace
}  // namespace kestrova
