/*
 * Checks le_reader, a little-endian reader over a byte span whose accessors give an empty
 * optional, or a given fallback, when a read would pass the span's end. One suite runs widths 1,
 * 2, 4, 6 and 8 through read_width, at the last valid offset, one past it, wrapping offsets, empty
 * spans and spans too short. Separate tests cover byte order, the signed byte read, fits, sub
 * windows, matches and chars.
 */
#include "platform/le_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

using kestrova::le_reader;

namespace {

constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

// 0x01 0x02 ... 0x10: every byte distinct, so a wrong byte order or offset shows.
std::vector<std::byte> counting_bytes(std::size_t n) {
    // The byte at offset k holds k+1, which the expected value at the last offset relies on; spans
    // stay at 16 bytes or fewer, so no value wraps.
    std::vector<std::byte> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>(i + 1);
    return b;
}

// Reads `width` bytes at `offset` through the accessor of that width; nullopt when refused.
std::optional<std::uint64_t> read_width(const le_reader& r, std::size_t width, std::size_t offset) {
    // A width without an accessor records a failure instead of a bare nullopt, which the refusal
    // checks would otherwise count as a pass.
    switch (width) {
        case 1:
            return r.u8(offset);
        case 2:
            return r.u16(offset);
        case 4:
            return r.u32(offset);
        case 6:
            return r.u48(offset);
        case 8:
            return r.u64(offset);
    }
    ADD_FAILURE() << "no accessor for width " << width;
    return std::nullopt;
}

class ReaderWidth : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReaderWidth, LastValidOffsetReadsAndOnePastIsRefused) {
    const std::size_t width = GetParam();
    const auto data = counting_bytes(16);
    const le_reader r(data);
    // For width 4 on 16 bytes, last is 12; the bytes there hold 13 to 16, so the read must give
    // 0x100F0E0D.
    const std::size_t last = data.size() - width;

    auto v = read_width(r, width, last);
    ASSERT_TRUE(v.has_value());
    // Little-endian: the lowest byte is the one at `last`.
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < width; ++i) expected |= std::uint64_t{last + 1 + i} << (8 * i);
    EXPECT_EQ(*v, expected);

    // One past the last offset and the span's size itself are both refused, and fits draws the
    // same line.
    EXPECT_FALSE(read_width(r, width, last + 1).has_value());
    EXPECT_FALSE(read_width(r, width, data.size()).has_value());
    EXPECT_TRUE(r.fits(last, width));
    EXPECT_FALSE(r.fits(last + 1, width));
}

TEST_P(ReaderWidth, OffsetsNearSizeMaxDoNotWrapAround) {
    const std::size_t width = GetParam();
    const auto data = counting_bytes(16);
    const le_reader r(data);
    // offset + width wraps to a small number for these; a naive end check would pass.
    for (std::size_t back = 0; back < 8; ++back) {
        // With width 8 and back 0, offset plus width wraps to 7, below the span's 16 bytes.
        const std::size_t offset = size_max - back;
        EXPECT_FALSE(read_width(r, width, offset).has_value()) << "offset SIZE_MAX-" << back;
        EXPECT_FALSE(r.fits(offset, width)) << "offset SIZE_MAX-" << back;
    }
}

TEST_P(ReaderWidth, EmptySpanRefusesEveryOffset) {
    const std::size_t width = GetParam();
    // A default-constructed reader and one built on an empty span must refuse alike, even at
    // offset zero.
    const le_reader empty;
    const le_reader empty_span{std::span<const std::byte>{}};
    for (std::size_t offset : {std::size_t{0}, std::size_t{1}, size_max}) {
        EXPECT_FALSE(read_width(empty, width, offset).has_value());
        EXPECT_FALSE(read_width(empty_span, width, offset).has_value());
    }
}

TEST_P(ReaderWidth, SpanShorterThanWidthRefusesOffsetZero) {
    const std::size_t width = GetParam();
    // For width 1 the span is empty, so offset zero already lies at its end.
    const auto data = counting_bytes(width - 1);
    EXPECT_FALSE(read_width(le_reader(data), width, 0).has_value());
}

INSTANTIATE_TEST_SUITE_P(Widths, ReaderWidth, ::testing::Values(1, 2, 4, 6, 8),
                         [](const auto& info) { return "bytes" + std::to_string(info.param); });

TEST(LeReader, ValuesAreAssembledLittleEndian) {
    const std::array<std::byte, 8> b{std::byte{0xEF}, std::byte{0xCD}, std::byte{0xAB}, std::byte{0x89},
                                     std::byte{0x67}, std::byte{0x45}, std::byte{0x23}, std::byte{0xF1}};
    const le_reader r(b);
    EXPECT_EQ(r.u8(0), 0xEFu);
    EXPECT_EQ(r.u16(0), 0xCDEFu);
    EXPECT_EQ(r.u32(0), 0x89ABCDEFu);
    EXPECT_EQ(r.u48(0), 0x456789ABCDEFull);
    EXPECT_EQ(r.u48(2), 0xF123456789ABull);  // top bytes set: no sign extension, no truncation
    EXPECT_EQ(r.u64(0), 0xF123456789ABCDEFull);
    EXPECT_EQ(r.u16(6), 0xF123u);
}

TEST(LeReader, I8IsSigned) {
    const std::array<std::byte, 4> b{std::byte{0x7F}, std::byte{0x80}, std::byte{0xF6}, std::byte{0xFF}};
    const le_reader r(b);
    EXPECT_EQ(r.i8(0), 127);
    // 0x80 and 0xF6 read as -128 and -10: the byte is taken as two's complement, not widened
    // unsigned.
    EXPECT_EQ(r.i8(1), -128);
    EXPECT_EQ(r.i8(2), -10);
    EXPECT_EQ(r.i8(3), -1);
    EXPECT_FALSE(r.i8(4).has_value());
    EXPECT_FALSE(r.i8(size_max).has_value());
}

TEST(LeReader, FallbackReadsUseTheFallbackOnlyOutsideTheSpan) {
    const auto data = counting_bytes(8);
    const le_reader r(data);
    EXPECT_EQ(r.u8_or(7, 0xAA), 0x08u);
    EXPECT_EQ(r.u8_or(8, 0xAA), 0xAAu);
    EXPECT_EQ(r.u16_or(6, 0xAAAA), 0x0807u);
    // A read partly inside the span, two bytes at offset 7 of 8, gives the whole fallback, never a
    // mix of data and fallback.
    EXPECT_EQ(r.u16_or(7, 0xAAAA), 0xAAAAu);
    EXPECT_EQ(r.u32_or(5, 7), 7u);
    EXPECT_EQ(r.u64_or(0, 7), 0x0807060504030201ull);
    EXPECT_EQ(r.u64_or(1), 0u);
    EXPECT_EQ(r.u32_or(size_max - 1, 9), 9u);
}

TEST(LeReader, FitsAcceptsZeroWidthUpToTheEnd) {
    const auto data = counting_bytes(4);
    const le_reader r(data);
    // A zero-width read may sit exactly at the end but not one past it, so the offset is checked
    // even when nothing is read.
    EXPECT_TRUE(r.fits(4, 0));
    EXPECT_FALSE(r.fits(5, 0));
    EXPECT_FALSE(r.fits(0, 5));
    EXPECT_FALSE(r.fits(1, size_max));
    EXPECT_FALSE(r.fits(size_max, size_max));
    EXPECT_TRUE(le_reader().fits(0, 0));
    EXPECT_FALSE(le_reader().fits(0, 1));
}

TEST(LeReader, SubReaderSeesOnlyItsWindow) {
    const auto data = counting_bytes(16);
    const le_reader r(data);
    // The window covers parent bytes 4 to 9 on the same storage, so its offset 4 reads parent
    // bytes 8 and 9, values 9 and 10, as 0x0A09.
    auto s = r.sub(4, 6);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->size(), 6u);
    EXPECT_EQ(s->bytes().data(), data.data() + 4);
    EXPECT_EQ(s->u8(0), 5u);
    EXPECT_EQ(s->u16(4), 0x0A09u);
    // Bytes 10.. exist in the parent but not in the window.
    EXPECT_FALSE(s->u16(5).has_value());
    EXPECT_FALSE(s->u8(6).has_value());

    auto tail = r.sub(16, 0);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(tail->size(), 0u);
    EXPECT_FALSE(tail->u8(0).has_value());

    EXPECT_TRUE(r.sub(0, 16).has_value());
    EXPECT_FALSE(r.sub(0, 17).has_value());
    EXPECT_FALSE(r.sub(17, 0).has_value());
    EXPECT_FALSE(r.sub(10, 7).has_value());
    EXPECT_FALSE(r.sub(size_max, 2).has_value());
    EXPECT_FALSE(r.sub(2, size_max).has_value());
    EXPECT_FALSE(le_reader().sub(0, 1).has_value());
}

TEST(LeReader, MatchesComparesExactBytesInsideTheSpan) {
    // The byte after the window is an 'x': a comparison running past the end would match it.
    const std::string text = "xxNTFS    x";
    std::vector<std::byte> backing(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) backing[i] = static_cast<std::byte>(text[i]);
    // Only the first ten bytes are visible, so "    x" at offset 6 needs byte 10, which exists in
    // the backing but lies outside the span.
    const le_reader r(std::span<const std::byte>(backing).first(10));
    EXPECT_TRUE(r.matches(2, "NTFS    "));
    EXPECT_TRUE(r.matches(2, "NTFS"));
    EXPECT_FALSE(r.matches(2, "ntfs"));  // case matters
    EXPECT_FALSE(r.matches(3, "NTFS"));
    EXPECT_FALSE(r.matches(6, "    x"));
    EXPECT_TRUE(r.matches(6, "    "));
    // An empty text matches at the end but not past it, nor at size_max: the offset is checked on
    // its own.
    EXPECT_TRUE(r.matches(10, ""));
    EXPECT_FALSE(r.matches(11, ""));
    EXPECT_FALSE(r.matches(size_max, "N"));
    EXPECT_FALSE(r.matches(size_max, ""));
}

TEST(LeReader, MatchesHandlesHighAndNulBytes) {
    const std::array<std::byte, 3> b{std::byte{0xE9}, std::byte{0x00}, std::byte{0x41}};
    const le_reader r(b);
    // The explicit length keeps the NUL inside the compared text, and a byte above 0x7F compares
    // as a raw byte.
    EXPECT_TRUE(r.matches(0, std::string_view("\xE9\0A", 3)));
    EXPECT_FALSE(r.matches(0, std::string_view("\xE9\0B", 3)));
}

TEST(LeReader, CharsCopiesRawBytesOrRefuses) {
    const std::array<std::byte, 5> b{std::byte{'F'}, std::byte{'A'}, std::byte{0x00}, std::byte{0xFF}, std::byte{'T'}};
    const le_reader r(b);
    auto all = r.chars(0, 5);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, std::string("FA\0\xFFT", 5));  // NUL kept, nothing cut
    EXPECT_EQ(r.chars(4, 1), std::optional<std::string>("T"));
    EXPECT_EQ(r.chars(5, 0), std::optional<std::string>(""));
    EXPECT_FALSE(r.chars(4, 2).has_value());
    EXPECT_FALSE(r.chars(6, 0).has_value());
    EXPECT_FALSE(r.chars(size_max, 1).has_value());
    // A huge width must be refused before anything is allocated.
    EXPECT_FALSE(r.chars(1, size_max).has_value());
    // Offset 0 cannot overflow here, so this refusal comes from the length check alone.
    EXPECT_FALSE(r.chars(0, size_max / 2).has_value());
}

}  // namespace
