/*
 * Tests an LZNT1 compression-unit decoder and its helpers. The areas covered are the fill written
 * after bad data, round trips through a test encoder, how a copy token splits length from
 * distance, byte-by-byte overlapping copies, chunk headers and sequences, where the input ends,
 * malformed and corrupt chunks, the caller's limit, whole-unit output, the unit size from volume
 * geometry, and copying a unit's overlap into a range. unit_model builds a stored unit chunk by
 * chunk and, alongside it, the plain bytes the unit should decode to. decompress runs
 * decompress_unit into a buffer pre-set to 0xCC so unwritten bytes stand out. same_bytes compares
 * outputs and reports the first differing offset in hex.
 */
#include "recovery/lznt1.hpp"

#include "lznt1_encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace kestrova;
using kestrova::test::lznt1_chunk_builder;
using kestrova::test::lznt1_mode;
using bytes = std::vector<std::byte>;

namespace {

// One byte per char with no terminator, so the result's size equals the string's size.
bytes text(std::string_view s) {
    bytes b(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) b[i] = static_cast<std::byte>(s[i]);
    return b;
}

// Deterministic for a given seed: equal seeds always give equal bytes, so a failing case repeats
// exactly. Only the low 8 bits of each mt19937 draw are kept.
bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    bytes b(n);
    for (auto& v : b) v = static_cast<std::byte>(gen() & 0xFF);
    return b;
}

// Takes the left side by value and appends to that copy, so chains such as `stored_ + chunk` leave
// both operands unchanged.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Little-endian, low byte first: le16(0x3005) gives {0x05, 0x30}, the order a chunk header has in
// the unit.
bytes le16(std::uint16_t v) { return {static_cast<std::byte>(v & 0xFF), static_cast<std::byte>(v >> 8)}; }

// `valid` followed by the fill up to `unit_size` bytes: the text while more than 14 bytes
// remain, then zeros. (The counts themselves are pinned by the Lznt1Fill table.)
bytes with_fill(bytes valid, std::size_t unit_size) {
    while (unit_size - valid.size() > 14) valid = valid + text("unrecoverable");
    // At most 14 bytes are left here and they become zeros. For example, unit_size 27 from empty
    // gets one text (14 left, not more than 14), then 14 zeros. unit_size 28 gets two texts (26
    // bytes), then 2 zeros.
    valid.resize(unit_size, std::byte{0});
    return valid;
}

// Shows up to 8 bytes before `at` and 7 after, with the byte at `at` in brackets, so a failure
// message gives local context rather than the whole unit.
std::string hex_around(std::span<const std::byte> b, std::size_t at) {
    std::string s;
    // Clamps at the buffer start so `at - 8` cannot wrap around for offsets below 8.
    const std::size_t from = at >= 8 ? at - 8 : 0;
    for (std::size_t i = from; i < std::min(b.size(), at + 8); ++i) {
        char buf[8];
        // "[xx]" plus its terminator is 5 chars, so the 8-byte buffer is always enough for one
        // byte.
        std::snprintf(buf, sizeof buf, i == at ? "[%02x]" : " %02x", std::to_integer<unsigned>(b[i]));
        s += buf;
    }
    return s;
}

// Equal bytes, or the first difference with both sides in hex.
::testing::AssertionResult same_bytes(std::span<const std::byte> actual, std::span<const std::byte> expected) {
    // Walks only the common prefix first, so a differing byte inside the shared length is reported
    // before any size mismatch.
    const std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure() << "first difference at offset " << i << "\n  actual:  "
                                                 << hex_around(actual, i) << "\n  expected:" << hex_around(expected, i);
    // Reached only when the shorter side is a prefix of the longer, e.g. a decoder that stopped
    // early with correct bytes so far.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes differ: " << actual.size() << " vs " << expected.size();
    return ::testing::AssertionSuccess();
}

// Readable parameters in failure messages: the case name where there is one.
template <class T>
    requires requires(const T& c) { c.name; }
// gtest's printer finds this through argument-dependent lookup for any parameter struct here with
// a `name` member, so failures show the case name instead of a raw byte dump.
void PrintTo(const T& c, std::ostream* os) {
    *os << c.name;
}

// Holds the whole unit buffer, including bytes the decoder never wrote. produced() narrows it to
// the prefix the decoder reports having produced.
struct run {
    bytes out;
    lznt1_result result;
    std::span<const std::byte> produced() const { return std::span(out).first(result.produced); }
};

// Decompresses into a unit buffer pre-set to 0xCC, so bytes the decoder did not write show.
run decompress(const bytes& unit, std::size_t unit_size, std::uint64_t limit = lznt1_no_limit) {
    // Pre-set to 0xCC so any byte the decoder leaves untouched differs from both text and zero
    // fill.
    run r{bytes(unit_size, std::byte{0xCC}), {}};
    // The limit defaults to lznt1_no_limit, so tests that do not pass one decode every chunk up to
    // a zero header or the input end.
    r.result = decompress_unit(unit, r.out, limit);
    return r;
}

// Builds a unit chunk by chunk and, beside it, the bytes it stands for, by copying the way
// the format defines it (byte by byte from `distance` back).
class unit_model {
public:
    // Each literal goes both into the current chunk and into the expected plain bytes, keeping the
    // two in step.
    unit_model& lit(std::uint8_t v) {
        chunk_.literal(v);
        plain_.push_back(static_cast<std::byte>(v));
        return *this;
    }
    unit_model& lits(const bytes& values) {
        for (auto v : values) lit(std::to_integer<std::uint8_t>(v));
        return *this;
    }
    // The builder encodes the token with the split its own position needs, and replay extends the
    // expected output the same way.
    unit_model& copy(std::size_t distance, std::size_t length) {
        chunk_.copy(distance, length);
        return replay(distance, length);
    }
    // A token encoded here from the given length-bit count, independent of the builder's own.
    unit_model& token(std::size_t length_bits, std::size_t distance, std::size_t length) {
        // Packs the fields by hand: ((distance - 1) << length_bits) | (length - 3). With 12 length
        // bits, distance 16 and length 2052, this gives 0xF801.
        chunk_.raw_token(static_cast<std::uint16_t>(((distance - 1) << length_bits) | (length - 3)));
        return replay(distance, length);
    }
    // Moves the finished chunk into the unit and starts a fresh builder, so the next chunk's
    // position j begins at 0 while plain_ keeps the earlier output for long-distance copies.
    unit_model& end_chunk() {
        stored_ = stored_ + chunk_.chunk();
        chunk_ = lznt1_chunk_builder{};
        return *this;
    }
    // Any builder chunk still open must be ended first. The raw chunk is appended to stored_ at
    // once, but earlier literals are already in plain_, so the two orders would otherwise diverge.
    unit_model& stored_chunk(const bytes& raw4096) {
        stored_ = stored_ + kestrova::test::lznt1_raw_chunk(false, raw4096);
        plain_ = plain_ + raw4096;
        return *this;
    }
    // Bytes the model does not decode: a hand-made chunk (with what it yields) or padding.
    unit_model& append(const bytes& b, const bytes& yields = {}) {
        stored_ = stored_ + b;
        plain_ = plain_ + yields;
        return *this;
    }
    // The output of the open chunk so far, which is the position j that chooses a token's
    // length/distance split.
    std::size_t chunk_produced() const { return chunk_.produced(); }
    const bytes& stored() const { return stored_; }
    const bytes& plain() const { return plain_; }

private:
    // Copies one byte at a time from `distance` back, so a copy longer than its distance repeats
    // itself. After 'A', distance 1 with length 3 gives "AAA". The distance must not exceed
    // plain_.size(), or the index wraps.
    unit_model& replay(std::size_t distance, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) plain_.push_back(plain_[plain_.size() - distance]);
        return *this;
    }
    lznt1_chunk_builder chunk_;
    bytes stored_;
    bytes plain_;
};

// ---------------------------------------------------------------------------------------
// The fill

struct fill_case {
    const char* name;
    std::size_t unit_size;
    // Where the fill starts. It may be past unit_size, and then nothing is written.
    std::size_t from;
    std::size_t texts;  // whole fill texts written from `from`
};

class Lznt1Fill : public ::testing::TestWithParam<fill_case> {};

TEST_P(Lznt1Fill, WritesTextWhileMoreThanFourteenBytesRemainThenZeros) {
    const auto& c = GetParam();
    // Pre-set so that bytes before `from` that were wrongly written show up as non-0xCC.
    bytes out(c.unit_size, std::byte{0xCC});
    lznt1_fill(out, c.from);

    // Clamped for cases such as FromPastEnd, where from is 150 and the unit has only 100 bytes.
    const std::size_t start = std::min(c.from, c.unit_size);
    for (std::size_t i = 0; i < start; ++i) ASSERT_EQ(out[i], std::byte{0xCC}) << "touched before start at " << i;
    std::size_t at = start;
    // Each text is the 13 bytes of "unrecoverable", laid end to end from the start.
    for (std::size_t k = 0; k < c.texts; ++k, at += 13)
        ASSERT_TRUE(same_bytes(std::span(out).subspan(at, 13), text("unrecoverable"))) << "text " << k;
    for (; at < c.unit_size; ++at) ASSERT_EQ(out[at], std::byte{0}) << "tail byte at " << at;
}

// Examples: WholeUnit writes 314 texts (4082 bytes), leaving 14 zeros. FromMiddle has 15 bytes
// left, so it writes one text and 2 zeros. FromMiddleFourteen has 14 left, so it writes only
// zeros.
INSTANTIATE_TEST_SUITE_P(
    Rule, Lznt1Fill,
    ::testing::Values(fill_case{"Empty", 0, 0, 0}, fill_case{"ThirteenLeft", 13, 0, 0},
                      fill_case{"FourteenLeft", 14, 0, 0}, fill_case{"FifteenLeft", 15, 0, 1},
                      fill_case{"TwentySevenLeftKeepsFourteen", 27, 0, 1}, fill_case{"TwentyEightLeft", 28, 0, 2},
                      fill_case{"FromMiddle", 100, 85, 1}, fill_case{"FromMiddleFourteen", 100, 86, 0},
                      fill_case{"FromEnd", 100, 100, 0}, fill_case{"FromPastEnd", 100, 150, 0},
                      fill_case{"WholeUnit", 4096, 0, 314}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Round trips through the test encoder

enum class content { random, text, runs, mixed };

// Appends whole pieces until the size reaches n, then cuts to exactly n. The last word or run may
// be partial, and a fixed seed always gives the same content.
bytes make_content(content kind, std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    bytes b;
    b.reserve(n);
    // Short repeated words give the encoder matches at many distances.
    const std::string words[] = {"recovery ", "cluster ", "the ", "NTFS ", "deleted ", "file\r\n", "0123 "};
    while (b.size() < n) {
        switch (kind) {
            case content::random:
                b.push_back(static_cast<std::byte>(gen() & 0xFF));
                break;
            case content::text:
                for (char ch : words[gen() % std::size(words)]) b.push_back(static_cast<std::byte>(ch));
                break;
            case content::runs:
                // Runs of 1 to 300 copies of one byte. Runs longer than 18 need several tokens or
                // an overlapping copy.
                b.insert(b.end(), 1 + gen() % 300, static_cast<std::byte>(gen() & 0xFF));
                break;
            case content::mixed:
                if (gen() % 2) {
                    for (char ch : words[gen() % std::size(words)]) b.push_back(static_cast<std::byte>(ch));
                } else {
                    b.push_back(static_cast<std::byte>(gen() & 0xFF));
                }
                break;
        }
    }
    b.resize(n);
    return b;
}

// Stores `plain` as a unit of `unit_size` bytes the way a volume holds it: the chunks, a zero
// header, zeros to the next whole 512-byte cluster; a unit that would not save a cluster is
// stored as it is.
bytes store_unit(const bytes& plain, std::size_t unit_size, lznt1_mode mode) {
    bytes stored = kestrova::test::lznt1_compress(plain, mode, true);
    stored.push_back(std::byte{0});  // the zero header's one data byte
    // Rounds up to whole 512-byte clusters, for example 700 bytes become 1024.
    stored.resize((stored.size() + 511) / 512 * 512, std::byte{0});
    // Compressed data that would fill the unit anyway, such as 65536 random bytes, is replaced by
    // the plain bytes zero-padded to unit_size, as a volume stores an uncompressed unit.
    if (stored.size() >= unit_size) {
        stored = plain;
        stored.resize(unit_size, std::byte{0});
    }
    return stored;
}

struct round_trip_case {
    content kind;
    std::size_t size;
    lznt1_mode mode;
};
void PrintTo(const round_trip_case& c, std::ostream* os) { *os << static_cast<int>(c.kind) << "/" << c.size << "/" << static_cast<int>(c.mode); }

// Indexes name arrays by enum value, so each array's order must follow its enum's declaration
// order.
std::string round_trip_name(const ::testing::TestParamInfo<round_trip_case>& info) {
    const char* kinds[] = {"Random", "Text", "Runs", "Mixed"};
    const char* modes[] = {"Auto", "Compressed", "Literals", "Stored"};
    return std::string(kinds[static_cast<int>(info.param.kind)]) + std::to_string(info.param.size) +
           modes[static_cast<int>(info.param.mode)];
}

class Lznt1RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(Lznt1RoundTrip, UnitDecodesToThePlainBytes) {
    constexpr std::size_t unit_size = 65536;
    const auto& c = GetParam();
    const bytes plain = make_content(c.kind, c.size, static_cast<std::uint32_t>(c.size * 7 + 1));
    const bytes stored = store_unit(plain, unit_size, c.mode);

    bytes out(unit_size, std::byte{0xCC});
    // The third argument is the plain size. The result may be longer than plain, for example a
    // whole stored unit is returned at full size, hence ASSERT_GE.
    const unit_output u = make_unit_output(stored, out, plain.size());
    EXPECT_EQ(u.status, lznt1_status::complete);
    ASSERT_GE(u.bytes.size(), plain.size());
    EXPECT_TRUE(same_bytes(u.bytes.first(plain.size()), plain));

    // Without a limit every chunk is read; the zero header then ends the unit.
    if (stored.size() < unit_size) {
        const run all = decompress(stored, unit_size);
        EXPECT_EQ(all.result.status, lznt1_status::complete);
        ASSERT_GE(all.result.produced, plain.size());
        EXPECT_TRUE(same_bytes(all.produced().first(plain.size()), plain));
        // Only stored chunks carry padding (to 4096 bytes); compressed ones end with the data.
        if (c.mode == lznt1_mode::compressed_only || c.mode == lznt1_mode::literals_only) {
            EXPECT_EQ(all.result.produced, plain.size());
        }
    }
}

// There are 60 automatic cases (4 kinds by 15 sizes), plus 6 compressed-only, 4 literals-only and
// 3 stored cases. Sizes near 4096 test chunk boundaries, and 65536 fills the unit.
std::vector<round_trip_case> round_trip_cases() {
    std::vector<round_trip_case> v;
    for (auto kind : {content::random, content::text, content::runs, content::mixed})
        for (std::size_t size : {1, 2, 3, 15, 16, 17, 100, 4095, 4096, 4097, 8192, 12345, 40000, 65535, 65536})
            v.push_back({kind, size, lznt1_mode::automatic});
    for (auto kind : {content::text, content::runs})
        for (std::size_t size : {4096, 20000, 65536}) v.push_back({kind, size, lznt1_mode::compressed_only});
    // 3640 literals and their tag bytes are the most one chunk can hold.
    for (std::size_t size : {1, 8, 9, 3640}) v.push_back({content::random, size, lznt1_mode::literals_only});
    for (std::size_t size : {1, 4096, 5000}) v.push_back({content::text, size, lznt1_mode::stored});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Encoder, Lznt1RoundTrip, ::testing::ValuesIn(round_trip_cases()), round_trip_name);

TEST(Lznt1Encoder, CompressibleDataReallyUsesCopyTokens) {
    // Guards the round trips above against an encoder that silently emits only literals.
    const bytes plain = make_content(content::text, 4096, 5);
    const bytes chunk = kestrova::test::lznt1_compress_chunk(plain);
    // Bit 7 of the header's high byte (bit 15 of the header) marks a compressed chunk. A chunk
    // stored verbatim would leave it clear.
    EXPECT_NE(std::to_integer<unsigned>(chunk[1]) & 0x80, 0U);
    EXPECT_LT(chunk.size(), plain.size() / 2);
}

// ---------------------------------------------------------------------------------------
// Copy tokens

// A token at output position j, with its length field in `length_bits` bits. Distance and
// length use the top bit of their fields, so reading the split one bit off either way
// decodes a different copy.
struct split_case {
    // The output position within the chunk where the token sits.
    std::size_t j;
    // The length field's width that position j should use, from 12 for j up to 16 down to 4 for j
    // above 2048.
    std::size_t length_bits;
};
void PrintTo(const split_case& c, std::ostream* os) { *os << "j=" << c.j << " length bits " << c.length_bits; }

class Lznt1Split : public ::testing::TestWithParam<split_case> {};

TEST_P(Lznt1Split, TokenUsesTheLengthDistanceSplitOfItsPosition) {
    const auto& c = GetParam();
    unit_model m;
    // Earlier output in the unit, so that the largest distance is in reach at every j.
    m.stored_chunk(random_bytes(4096, 99));
    // j bytes of this chunk: literals as far as they fit, then copies of them.
    const bytes prefix = random_bytes(std::min<std::size_t>(c.j, 2048), static_cast<std::uint32_t>(c.j));
    m.lits(prefix);
    // Copies are at most 18 long, the largest length a 4-bit field allows, so the builder can
    // encode each one whatever split applies at its position. Their distances stay within the
    // 2048-byte prefix.
    for (std::size_t n = 1; m.chunk_produced() < c.j; ++n) {
        const std::size_t left = c.j - m.chunk_produced();
        // Copies need at least 3 bytes, so one or two remaining bytes become literals.
        if (left < 3) {
            m.lit(0x5A);
        } else {
            m.copy(1 + (n * 97) % 2048, std::min<std::size_t>(18, left));
        }
    }
    ASSERT_EQ(m.chunk_produced(), c.j);

    // distance - 1 sets every bit of the distance field, and length - 3 sets the field's top and
    // bottom bits. At 12 length bits the token is 0xF801: read as 11 length bits it would give
    // length 4 at distance 32 instead of 2052 at 16.
    const std::size_t distance = std::size_t{1} << (16 - c.length_bits);
    const std::size_t length = 3 + ((std::size_t{1} << (c.length_bits - 1)) | 1);
    // The literal after the token moves if the decoder reads the wrong length, so a split error
    // also shows as a misplaced 0xEE.
    m.token(c.length_bits, distance, length).lit(0xEE).end_chunk();

    // There is no zero header, and the unit ends where the input does, which still counts as
    // complete.
    const run r = decompress(m.stored(), 65536);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(r.produced(), m.plain()));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, Lznt1Split,
                         ::testing::Values(split_case{1, 12}, split_case{16, 12}, split_case{17, 11},
                                           split_case{32, 11}, split_case{33, 10}, split_case{64, 10},
                                           split_case{65, 9}, split_case{128, 9}, split_case{129, 8},
                                           split_case{256, 8}, split_case{257, 7}, split_case{512, 7},
                                           split_case{513, 6}, split_case{1024, 6}, split_case{1025, 5},
                                           split_case{2048, 5}, split_case{2049, 4}, split_case{4000, 4}),
                         [](const auto& info) { return "J" + std::to_string(info.param.j); });

struct overlap_case {
    const char* name;
    const char* seed;
    std::size_t distance;
    std::size_t length;
    const char* expected;
};

class Lznt1Overlap : public ::testing::TestWithParam<overlap_case> {};

TEST_P(Lznt1Overlap, CopiesByteByByteSoShortDistancesRepeat) {
    const auto& c = GetParam();
    unit_model m;
    // For example, LongerThanSource copies 12 bytes from 5 back after "hello" and gives 17 bytes.
    // FromMiddle starts 4 back at 'c' and gives "cde".
    m.lits(text(c.seed)).copy(c.distance, c.length).end_chunk();
    const run r = decompress(m.stored(), 4096);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(r.produced(), text(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Copies, Lznt1Overlap,
    ::testing::Values(overlap_case{"RunOfA", "A", 1, 9, "AAAAAAAAAA"},
                      overlap_case{"Pair", "ab", 2, 7, "ababababa"},
                      overlap_case{"ExactRepeat", "abc", 3, 3, "abcabc"},
                      overlap_case{"LongerThanSource", "hello", 5, 12, "hellohellohellohe"},
                      overlap_case{"FromMiddle", "abcdef", 4, 3, "abcdefcde"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lznt1, RunOfOneByteAcrossAWholeChunk) {
    unit_model m;
    // 1 literal plus a 4095-byte copy fills the 4096 bytes of one chunk exactly.
    m.lit('A').copy(1, 4095).end_chunk();
    const run r = decompress(m.stored(), 4096);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(r.produced(), bytes(4096, std::byte{'A'})));
}

// ---------------------------------------------------------------------------------------
// Chunk headers and chunk sequences

struct header_case {
    bool compressed;
    std::uint16_t signature;  // bits 12-14
};
void PrintTo(const header_case& c, std::ostream* os) { *os << (c.compressed ? "compressed" : "stored") << " signature " << c.signature; }

class Lznt1HeaderBits : public ::testing::TestWithParam<header_case> {};

TEST_P(Lznt1HeaderBits, BitsTwelveToFourteenAreNotExamined) {
    const auto& c = GetParam();
    const bytes plain = random_bytes(4096, 3);
    bytes stored;
    bytes expected;
    if (c.compressed) {
        lznt1_chunk_builder b;
        // Copying 12 bytes from 6 back after "header" repeats it twice, which gives the 18 bytes
        // expected below.
        b.literals(text("header")).copy(6, 12);
        stored = b.chunk(c.signature);
        expected = text("headerheaderheader");
    } else {
        stored = kestrova::test::lznt1_raw_chunk(false, plain, c.signature);
        expected = plain;
    }
    // A zero header and its data byte follow, so the unit ends right after the chunk under test.
    const run r = decompress(stored + le16(0) + bytes(1), 8192);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(r.produced(), expected));
}

std::vector<header_case> header_cases() {
    std::vector<header_case> v;
    // Two chunk kinds by 8 signature values give 16 cases.
    for (bool compressed : {false, true})
        for (std::uint16_t signature = 0; signature < 8; ++signature) v.push_back({compressed, signature});
    return v;
}

INSTANTIATE_TEST_SUITE_P(AllSignatures, Lznt1HeaderBits, ::testing::ValuesIn(header_cases()),
                         [](const auto& info) {
                             return std::string(info.param.compressed ? "Compressed" : "Stored") +
                                    std::to_string(info.param.signature);
                         });

TEST(Lznt1, StoredChunkIsCopiedAndTheNextChunkFollowsIt) {
    const bytes raw = random_bytes(4096, 11);
    unit_model m;
    // A zero header follows the compressed chunk. The 10 bytes added below include its data byte
    // and trailing bytes that must stay unread.
    m.stored_chunk(raw).lits(text("after")).copy(5, 5).end_chunk().append(le16(0));
    const run r = decompress(m.stored() + bytes(10), 16384);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(r.produced(), raw + text("afterafter")));
}

TEST(Lznt1, CompressedBitWithFullLengthIsACompressedChunk) {
    // 4096 data bytes under a compressed header: decoded, not copied.
    lznt1_chunk_builder b;
    // 3640 items need 455 tag bytes. 3639 literals plus 455 tags plus the 2-byte token make
    // exactly 4096 data bytes, and the output is 3639 + 18 = 3657 bytes.
    for (int i = 0; i < 3639; ++i) b.literal('x');  // 3639 + 455 tag bytes
    b.copy(1, 18);
    ASSERT_EQ(b.data().size(), 4096U);
    const run r = decompress(b.chunk(), 8192);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(r.produced(), bytes(b.produced(), std::byte{'x'})));
}

TEST(Lznt1, ShortChunksFollowEachOtherWithoutPadding) {
    unit_model m;
    m.lits(random_bytes(100, 1)).end_chunk();
    // At unit position 140, distance 60 starts at position 80, so 20 bytes come from the first
    // chunk's output.
    m.lits(random_bytes(40, 3)).copy(60, 10).end_chunk();  // reaches back into the first chunk's output
    m.stored_chunk(random_bytes(4096, 2));
    m.lits(text("end")).end_chunk().append(le16(0)).append(bytes(1));
    const run r = decompress(m.stored(), 65536);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    // 100 from the first chunk, 40 + 10 from the second, 4096 stored and 3 from the last.
    EXPECT_EQ(r.result.produced, 100U + 50U + 4096U + 3U);
    EXPECT_TRUE(same_bytes(r.produced(), m.plain()));
}

// Where the input ends decides between stop and fill.
struct end_case {
    const char* name;
    bytes after;  // what follows the one valid chunk
    lznt1_status status;
};

class Lznt1End : public ::testing::TestWithParam<end_case> {};

TEST_P(Lznt1End, InputEndAndZeroHeader) {
    const auto& c = GetParam();
    unit_model m;
    // "data" copied 8 from 4 back gives "datadatadata", the 12 valid bytes that come before any
    // fill.
    m.lits(text("data")).copy(4, 8).end_chunk();
    const run r = decompress(m.stored() + c.after, 1024);
    EXPECT_EQ(r.result.status, c.status);
    // A complete unit is checked only over its produced bytes. A filled unit is checked over the
    // whole buffer, valid bytes plus fill.
    if (c.status == lznt1_status::complete) {
        EXPECT_TRUE(same_bytes(r.produced(), m.plain()));
    } else {
        EXPECT_TRUE(same_bytes(r.out, with_fill(m.plain(), 1024)));
    }
}

// One leftover byte, or a zero-length header with any flag or signature bits, ends the unit as
// complete. A header whose data runs past the input leads to fill.
INSTANTIATE_TEST_SUITE_P(
    Rules, Lznt1End,
    ::testing::Values(end_case{"ChunkEndsAtInputEnd", {}, lznt1_status::complete},
                      end_case{"OneByteAfterLastChunk", bytes(1, std::byte{0x55}), lznt1_status::complete},
                      end_case{"ZeroHeaderAndItsDataByte", bytes(3), lznt1_status::complete},
                      end_case{"ZeroHeaderThenAnythingUnread", bytes{{}, {}, {}, std::byte{0x05}, std::byte{0x30}},
                               lznt1_status::complete},
                      end_case{"CompressedZeroHeader", le16(0x8000) + bytes(1), lznt1_status::complete},
                      end_case{"SignedZeroHeader", le16(0xB000) + bytes(1), lznt1_status::complete},
                      // The zero header's data byte would lie past the input.
                      end_case{"ZeroHeaderAsLastTwoBytes", bytes(2), lznt1_status::filled},
                      end_case{"NextChunkCutShort", le16(0xB010) + bytes(5, std::byte{0x41}), lznt1_status::filled},
                      end_case{"StoredChunkCutShort", le16(0x3FFF) + bytes(4000, std::byte{0x41}),
                               lznt1_status::filled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lznt1, TooLittleInputForAHeaderIsAllFill) {
    // Zero or one byte cannot hold a two-byte header, so the whole 100-byte unit is fill: 7 texts
    // (91 bytes) and 9 zeros.
    for (std::size_t n : {0, 1}) {
        const run r = decompress(bytes(n, std::byte{0x00}), 100);
        EXPECT_EQ(r.result.status, lznt1_status::filled) << n;
        EXPECT_EQ(r.result.produced, 100U) << n;
        EXPECT_TRUE(same_bytes(r.out, with_fill({}, 100))) << n;
    }
}

// ---------------------------------------------------------------------------------------
// Malformed and corrupt data

class Lznt1Malformed : public ::testing::TestWithParam<std::uint16_t> {};

// None of these headers is a valid stored chunk, since the compressed bit is clear and the size
// field is not all ones. From the bad header on, every input byte, header included, is copied
// verbatim, followed by fill.
TEST_P(Lznt1Malformed, RestOfInputAppearsVerbatimThenFill) {
    unit_model m;
    m.lits(text("Hello")).end_chunk();
    const bytes rest = le16(GetParam()) + random_bytes(300, 4);
    const run r = decompress(m.stored() + rest, 4096);
    EXPECT_EQ(r.result.status, lznt1_status::filled);
    EXPECT_EQ(r.result.produced, 4096U);
    // 5 bytes of "Hello", then the 2 header bytes and 300 random bytes as they are, then fill up
    // to 4096.
    EXPECT_TRUE(same_bytes(r.out, with_fill(text("Hello") + rest, 4096)));
}

INSTANTIATE_TEST_SUITE_P(Headers, Lznt1Malformed,
                         ::testing::Values(0x3001, 0x3005, 0x37FF, 0x3FFE, 0x0001, 0x7ABC),
                         [](const auto& info) {
                             char buf[16];
                             std::snprintf(buf, sizeof buf, "H%04X", info.param);
                             return std::string(buf);
                         });

// 40 valid bytes, 2 header bytes and the first 22 random bytes exactly reach 64, so nothing is
// left for fill.
TEST(Lznt1, MalformedRestIsCutAtTheUnitEnd) {
    unit_model m;
    m.lits(random_bytes(40, 5)).end_chunk();
    const bytes rest = le16(0x3005) + random_bytes(100, 6);
    const run r = decompress(m.stored() + rest, 64);
    EXPECT_EQ(r.result.status, lznt1_status::filled);
    EXPECT_EQ(r.result.produced, 64U);
    const bytes all = m.plain() + rest;
    EXPECT_TRUE(same_bytes(r.out, std::span(all).first(64)));
}

// A valid first chunk, then a corrupt one that yields `kept` before the fault; the fill
// begins behind those bytes. A valid chunk behind the corrupt one must not be reached.
struct corrupt_case {
    const char* name;
    std::function<bytes()> chunk;
    bytes kept;
};

class Lznt1Corrupt : public ::testing::TestWithParam<corrupt_case> {};

TEST_P(Lznt1Corrupt, FillStartsWhereTheChunksOutputEnds) {
    constexpr std::size_t unit_size = 16384;
    const auto& c = GetParam();
    unit_model m;
    m.lits(text("Hello, world")).end_chunk();
    m.append(c.chunk());
    // The "never" chunk and zero header come after the corrupt chunk. They only appear in the
    // output if decoding wrongly continues past the fault.
    m.lits(text("never")).end_chunk().append(le16(0) + bytes(1));

    const run r = decompress(m.stored(), unit_size);
    EXPECT_EQ(r.result.status, lznt1_status::filled);
    EXPECT_EQ(r.result.produced, unit_size);
    EXPECT_TRUE(same_bytes(r.out, with_fill(text("Hello, world") + c.kept, unit_size)));
}

// A chunk whose data ends with a tag byte: the builder never writes one, so add it by hand.
bytes with_trailing_tag(const bytes& literals) {
    // Only literals, so the tag bytes the builder writes all have free bits. The one added
    // afterwards has no items behind it.
    lznt1_chunk_builder b;
    b.literals(literals);
    bytes data = b.data();
    data.push_back(std::byte{0x00});
    return kestrova::test::lznt1_raw_chunk(true, data);
}

// A token at j = 0 is corrupt even though 12 bytes of earlier output exist. MoreThan4096ThenAnItem
// keeps the 4099 bytes, since only the item after the 4096-byte point is at fault.
INSTANTIATE_TEST_SUITE_P(
    Chunks, Lznt1Corrupt,
    ::testing::Values(
        corrupt_case{"TokenAsFirstItem",
                     [] { return lznt1_chunk_builder{}.raw_token(0x0002).literals(text("abc")).chunk(); }, {}},
        // 12 bytes of the first chunk and 2 of this one lie before the token: distance 15 is one too far.
        corrupt_case{"DistanceBeforeUnitStart",
                     [] { return lznt1_chunk_builder{}.literals(text("ab")).copy(15, 3).literals(text("zz")).chunk(); },
                     text("ab")},
        corrupt_case{"TagByteIsChunksLastByte", [] { return with_trailing_tag(text("12345678")); }, text("12345678")},
        corrupt_case{"MoreThan4096ThenAnItem",
                     [] { return lznt1_chunk_builder{}.literal('A').copy(1, 4098).literal('B').chunk(); },
                     bytes(4099, std::byte{'A'})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lznt1, TokenCutByTheInputEndFills) {
    // The chunk's last data byte starts a token and nothing follows it in the unit.
    lznt1_chunk_builder b;
    b.literals(text("xy"));
    bytes data = b.data();
    // Bit 0 is 'x' and bit 1 is 'y', so setting bit 2 turns the next data byte into a token.
    data[0] |= std::byte{0x04};       // third item: a token
    data.push_back(std::byte{0x10});  // its first byte only
    const bytes stored = lznt1_chunk_builder{}.literals(text("ok")).chunk() + kestrova::test::lznt1_raw_chunk(true, data);
    // "ok" and "xy" are decoded, and the one-byte token has no second byte in the unit, so fill
    // follows "okxy".
    const run r = decompress(stored, 256);
    EXPECT_EQ(r.result.status, lznt1_status::filled);
    EXPECT_TRUE(same_bytes(r.out, with_fill(text("okxy"), 256)));
}

TEST(Lznt1, ChunkProducingMoreThan4096WithNoItemBehindIsAccepted) {
    unit_model m;
    // 1 + 4098 = 4099 bytes with no item after the copy. The three trailing zero bytes are a zero
    // header and its data byte.
    m.lit('A').copy(1, 4098).end_chunk().append(bytes(3));
    const run r = decompress(m.stored(), 8192);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    EXPECT_EQ(r.result.produced, 4099U);
}

TEST(Lznt1, TokenMayTakeItsSecondByteFromBehindTheChunk) {
    // The chunk's last data byte starts a token; the next header's first byte completes it.
    // The next chunk still starts behind the chunk's data.
    lznt1_chunk_builder b;
    b.literals(text("abcd"));
    bytes data = b.data();
    data[0] |= std::byte{0x10};  // fifth item: a token
    // At j = 4 the split has 12 length bits. 0x0003 gives length 3 + 3 = 6 and distance 0 + 1 = 1,
    // so 'd' repeats six times.
    data.push_back(std::byte{0x03});  // low byte: length 6 at 12 length bits; the high byte is 0x00
    // The zero header's first byte doubles as the token's high byte. The header is still read as
    // the next chunk, so the unit ends complete.
    const bytes stored = kestrova::test::lznt1_raw_chunk(true, data) + le16(0) + bytes(1);
    const run r = decompress(stored, 256);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(r.produced(), text("abcddddddd")));
}

TEST(Lznt1, CopyRunningIntoTheUnitEndFills) {
    unit_model m;
    // 101 bytes are wanted from a 64-byte unit. The copy stops at the unit end and no room is left
    // for fill text.
    m.lit('A').copy(1, 100).lit('B').end_chunk();
    const run r = decompress(m.stored(), 64);
    EXPECT_EQ(r.result.status, lznt1_status::filled);
    EXPECT_EQ(r.result.produced, 64U);
    EXPECT_TRUE(same_bytes(r.out, bytes(64, std::byte{'A'})));
}

TEST(Lznt1, LiteralWithTheUnitFullFills) {
    unit_model m;
    m.lits(text("123456789")).end_chunk();
    // The ninth literal has no room, so the status is filled with only 8 bytes written.
    const run r = decompress(m.stored(), 8);
    EXPECT_EQ(r.result.status, lznt1_status::filled);
    EXPECT_TRUE(same_bytes(r.out, text("12345678")));
}

TEST(Lznt1, TokenReachingIntoAnEarlierChunkIsValid) {
    // Distance 16 at j = 2 lies before this chunk but inside the unit's output.
    unit_model m;
    m.lits(text("0123456789ABCDEF")).end_chunk();
    // At unit position 18, distance 16 starts at position 2 in the first chunk, giving "2345".
    m.lits(text("xy")).copy(16, 4).end_chunk();
    const run r = decompress(m.stored() + bytes(3), 256);
    EXPECT_EQ(r.result.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(r.produced(), text("0123456789ABCDEFxy2345")));
}

TEST(Lznt1, StoredChunkThatDoesNotFitIsAnOverflow) {
    // Two chunks of 4096 expand from a few bytes; a stored chunk then needs more than U.
    unit_model m;
    // 4096 + 3001 = 7097 bytes are produced first. The stored chunk needs 4096 more, which would
    // be 11193 bytes, past the 8192-byte unit.
    m.lit('A').copy(1, 4095).end_chunk().lit('B').copy(1, 3000).end_chunk();
    m.stored_chunk(random_bytes(4096, 8));
    const run r = decompress(m.stored() + bytes(3), 8192);
    EXPECT_EQ(r.result.status, lznt1_status::overflow);
    // None of the stored chunk is copied. produced stays at the output before it.
    EXPECT_EQ(r.result.produced, 4096U + 3001U);
}

// ---------------------------------------------------------------------------------------
// The caller's limit

struct limit_case {
    const char* name;
    std::uint64_t limit;
    bool stored_second;  // the second chunk is a stored one
    lznt1_status status;
    std::size_t produced;
};

class Lznt1Limit : public ::testing::TestWithParam<limit_case> {};

TEST_P(Lznt1Limit, StopsAfterTheCompressedChunkThatReachesIt) {
    const auto& c = GetParam();
    constexpr std::size_t unit_size = 16384;
    const bytes second = random_bytes(4096, 9);
    unit_model m;
    // "first" plus a 4091-byte copy is exactly 4096 bytes. A second compressed chunk yields
    // "second" plus 4000, which is 4006 bytes.
    m.lits(text("first")).copy(5, 4091).end_chunk();
    if (c.stored_second) {
        m.stored_chunk(second);
    } else {
        m.lits(text("second")).copy(6, 4000).end_chunk();
    }
    // A token as a chunk's first item is corrupt. Reaching it turns the status into filled, so it
    // shows whether decoding stopped at the limit.
    m.append(lznt1_chunk_builder{}.raw_token(0x0002).chunk());  // corrupt: read only when decoding goes on
    m.append(bytes(3));

    const run r = decompress(m.stored(), unit_size, c.limit);
    EXPECT_EQ(r.result.status, c.status);
    EXPECT_EQ(r.result.produced, c.produced);
    // For filled cases produced is the whole unit, so only the prefix the model knows is compared.
    const std::size_t valid = std::min<std::size_t>(c.produced, m.plain().size());
    EXPECT_TRUE(same_bytes(std::span(r.out).first(valid), std::span(m.plain()).first(valid)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lznt1Limit,
    ::testing::Values(limit_case{"InsideFirstChunk", 10, false, lznt1_status::complete, 4096},
                      limit_case{"EndOfFirstChunk", 4096, false, lznt1_status::complete, 4096},
                      limit_case{"InsideSecondChunk", 5000, false, lznt1_status::complete, 4096 + 4006},
                      limit_case{"EndOfSecondChunk", 4096 + 4006, false, lznt1_status::complete, 4096 + 4006},
                      limit_case{"PastTheData", 4096 + 4007, false, lznt1_status::filled, 16384},
                      limit_case{"NoLimit", lznt1_no_limit, false, lznt1_status::filled, 16384},
                      // Only a compressed chunk ends the unit at the limit; a stored one goes on.
                      limit_case{"ReachedByStoredChunk", 5000, true, lznt1_status::filled, 16384}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Unit output and the range reader's pieces

TEST(Lznt1UnitOutput, WholeUnitStoredIsTheOutputUnchanged) {
    const bytes stored = random_bytes(8192, 12);
    bytes out(8192, std::byte{0xCC});
    const unit_output u = make_unit_output(stored, out, 100);
    EXPECT_EQ(u.status, lznt1_status::complete);
    // Same data pointer: a unit stored at full size is returned in place, not copied into out, and
    // the limit of 100 has no effect.
    EXPECT_EQ(u.bytes.data(), stored.data());
    EXPECT_EQ(u.bytes.size(), 8192U);
}

TEST(Lznt1UnitOutput, AllSparseIsUZeros) {
    bytes out(8192, std::byte{0xCC});
    // With no stored bytes, all 8192 output bytes come back as zeros.
    const unit_output u = make_unit_output({}, out);
    EXPECT_EQ(u.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(u.bytes, bytes(8192)));
}

TEST(Lznt1UnitOutput, PartlyStoredIsDecompressedWithTheLimit) {
    unit_model m;
    m.lits(text("abc")).copy(3, 4093).end_chunk().lits(text("def")).end_chunk().append(bytes(3));
    bytes stored = m.stored();
    // 4608 bytes is less than the 8192-byte unit, so this unit is decoded, not returned as it is.
    stored.resize(4096 + 512, std::byte{0});
    bytes out(8192, std::byte{0xCC});

    // The limit of 4000 is reached inside the first chunk, so decoding stops after its 4096 bytes,
    // before "def".
    const unit_output limited = make_unit_output(stored, out, 4000);
    EXPECT_EQ(limited.status, lznt1_status::complete);
    EXPECT_EQ(limited.bytes.size(), 4096U);

    const unit_output all = make_unit_output(stored, out);
    EXPECT_EQ(all.status, lznt1_status::complete);
    EXPECT_TRUE(same_bytes(all.bytes, m.plain()));
}

TEST(Lznt1UnitOutput, CorruptUnitIsFilledToU) {
    bytes out(4096, std::byte{0xCC});
    // 0x3010 is a stored header whose size field is not all ones, so the header and text appear
    // verbatim, followed by fill.
    const bytes stored = le16(0x3010) + text("raw bytes");
    const unit_output u = make_unit_output(stored, out);
    EXPECT_EQ(u.status, lznt1_status::filled);
    EXPECT_TRUE(same_bytes(u.bytes, with_fill(stored, 4096)));
}

struct unit_size_case {
    std::uint32_t exponent;
    std::uint32_t sectors_per_cluster;
    std::uint32_t bytes_per_sector;
    std::optional<std::uint64_t> expected;
};
void PrintTo(const unit_size_case& c, std::ostream* os) { *os << "2^" << c.exponent << " x " << c.sectors_per_cluster << " x " << c.bytes_per_sector; }

class Lznt1UnitSize : public ::testing::TestWithParam<unit_size_case> {};

TEST_P(Lznt1UnitSize, TwoToTheExponentClusters) {
    const auto& c = GetParam();
    // The result is the exponent's power of two times sectors per cluster times bytes per sector,
    // or nullopt if rejected.
    EXPECT_EQ(compression_unit_bytes(c.exponent, c.sectors_per_cluster, c.bytes_per_sector), c.expected);
}

// Exponent 7 with 128 x 4096 gives 64 MiB and is accepted, while exponent 8 with 1 x 512 (131072
// bytes) is rejected. The all-ones geometry is also rejected.
INSTANTIATE_TEST_SUITE_P(
    Geometry, Lznt1UnitSize,
    ::testing::Values(unit_size_case{0, 1, 512, 512}, unit_size_case{4, 8, 512, 65536},
                      unit_size_case{4, 1, 4096, 65536}, unit_size_case{7, 128, 4096, 64ULL << 20},
                      unit_size_case{7, 0xFFFFFFFF, 0xFFFFFFFF, std::nullopt},
                      unit_size_case{8, 1, 512, std::nullopt}, unit_size_case{0xFFFF, 1, 512, std::nullopt}));

struct overlap_range_case {
    const char* name;
    std::uint64_t unit_offset;
    std::size_t unit_size;
    std::uint64_t start;
    std::size_t dest_size;
    std::size_t copied;
    std::size_t unit_from;  // first unit byte copied
    std::size_t dest_at;    // where it lands
};

class Lznt1RangeCopy : public ::testing::TestWithParam<overlap_range_case> {};

TEST_P(Lznt1RangeCopy, CopiesOnlyTheOverlap) {
    const auto& c = GetParam();
    const bytes unit = random_bytes(c.unit_size, 13);
    bytes dest(c.dest_size, std::byte{0xCC});
    // Copies the part of the unit at [unit_offset, unit_offset + size) that overlaps [start, start
    // + dest size) into dest, and returns the byte count. Bytes of dest outside the overlap stay
    // 0xCC.
    EXPECT_EQ(copy_unit_overlap(unit, c.unit_offset, c.start, dest), c.copied);
    bytes expected(c.dest_size, std::byte{0xCC});
    std::copy_n(unit.begin() + static_cast<std::ptrdiff_t>(c.unit_from), c.copied,
                expected.begin() + static_cast<std::ptrdiff_t>(c.dest_at));
    EXPECT_TRUE(same_bytes(dest, expected));
}

// Offsets near this top value test ranges whose end does not fit in 64 bits.
constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();

// RangeStartsInUnit copies unit bytes 80 to 99 to dest 0. In NearTopOfOffsets the unit ends at top
// - 2, so only 3 bytes from top - 5 overlap, even though the range end would pass the top.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Lznt1RangeCopy,
    ::testing::Values(overlap_range_case{"UnitBefore", 0, 100, 200, 50, 0, 0, 0},
                      overlap_range_case{"UnitEndsAtStart", 100, 100, 200, 50, 0, 0, 0},
                      overlap_range_case{"UnitAfter", 300, 100, 200, 50, 0, 0, 0},
                      overlap_range_case{"UnitStartsAtRangeEnd", 250, 100, 200, 50, 0, 0, 0},
                      overlap_range_case{"RangeInsideUnit", 100, 100, 120, 50, 50, 20, 0},
                      overlap_range_case{"UnitInsideRange", 100, 100, 50, 300, 100, 0, 50},
                      overlap_range_case{"RangeStartsInUnit", 100, 100, 180, 50, 20, 80, 0},
                      overlap_range_case{"RangeEndsInUnit", 100, 100, 80, 50, 30, 0, 20},
                      overlap_range_case{"Exact", 100, 100, 100, 100, 100, 0, 0},
                      overlap_range_case{"NearTopOfOffsets", top - 10, 8, top - 5, 100, 3, 5, 0},
                      overlap_range_case{"RangeNearTop", top - 20, 10, top - 15, 15, 5, 5, 0},
                      overlap_range_case{"EmptyDest", 100, 100, 120, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
