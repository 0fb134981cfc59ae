// The format walkers on real files: one sample per format (cjpeg, zipfile, wave, and
// files written field by field by tests/fixtures/make_carve_samples.py), read with the
// bytes of other files after them as free space would give them, cut short, and with a
// byte changed; and on hostile structures that must end the walk, not loop or overrun.
#include "carve/format_walkers.hpp"
#include "carve/png_walker.hpp"
#include "carve_samples.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

namespace kt = kestrova::test;
using namespace kestrova;

namespace {

using sample = kt::carve_sample;
const std::vector<sample>& samples() {
    return kt::carve_samples();
}

// What free space holds after a file: random bytes, then zeros.
std::vector<std::byte> with_tail(const std::vector<std::byte>& file) {
    std::vector<std::byte> out = file;
    std::mt19937 rng(7);
    for (int i = 0; i < 9000; ++i) out.push_back(static_cast<std::byte>(rng()));
    out.resize(out.size() + 4096);
    return out;
}

std::string verdict_name(carve_verdict v) {
    return v == carve_verdict::whole ? "whole" : v == carve_verdict::broken ? "broken" : "unknown";
}

carve_result walk(const std::vector<std::byte>& bytes) {
    carve_reader r(bytes);
    return walk_candidate(r);
}

TEST(CarveWalkers, EverySampleIsFoundWholeWithItsLengthAndKind) {
    ASSERT_GE(samples().size(), 20u) << "the sample maker wrote too few files (cjpeg missing? run scripts/setup)";
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.file);
        const carve_result r = walk(with_tail(s.bytes));
        EXPECT_EQ(carve_extension(r.format), s.ext);
        EXPECT_EQ(verdict_name(r.verdict), s.verdict) << r.reason;
        EXPECT_EQ(r.length, s.bytes.size());
        if (s.truth.contains("created")) {
            ASSERT_TRUE(r.created.has_value());
            EXPECT_EQ(iso8601(*r.created), s.truth["created"].get<std::string>());
        }
        if (s.truth.contains("title")) {
            EXPECT_EQ(r.name, s.truth["title"].get<std::string>());
        }
    }
}

// Formats whose walk checks every byte up to an end it can recognise: an end marker
// after data that decodes (JPEG, PNG's zlib stream, GIF's blocks, PDF's trailer) or
// CRC-32s (ZIP). The others (BMP, TIFF, RIFF, ISO media, OLE2, MP3) check their
// structure only: their data bytes can be any bytes, so a file cut short and followed by
// other bytes of the right length looks whole to them.
const std::set<std::string> data_checked{"jpg",  "png",  "gif", "pdf",  "zip", "docx",
                                         "xlsx", "pptx", "odt", "epub", "jar"};

TEST(CarveWalkers, AFileCutShortIsNeverWhole) {
    int tried = 0;
    for (const sample& s : samples()) {
        if (!data_checked.contains(s.ext)) continue;
        SCOPED_TRACE(s.file);
        ++tried;
        // Cut at a third and at all but the last byte; other bytes follow, as in free space.
        for (std::size_t keep : {s.bytes.size() / 3, s.bytes.size() - 1}) {
            std::vector<std::byte> cut(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            cut.resize(keep + 8192, s.bytes.back() ^ std::byte{0xA5});
            const carve_result r = walk(cut);
            // Whole only as a shorter file the bytes kept still hold (a PDF without its last end of line).
            EXPECT_FALSE(r.verdict == carve_verdict::whole && r.length > keep) << "cut at " << keep;
        }
    }
    EXPECT_GE(tried, 11);
}

TEST(CarveWalkers, AChangedByteBreaksTheFormatsWithChecksums) {
    const std::set<std::string> checked{"png", "zip", "docx", "xlsx", "pptx", "odt", "epub", "jar"};
    int tried = 0;
    for (const sample& s : samples()) {
        if (!checked.contains(s.ext)) continue;
        SCOPED_TRACE(s.file);
        std::vector<std::byte> bad = s.bytes;
        // A byte inside the compressed data of the first entry or the image data.
        const std::size_t at = s.bytes.size() / 3;
        bad[at] ^= std::byte{0x5A};
        const carve_result r = walk(with_tail(bad));
        EXPECT_EQ(r.verdict, carve_verdict::broken);
        EXPECT_FALSE(r.reason.empty());
        ++tried;
    }
    EXPECT_EQ(tried, 8);
}

TEST(CarveWalkers, ABrokenPngSaysWhereItBroke) {
    const auto it = std::find_if(samples().begin(), samples().end(), [](const sample& s) { return s.ext == "png"; });
    ASSERT_NE(it, samples().end());
    {  // A byte of the comment chunk: only its CRC shows it.
        std::vector<std::byte> bad = it->bytes;
        bad[8 + 25 + 12] ^= std::byte{1};
        const carve_result r = walk(bad);
        EXPECT_EQ(r.reason, "chunk CRC does not match");
        EXPECT_EQ(r.valid_until, 8u + 25u);
    }
    {  // Foreign bytes from the middle of the image data on: inflate refuses them soon after.
        std::vector<std::byte> bad = it->bytes;
        const std::size_t from = bad.size() / 2;
        std::mt19937 rng(3);
        for (std::size_t i = from; i < bad.size(); ++i) bad[i] = static_cast<std::byte>(rng());
        const carve_result r = walk(bad);
        EXPECT_EQ(r.reason, "image data does not inflate");
        EXPECT_GE(r.broken_at, from);
        EXPECT_LT(r.broken_at, from + 4096);
    }
}

TEST(CarveWalkers, AJpegWithForeignEntropyDataDoesNotDecode) {
    // The photo's second half replaced by bytes that hold no marker: the markers hold to
    // the EOI; only decoding shows the entropy-coded data is not the image's.
    const auto first =
        std::find_if(samples().begin(), samples().end(), [](const sample& s) { return s.file == "photo.jpg"; });
    ASSERT_NE(first, samples().end());
    std::vector<std::byte> mixed(first->bytes.begin(),
                                 first->bytes.begin() + static_cast<std::ptrdiff_t>(first->bytes.size() / 2));
    std::vector<std::byte> tail(first->bytes.begin() + static_cast<std::ptrdiff_t>(first->bytes.size() / 2),
                                first->bytes.end());
    std::mt19937 rng(5);
    for (std::size_t i = 0; i + 2 < tail.size(); ++i)
        if (tail[i] != std::byte{0xFF} && (i == 0 || tail[i - 1] != std::byte{0xFF}))
            tail[i] = static_cast<std::byte>(rng() & 0x7F);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    const carve_result r = walk(mixed);
    EXPECT_EQ(r.verdict, carve_verdict::broken);
    EXPECT_TRUE(r.reason.starts_with("does not decode")) << r.reason;
    EXPECT_GE(r.broken_at, first->bytes.size() / 2);
}

// The bytes of a literal (NULs included, the terminator not), then `pad` zeros.
template <std::size_t N>
std::vector<std::byte> raw(const char (&text)[N], std::size_t pad = 0) {
    std::vector<std::byte> out(N - 1 + pad);
    std::memcpy(out.data(), text, N - 1);
    return out;
}

struct hostile_case {
    const char* name;
    std::vector<std::byte> bytes;
    carve_verdict verdict;
    const char* reason;
};

void put_be32(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::byte>(v >> (24 - 8 * i));
}

TEST(CarveWalkers, HostileStructuresEndTheWalk) {
    std::vector<hostile_case> cases;
    {  // An IFD whose next-IFD offset points at itself.
        auto b = raw("II*\0\x08\0\0\0", 64);
        kt::put_u16(b, 8, 1);
        kt::put_u16(b, 10, 259), kt::put_u16(b, 12, 3), kt::put_u32(b, 14, 1), kt::put_u32(b, 18, 1);
        kt::put_u32(b, 22, 8);
        cases.push_back({"tiff-ifd-loop", b, carve_verdict::whole, ""});
    }
    {  // Strips claiming 4 GiB.
        auto b = raw("II*\0\x08\0\0\0", 64);
        kt::put_u16(b, 8, 2);
        kt::put_u16(b, 10, 273), kt::put_u16(b, 12, 4), kt::put_u32(b, 14, 1), kt::put_u32(b, 18, 0xFFFFFF00u);
        kt::put_u16(b, 22, 279), kt::put_u16(b, 24, 4), kt::put_u32(b, 26, 1), kt::put_u32(b, 30, 0xFFFFFF00u);
        cases.push_back({"tiff-huge-strip", b, carve_verdict::broken, "an IFD points past the data"});
    }
    {  // A box claiming 2^64 - 1 bytes after ftyp.
        auto b = raw("", 64);
        put_be32(b, 0, 16), b[4] = std::byte{'f'}, b[5] = std::byte{'t'}, b[6] = std::byte{'y'}, b[7] = std::byte{'p'};
        put_be32(b, 16, 1);
        b[20] = std::byte{'m'}, b[21] = std::byte{'d'}, b[22] = std::byte{'a'}, b[23] = std::byte{'t'};
        for (int i = 24; i < 32; ++i) b[i] = std::byte{0xFF};
        cases.push_back({"mp4-huge-box", b, carve_verdict::broken, "box mdat runs past the data"});
    }
    {  // A PNG chunk of 2^31 + 1 bytes.
        auto b = raw("\x89PNG\r\n\x1A\n", 64);
        put_be32(b, 8, 0x80000001u);
        cases.push_back({"png-huge-chunk", b, carve_verdict::broken, "chunk length above 2^31 - 1"});
    }
    {  // An OLE2 header claiming 2^31 FAT sectors.
        auto b = raw("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 1024);
        kt::put_u16(b, 28, 0xFFFE), kt::put_u16(b, 30, 9), kt::put_u32(b, 44, 0x80000000u);
        cases.push_back({"ole2-huge-fat", b, carve_verdict::broken, "FAT sector count 0 or too large"});
    }
    {  // A ZIP whose end record points its directory before the file.
        auto b = raw("PK\x03\x04", 200);
        b[100] = std::byte{'P'}, b[101] = std::byte{'K'}, b[102] = std::byte{5}, b[103] = std::byte{6};
        kt::put_u32(b, 112, 50), kt::put_u32(b, 116, 0xFFFFFFF0u);
        cases.push_back({"zip-eocd-offsets", b, carve_verdict::broken, "no end-of-central-directory record that fits"});
    }
    {  // A PDF with a startxref that points nowhere.
        auto b = raw("%PDF-1.4\n1 0 obj <<>> endobj\nstartxref\n999999\n%%EOF\n");
        cases.push_back({"pdf-startxref-outside", b, carve_verdict::broken, "no trailer whose startxref holds"});
    }
    {  // JPEG entropy data with a byte pair that is no marker.
        auto b = raw("\xFF\xD8\xFF\xC0\x00\x04\x08\x00\xFF\xDA\x00\x02\x11\x22\xFF\x02\x00");
        cases.push_back({"jpeg-bad-marker", b, carve_verdict::broken, "no marker can be FF 2"});
    }
    {  // RIFF chunks that overrun their part.
        auto b = raw("RIFF\x14\0\0\0WAVEfmt \xFF\xFF\0\0", 16);
        cases.push_back({"riff-chunk-overrun", b, carve_verdict::broken, "a chunk does not fit its RIFF part"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const carve_result r = walk(c.bytes);
        EXPECT_NE(r.format, carve_format::none);
        EXPECT_EQ(r.verdict, c.verdict) << r.reason;
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_LE(r.length, c.bytes.size());
    }
}

TEST(CarveWalkers, ABoundlessSourceOfZerosIsReadOnlyToTheLimit) {
    // A PDF header followed by nothing but zeros: the walk scans to its limit and stops.
    std::uint64_t read = 0;
    const std::string head = "%PDF-1.7\n";
    carve_reader r(
        [&](std::uint64_t offset, std::span<std::byte> out) {
            read += out.size();
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = offset + i < head.size() ? static_cast<std::byte>(head[offset + i]) : std::byte{0};
            return out.size();
        },
        std::uint64_t{64} << 20);
    const carve_result res = walk_candidate(r);
    EXPECT_EQ(res.verdict, carve_verdict::broken);
    EXPECT_LE(read, (std::uint64_t{64} << 20) + carve_reader::block_size);
}

TEST(CarveWalkers, TypesNarrowTheSearch) {
    carve_types only_png;
    only_png.add(carve_format_named("png"));
    for (const sample& s : samples()) {
        carve_reader r(s.bytes);
        const carve_result res = walk_candidate(r, only_png);
        EXPECT_EQ(res.format != carve_format::none, s.ext == "png") << s.file;
    }
    carve_types zip;
    zip.add(carve_format_named("zip"));
    EXPECT_TRUE(zip.wanted(carve_format::docx));
    EXPECT_FALSE(zip.wanted(carve_format::pdf));
    EXPECT_EQ(carve_format_named("JPEG"), carve_format::jpeg);
    EXPECT_EQ(carve_format_named("xyz"), carve_format::none);
}

TEST(CarveReader, ReadsAcrossBlocksAndRefusesPastTheLimit) {
    std::vector<std::byte> data(3 * carve_reader::block_size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 31);
    carve_reader r(data);
    const std::uint64_t edge = carve_reader::block_size - 2;
    EXPECT_EQ(r.u32le(edge), static_cast<std::uint32_t>(std::to_integer<std::uint8_t>(data[edge])) |
                                 std::to_integer<std::uint8_t>(data[edge + 1]) << 8 |
                                 std::to_integer<std::uint8_t>(data[edge + 2]) << 16 |
                                 static_cast<std::uint32_t>(std::to_integer<std::uint8_t>(data[edge + 3])) << 24);
    EXPECT_FALSE(r.u32be(data.size() - 3).has_value());
    EXPECT_FALSE(r.u8(std::numeric_limits<std::uint64_t>::max()).has_value());
    EXPECT_FALSE(r.u64le(std::numeric_limits<std::uint64_t>::max() - 3).has_value());
    const std::string pattern = "\x1F\x3E";
    EXPECT_EQ(r.find(0, data.size(), pattern), 1u);
    const auto crc = carve_crc32(r, 0, data.size());
    ASSERT_TRUE(crc.has_value());
    EXPECT_FALSE(carve_crc32(r, 1, data.size()).has_value());
}

}  // namespace
