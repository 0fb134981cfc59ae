// Reading one cluster of a compressed stream through read_record_cluster with the
// recovery layer's range reader plugged in, and the range reader's failure codes.
#include "lznt1_encoder.hpp"
#include "ntfs/record_data.hpp"
#include "ntfs_builder.hpp"
#include "recovery/compressed_units.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;

// Cluster size in bytes; the image offsets and the run lengths below are all counted in clusters
// of this size.
constexpr std::uint64_t cluster = 4096;
// One compression unit is 16 clusters, 65536 bytes, which matches compression_unit = 4 (2^4
// clusters) set on the attribute below.
constexpr std::uint64_t unit = 16 * cluster;  // exponent 4
// MFT record of the compressed file; put() writes it at byte 4 * 4096 + 13 * 1024.
constexpr std::uint64_t record_number = 13;

// Repeats the 19-character text starting `seed` characters in, so LZNT1 shrinks it well and
// different seeds give differently aligned content.
bytes compressible(std::size_t n, unsigned seed) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>("Kestrova unit text "[(i + seed) % 19]);
    return b;
}

// A fixed-seed linear congruential generator, keeping the top byte of each step: the same bytes on
// every run, and bytes that do not compress, so unit 1 is laid down as stored clusters.
bytes noise(std::size_t n) {
    bytes b(n);
    std::uint32_t x = 0x12345678;
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<std::byte>(x >> 24);
    }
    return b;
}

// Rounds up to a whole number of clusters with zero bytes, e.g. 5000 bytes become 8192.
bytes padded_to_clusters(bytes b) {
    b.resize((b.size() + cluster - 1) / cluster * cluster, std::byte{0});
    return b;
}

// A stream of two whole units and a part: unit 0 compressed (stored clusters, then a
// sparse rest), unit 1 stored whole (no sparse part, so it is not decompressed),
// unit 2 the compressed last part of the stream.
struct compressed_volume {
    // The expected decoded stream: 65536 + 65536 + 10000 = 141072 bytes.
    bytes plain;
    bytes image;
};

// A nonzero argument replaces the computed compressed_size of the data attribute; 0 keeps the
// computed value.
compressed_volume make_volume(std::uint64_t compressed_size_override = 0) {
    const bytes p0 = compressible(unit, 0);
    const bytes p1 = noise(unit);
    const bytes p2 = compressible(10000, 7);
    const bytes s0 = padded_to_clusters(test::lznt1_compress(p0));
    const bytes s2 = padded_to_clusters(test::lznt1_compress(p2));
    // Clusters taken by the compressed forms of units 0 and 2; the runlist gives each of these
    // units k (or m) stored clusters followed by 16 - k (or 16 - m) sparse ones, so every unit
    // spans 16 clusters.
    const std::uint64_t k = s0.size() / cluster, m = s2.size() / cluster;

    compressed_volume v;
    v.plain = p0;
    v.plain.insert(v.plain.end(), p1.begin(), p1.end());
    v.plain.insert(v.plain.end(), p2.begin(), p2.end());

    // 8192 sectors of 512 bytes make a 4 MiB image, that is 1024 clusters, with the MFT starting
    // at cluster 4.
    test::ntfs_boot b;
    b.total_sectors = 8192;
    b.mft_cluster = 4;
    test::ntfs_image img(b, 8192 * 512);
    // Each record gets a resident 0x30 attribute built by file_name_value plus the given
    // attribute, and is written as 1024-byte record n of an MFT that starts at cluster 4.
    auto put = [&](std::uint64_t n, bytes attr) {
        test::mft_record r;
        r.attributes.push_back(test::resident_attribute(0x30, test::file_name_value(5, u"file", 1)));
        r.attributes.push_back(std::move(attr));
        img.put(4 * cluster + n * 1024, r.build());
    };
    // Record 0 maps the MFT itself as 8 clusters starting at cluster 4, so VCNs run 0..7 and all
    // three sizes are 8 clusters.
    test::non_resident_attribute mft;
    mft.runlist = test::encode_runlist({{8, 4}});
    mft.last_vcn = 7;
    mft.allocated_size = mft.data_size = mft.initialized_size = 8 * cluster;
    put(0, mft.build());

    test::non_resident_attribute a;
    // Runs are (length, start) pairs whose starts add up: 200, then 200 + 200 = 400, then 600,
    // matching the put_cluster calls below. VCNs total k + (16 - k) + 16 + m + (16 - m) = 48,
    // hence last_vcn 47.
    a.runlist = test::encode_runlist({{k, 200}, {16 - k, std::nullopt}, {16, 200}, {m, 200}, {16 - m, std::nullopt}});
    a.last_vcn = 47;
    // Three whole units are allocated, but the data ends 10000 bytes into the third unit.
    a.allocated_size = 3 * unit;
    a.data_size = a.initialized_size = v.plain.size();
    // By default this is the number of clusters actually stored, k + 16 + m, in bytes.
    a.compressed_size = compressed_size_override ? compressed_size_override : (k + 16 + m) * cluster;
    // Flag 0x0001 is the NTFS compressed-attribute flag; together with the unit exponent it sends
    // reads through the compressed path.
    a.flags = 0x0001;
    a.compression_unit = 4;
    put(record_number, a.build());
    img.put_cluster(200, s0);
    img.put_cluster(400, p1);
    img.put_cluster(600, s2);
    v.image = img.image;
    return v;
}

// Returns null when the image does not open or load_mft_layout reports nonzero. Otherwise it plugs
// the recovery layer's range reader into the MFT state, so that read_record_cluster can decode
// compressed units.
std::unique_ptr<test::open_ntfs> open_volume(const bytes& image) {
    auto d = test::open_memory_ntfs(image);
    if (!d) return nullptr;
    std::string subcode;
    if (load_mft_layout(d->nv(), subcode) != 0) return nullptr;
    d->mft.read_compressed_range = recovery::read_compressed_range;
    return d;
}

TEST(CompressedRange, EveryClusterOfTheStreamReadsAsItsPlainBytes) {
    const compressed_volume v = make_volume();
    auto d = open_volume(v.image);
    ASSERT_TRUE(d);
    // Clusters of all three units, the partial last one, and one past the end.
    const std::uint64_t clusters = (v.plain.size() + cluster - 1) / cluster;
    for (std::uint64_t index = 0; index <= clusters; ++index) {
        SCOPED_TRACE("cluster " + std::to_string(index));
        // Filled with 0x5A so that any byte the read leaves unwritten shows up as a mismatch
        // against the zero-padded expectation.
        bytes dest(cluster, std::byte{0x5A});
        ASSERT_EQ(read_record_cluster(d->nv(), record_number, index, dest), 0);
        bytes expected(cluster, std::byte{0});
        const std::uint64_t from = index * cluster;
        if (from < v.plain.size()) {
            const std::uint64_t n = std::min<std::uint64_t>(cluster, v.plain.size() - from);
            std::copy_n(v.plain.begin() + static_cast<std::ptrdiff_t>(from), n, expected.begin());
        }
        EXPECT_EQ(dest, expected);
    }
}

TEST(CompressedRange, RangeAcrossAUnitBoundary) {
    const compressed_volume v = make_volume();
    auto d = open_volume(v.image);
    ASSERT_TRUE(d);
    bytes dest(3000);
    // The request read_record_cluster would make, for a range of our choosing.
    compressed_range_request r;
    std::vector<std::byte> record(1024);
    std::uint64_t sector = 0;
    // The steps below mirror the record handling that read_record_cluster performs: read record 13
    // (1 means success here), copy its header, apply fixups, then find the 0x80 attribute, whose
    // mapping pairs start at attribute_position + mapping_pairs_offset.
    ASSERT_EQ(read_mft_record(d->nv(), record_number, record, sector), 1);
    copy_record_header(record, d->mft.record_header_copy);
    apply_fixups(d->mft, record, d->mft.record_header_copy);
    ASSERT_EQ(find_attribute(d->mft, record, d->mft.record_header_copy, 0x80), 1);
    const attribute_header& a = d->mft.attribute_header_copy;
    r.runlist = std::span<const std::byte>(record).subspan(d->mft.attribute_position + a.mapping_pairs_offset());
    r.runlist_word = a.runlist_word();
    r.initialized_size = a.initialized_size();
    r.compressed_size = a.compressed_size();
    r.destination = dest;
    // Starts at 64536 and runs 3000 bytes to 67536: 1000 bytes from the end of compressed unit 0
    // and 2000 bytes from the start of stored unit 1.
    r.start = unit - 1000;
    ASSERT_EQ(recovery::read_compressed_range(*d->vol, r), 0);
    EXPECT_TRUE(std::equal(dest.begin(), dest.end(), v.plain.begin() + static_cast<std::ptrdiff_t>(r.start)));
}

TEST(CompressedRange, FailureCodes) {
    const compressed_volume v = make_volume();
    auto d = open_volume(v.image);
    ASSERT_TRUE(d);
    // Hand-made runlists. Four stored clusters cover only a quarter of a 16-cluster unit. Sixteen
    // clusters at 400 are unit 1's stored noise. Cluster 5000 lies past the 1024-cluster image.
    const bytes short_runlist = test::encode_runlist({{4, 200}});
    const bytes whole_unit = test::encode_runlist({{16, 400}});
    const bytes off_the_volume = test::encode_runlist({{4, 5000}, {12, std::nullopt}});
    struct Case {
        const char* what;
        const bytes* runlist;
        std::uint32_t word;
        std::uint64_t compressed_size;
        std::uint64_t start;
        int code;
    };
    // The runlist word carries the unit exponent from bit 16 up, as the labels name it. Exponents
    // 8 and 7 are turned down with different codes. A start of UINT64_MAX - 10 plus a 4096-byte
    // destination cannot fit in 64 bits. The compressed-size checks turn on 8192: 8191 fails and
    // 8192 passes.
    const Case cases[] = {
        {"exponent 8", &whole_unit, (8u << 16) | 72u, unit, 0, 33},
        {"exponent 7 is taken", &whole_unit, (7u << 16) | 72u, unit, 0, 38},
        {"range past 64 bits", &whole_unit, (4u << 16) | 72u, unit, UINT64_MAX - 10, 100},
        {"runlist ends inside the first unit", &short_runlist, (4u << 16) | 72u, unit, 0, 38},
        // The check counts the part at 512 bytes a cluster: 16 clusters weigh 8192.
        {"more stored than the compressed size", &whole_unit, (4u << 16) | 72u, 16 * 512 - 1, 0, 50},
        {"exactly the compressed size", &whole_unit, (4u << 16) | 72u, 16 * 512, 0, 0},
        {"stored clusters past the volume end", &off_the_volume, (4u << 16) | 72u, unit, 0, 3},
        {"one whole stored unit", &whole_unit, (4u << 16) | 72u, unit, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes dest(cluster);
        compressed_range_request r;
        r.runlist = *c.runlist;
        r.runlist_word = c.word;
        // initialized_size is one unit in every case, so only the fields listed in the table
        // differ.
        r.initialized_size = unit;
        r.compressed_size = c.compressed_size;
        r.destination = dest;
        r.start = c.start;
        EXPECT_EQ(recovery::read_compressed_range(*d->vol, r), c.code);
    }
}

}  // namespace
}  // namespace kestrova
